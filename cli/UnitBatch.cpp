#include "cli/UnitBatch.h"

#include "cli/process/ChildProcess.h"
#include "cli/process/ChildSet.h"
#include "cli/process/InterruptFlag.h"
#include "cli/InterruptibleWait.h"
#include "cli/UnitChooser.h"

#include <juce_core/juce_core.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

namespace
{
std::string narrow (const std::wstring& text)
{
    return juce::String (text.c_str()).toStdString();
}

// How a unit is named in the lines: its serial number where it has one, else its path.
std::string labelOf (const UnitListing& unit)
{
    return unit.serialNumber.empty() ? unit.path : narrow (unit.serialNumber);
}

std::string resultText (int status)
{
    switch (status)
    {
        case toStatus (ExitCode::ok): return "programmed";
        case toStatus (ExitCode::noUnit): return "failed: the unit could not be opened (status 3)";
        case toStatus (ExitCode::noResponse): return "failed: no response from the unit (status 4)";
        case toStatus (ExitCode::invalidImage): return "failed: not a valid image (status 5)";
        case toStatus (ExitCode::unplugged): return "failed: the unit was unplugged (status 7)";
        case toStatus (ExitCode::interrupted): return "interrupted (status 130)";
        default: return "failed (status " + std::to_string (status) + ")";
    }
}

// The reason word of a child's JSON result line, if the line is one.
std::optional<Reason> reasonOfResult (const std::string& line)
{
    juce::var parsed;
    if (! juce::JSON::parse (juce::String::fromUTF8 (line.c_str()), parsed).wasOk() || parsed["event"] != "result")
        return std::nullopt;
    return reasonFromWord (parsed["reason"].toString().toStdString());
}

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

bool listed (const std::vector<UnitListing>& units, const std::string& path)
{
    for (const UnitListing& unit : units)
        if (unit.path == path)
            return true;
    return false;
}
} // namespace

UnitBatch::UnitBatch (const CliOptions& optionsToUse, const CliImage& imageToSend, const std::string& program,
                      Console& consoleToUse, JsonLines* jsonLines)
    : options (optionsToUse),
      image (imageToSend),
      programPath (program),
      console (consoleToUse),
      json (jsonLines)
{}

Outcome UnitBatch::run()
{
    if (json != nullptr)
        json->startBatch();
    const int firstWaitMs = static_cast<int> (options.waitSeconds * 1000.0 + 0.5);
    const double startedAt = nowMs();
    std::vector<UnitListing> units = awaitUnits (firstWaitMs, {});
    if (InterruptFlag::isRaised())
        return Outcome::failed (Reason::interrupted, "Interrupted");
    if (units.empty())
        return UnitChooser::noUnitFound ({}, static_cast<int> (nowMs() - startedAt), console);

    for (int batch = 1;; ++batch)
    {
        const Outcome outcome = programBatch (units);
        if (! outcome.ok() || ! options.loop)
            return outcome;

        console.error ("Batch " + std::to_string (batch) + " programmed; unplug its units and plug in the next ones");
        // Ctrl-C while the batch is unplugged or the next one awaited.
        if (! awaitAllGone (units) || (units = awaitUnits (-1, {})).empty())
        {
            const std::string text = "Stopped after " + std::to_string (batch) + (batch == 1 ? " batch" : " batches");
            console.error (text);
            return Outcome::done (text);
        }
    }
}

std::vector<UnitListing> UnitBatch::awaitUnits (int waitMs, const std::vector<UnitListing>& previous)
{
    std::vector<UnitListing> found;
    double nextPoll = 0;
    double settledAt = -1;
    bool firstPoll = true;
    const auto batchFound = [&] {
        const double now = nowMs();
        if (now < nextPoll)
            return false;
        nextPoll = now + 100;
        found.clear();
        for (const UnitListing& unit : UnitFinder::list())
            if (! listed (previous, unit.path))
                found.push_back (unit);
        if (found.empty())
        {
            firstPoll = false;
            return false;
        }
        // Units that are there at once make the batch; others plugged in with the first are given a moment.
        if (settledAt < 0)
            settledAt = firstPoll ? now : now + settleMs;
        firstPoll = false;
        return now >= settledAt;
    };
    InterruptibleWait::until (batchFound, waitMs < 0 ? -1 : (waitMs == 0 ? 0 : waitMs + settleMs));
    if (InterruptFlag::isRaised())
        found.clear();
    return found;
}

