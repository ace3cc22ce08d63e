/*
 * Programs attached units batch by batch: run() waits for units, programBatch() gives each a
 * thread and a result slot of its own, and the summary is printed after all threads have been
 * joined. Each thread writes to its own slot but shares the options, image, console and JSON
 * output, which are held by reference or pointer and must outlive the run. Ctrl-C is seen through
 * one interrupt flag, checked after each wait and after the threads. With --loop, a batch that
 * succeeded and was recorded in full leads to the next one.
 */
#include "cli/UnitBatch.h"

#include "cli/InterruptibleWait.h"
#include "cli/OutcomeReport.h"
#include "cli/SteadyClock.h"
#include "cli/UnitChooser.h"
#include "cli/UnitDriver.h"
#include "cli/process/InterruptFlag.h"

#include <cstdio>
#include <memory>
#include <thread>

namespace
{
// How a unit is named in the lines: its serial number where it has one, else its path.
std::string labelOf (const UnitListing& unit)
{
    return unit.serialNumber.empty() ? unit.path : unit.serialNumber;
}

std::string runText (int status)
{
    // The status numbers inside these texts are written by hand, so they have to be changed
    // together with ExitCode.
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

std::string resultText (const Outcome& outcome)
{
    // Uses the run's own status, so a lost record is added to the result instead of hiding it: a
    // good run reads "programmed, its record missing" and then the status.
    std::string text = runText (toStatus (outcome.runCode()));
    if (outcome.recordMissing)
        text += ", its record missing (status " + std::to_string (toStatus (ExitCode::recordMissing)) + ")";
    return text;
}

double nowMs()
{
    return steadyMilliseconds();
}

bool listed (const std::vector<UnitListing>& units, const std::string& path)
{
    // Goes by path alone, so another unit that turns up at the same path counts as the same one.
    for (const UnitListing& unit : units)
        if (unit.path == path)
            return true;
    return false;
}
} // namespace

UnitBatch::UnitBatch (const CliOptions& optionsToUse, const CliImage& imageToSend, Console& consoleToUse,
                      JsonLines* jsonLines)
    : options (optionsToUse),
      image (imageToSend),
      console (consoleToUse),
      json (jsonLines)
{}

Outcome UnitBatch::run()
{
    if (json != nullptr)
        json->startBatch();
    // Adding 0.5 rounds to the nearest millisecond: 0.0016 s becomes 1.6 + 0.5 = 2.1, cut to 2.
    const int firstWaitMs = static_cast<int> (options.waitSeconds * 1000.0 + 0.5);
    const double startedAt = nowMs();
    std::vector<UnitListing> units = awaitUnits (firstWaitMs, {});
    // Asked before the empty list is, because awaitUnits() returns an empty list for Ctrl-C too.
    if (InterruptFlag::isRaised())
        return Outcome::failed (Reason::interrupted, "Interrupted");
    if (units.empty())
        return UnitChooser::noUnitFound ({}, static_cast<int> (nowMs() - startedAt), console);

    for (int batch = 1;; ++batch)
    {
        const Outcome outcome = programBatch (units);
        // A failed unit or a lost record ends the loop, so the batch's outcome becomes that of the
        // whole command.
        if (! outcome.ok() || outcome.recordMissing || ! options.loop)
            return outcome;

        // The old units have to be gone before the next wait: it is given no units to skip, so one
        // still plugged in would be taken for a new one and programmed again.
        console.error ("Batch " + std::to_string (batch) + " programmed; unplug its units and plug in the next ones");
        // Ctrl-C while the batch is unplugged or the next one awaited.
        if (! awaitAllGone (units) || (units = awaitUnits (-1, {})).empty())
        {
            // Neither wait has a time limit, so Ctrl-C is what leads here. The batches counted
            // were all programmed, which makes this a normal end and not an interrupted one.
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
    // Negative until a unit is first seen, then the time at which the batch is closed. Units there
    // at the first poll close it at once; a unit first seen at 5000 ms closes it at 6000, and
    // later arrivals do not move that.
    double settledAt = -1;
    bool firstPoll = true;
    const auto batchFound = [&] {
        const double now = nowMs();
        if (now < nextPoll)
            return false;
        nextPoll = now + 100;
        // Rebuilt at each poll, so a unit pulled out while the batch settles drops out again.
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
    // The settling time is added to a limited wait, so a unit that arrives just before the end
    // still gets it: 5000 becomes 6000. If time runs out first, the units seen at the last poll
    // are still returned.
    InterruptibleWait::until (batchFound, waitMs < 0 ? -1 : (waitMs == 0 ? 0 : waitMs + settleMs));
    // Units already seen are dropped, so that an interrupted wait does not start a batch.
    if (InterruptFlag::isRaised())
        found.clear();
    return found;
}

bool UnitBatch::awaitAllGone (const std::vector<UnitListing>& units)
{
    double nextPoll = 0;
    // True once a single poll shows none of the batch's units; units newly plugged in meanwhile do
    // not hold it up.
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

void UnitBatch::programUnit (UnitResult& result)
{
    const double startedAt = nowMs();
    // Its lines and complaints as a process of its own would print them, prefixed with the unit.
    Console unitConsole (console, "[" + labelOf (result.unit) + "] ");
    // Lives outside the driver's block because the report after that block uses it too; it stays
    // null without --json.
    std::unique_ptr<JsonLines> unitJson;
    if (json != nullptr)
    {
        unitJson = std::make_unique<JsonLines> (json->forUnit (unitConsole));
        unitJson->setUnit (result.unit.path, result.unit.serialNumber);
    }
    {
        // Closed before the unit's end is reported, as when its process ended.
        UnitDriver driver (DeviceSelector { result.unit.path, {} }, result.unit.path, unitConsole, unitJson.get(),
                           true);
        result.outcome = driver.connectAndProgram (image);
    }
    OutcomeReport::write (result.outcome, unitConsole, unitJson.get());
    // Measured after the report, so the time covers closing the unit and keeping its record as
    // well.
    result.ms = nowMs() - startedAt;
}

Outcome UnitBatch::programBatch (const std::vector<UnitListing>& units)
{
    // Filled completely before the first thread starts: the threads hold references to the
    // elements, and a later push_back could move them.
    std::vector<UnitResult> results;
    for (const UnitListing& unit : units)
        results.push_back ({ unit, Outcome {}, 0 });
    {
        // Every unit on a thread of its own; Ctrl-C reaches each through the interrupt flag, and each
        // closes its unit before its thread ends.
        std::vector<std::thread> threads;
        for (UnitResult& result : results)
            threads.emplace_back ([this, &result] { programUnit (result); });
        // All threads must be joined before `results` is read, and before the vector goes, since
        // destroying a thread that is still joinable terminates the program.
        for (std::thread& thread : threads)
            thread.join();
    }
    printSummary (results);

    // Comes after the summary, so an interrupted batch still shows what became of each unit.
    // Ctrl-C decides the batch's outcome even if some units were finished.
    if (InterruptFlag::isRaised())
        return Outcome::failed (Reason::interrupted, "Interrupted");
    // The first such unit in listing order, not in time, stands for the batch. If just its record
    // is missing, the reason stays `completed` and ok() is still true, so `recordMissing` has to
    // be copied for the status to show it.
    for (const UnitResult& result : results)
        if (! result.outcome.ok() || result.outcome.recordMissing)
        {
            Outcome first =
                Outcome::failed (result.outcome.reason, labelOf (result.unit) + ": " + resultText (result.outcome));
            first.recordMissing = result.outcome.recordMissing;
            return first;
        }
    return Outcome::done (std::to_string (units.size()) + (units.size() == 1 ? " unit" : " units") + " programmed");
}

void UnitBatch::printSummary (const std::vector<UnitResult>& results)
{
    for (const UnitResult& result : results)
    {
        char seconds[32];
        std::snprintf (seconds, sizeof (seconds), "%.1f s", result.ms / 1000.0);
        // This status includes a missing record, unlike the run status that the text starts from.
        const int status = toStatus (result.outcome.code());
        console.line (labelOf (result.unit) + "\t" + resultText (result.outcome) + "\t" + seconds);
        if (json != nullptr)
            json->addOutcome (result.unit.path, result.unit.serialNumber, status, reasonWord (result.outcome.reason),
                              result.ms);
    }
}