bool UnitBatch::awaitAllGone (const std::vector<UnitListing>& units)
{
    double nextPoll = 0;
    const auto allGone = [&] {
        const double now = nowMs();
        if (now < nextPoll)
            return false;
        nextPoll = now + 100;
        for (const UnitListing& unit : UnitFinder::list())
            if (listed (units, unit.path))
                return false;
        return true;
    };
    return InterruptibleWait::until (allGone, -1) == InterruptibleWait::Result::done;
}

std::vector<UnitBatch::Child> UnitBatch::startChildren (const std::vector<UnitListing>& units)
{
    // A file goes to the children through their standard input, so every unit gets the bytes that
    // were checked, whatever happens to the file meanwhile.
    const std::string imageArgument = image.getBuiltIn() ? image.getName() : "-";
    const std::string input = image.getBuiltIn() ? std::string() : std::string (image.data(), image.size());
    std::vector<Child> children;
    for (const UnitListing& unit : units)
    {
        std::vector<std::string> args { programPath, "program", imageArgument, "--path", unit.path };
        if (json != nullptr)
            args.push_back ("--json");
        Child child { std::make_unique<ChildProcess>(), labelOf (unit), nowMs(), -1, std::nullopt };
        if (! child.process->start (args, input))
            console.error ("[" + child.label + "] could not start " + programPath);
        children.push_back (std::move (child));
    }
    return children;
}

ChildProcess::LineHandler UnitBatch::lineHandlerFor (Child& child)
{
    return [this, &child] (const std::string& line, bool fromStderr) {
        if (fromStderr)
            console.error ("[" + child.label + "] " + line);
        else if (json != nullptr)
        {
            child.reason = reasonOfResult (line).value_or (child.reason.value_or (Reason::completed));
            json->forward (line);
        }
        else
            console.line ("[" + child.label + "] " + line);
    };
}

void UnitBatch::awaitChildren (std::vector<Child>& children)
{
    const auto allFinished = [&] {
        bool all = true;
        for (Child& child : children)
        {
            if (child.endedAt < 0 && child.process->hasFinished())
                child.endedAt = nowMs();
            all = all && child.endedAt >= 0;
        }
        return all;
    };

    // The parent sleeps until some child writes or ends, or Ctrl-C is pressed.
    ChildSet set;
    for (Child& child : children)
        set.add (*child.process, lineHandlerFor (child));
    while (! allFinished() && ! InterruptFlag::isRaised())
        set.pump (-1);
    if (! InterruptFlag::isRaised())
        return;

    for (Child& child : children)
        child.process->interrupt();
    const double deadline = nowMs() + interruptGraceMs;
    while (! allFinished() && nowMs() < deadline)
        set.pump (static_cast<int> (deadline - nowMs()) + 1);
    for (Child& child : children)
        child.process->kill();
    while (! allFinished())
        set.pump (-1);
}

Outcome UnitBatch::programBatch (const std::vector<UnitListing>& units)
{
    std::vector<Child> children = startChildren (units);
    awaitChildren (children);

    std::vector<UnitResult> results;
    for (std::size_t i = 0; i < units.size(); ++i)
    {
        const int status = children[i].process->exitStatus();
        const Reason reason = status == toStatus (ExitCode::ok)
                                  ? Reason::completed
                                  : children[i].reason.value_or (reasonForStatus (status));
        results.push_back ({ units[i], status, reason, children[i].endedAt - children[i].startedAt });
    }
    printSummary (results);

    if (InterruptFlag::isRaised())
        return Outcome::failed (Reason::interrupted, "Interrupted");
    for (const UnitResult& result : results)
        if (result.status != toStatus (ExitCode::ok))
            return Outcome::failed (result.reason, labelOf (result.unit) + ": " + resultText (result.status));
    return Outcome::done (std::to_string (units.size()) + (units.size() == 1 ? " unit" : " units") + " programmed");
}

void UnitBatch::printSummary (const std::vector<UnitResult>& results)
{
    for (const UnitResult& result : results)
    {
        char seconds[32];
        std::snprintf (seconds, sizeof (seconds), "%.1f s", result.ms / 1000.0);
        console.line (labelOf (result.unit) + "\t" + resultText (result.status) + "\t" + seconds);
        if (json != nullptr)
            json->addOutcome (result.unit.path, narrow (result.unit.serialNumber), result.status,
                              reasonWord (result.reason), result.ms);
    }
}
