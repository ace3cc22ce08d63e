/*
 * Runs one command of the tool, from its arguments to its exit status. CliApp::run parses the
 * arguments, opens the record file when one is asked for, sets up the JSON output and then hands
 * over to the command. A command that can fail gives back an Outcome, which run reports in one
 * place and turns into the status. The JsonLines pointer handed down is null when neither --json
 * nor --record is in use, so the functions here test it before they call it.
 */
#include "cli/CliApp.h"

#include "cli/CommandLine.h"
#include "engine/core/ExitCode.h"
#include "cli/OutcomeReport.h"
#include "cli/RecordFile.h"
#include "cli/UnitBatch.h"
#include "cli/UnitChooser.h"
#include "cli/UnitDriver.h"
#include "cli/UnitFinder.h"
#include "engine/core/IntelHex.h"

#include <cstdio>
#include <memory>

namespace
{
int waitMsFor (const CliOptions& options)
{
    // The cast alone would cut the fraction off, so 0.5 is added to round: 0.0016 s gives 1.6,
    // then 2.1, then 2 ms. The longest wait the parser accepts, 86400 s, gives 86,400,000, which
    // fits an int.
    return static_cast<int> (options.waitSeconds * 1000.0 + 0.5);
}

Outcome listUnits (Console& console, JsonLines* json)
{
    const auto units = UnitFinder::list();
    for (const UnitListing& unit : units)
    {
        console.line (unit.path + "\t" + unit.serialNumber + "\t" + unit.product);
        if (json != nullptr)
            json->unitListed (unit.path, unit.serialNumber, unit.product);
    }
    // An empty list is not reported as "0 units" done: the outcome then comes from UnitChooser,
    // told that the way to retry is to list again.
    if (units.empty())
        return UnitChooser::noUnitFound ({}, 0, console, UnitChooser::Retry::byListingAgain);
    return Outcome::done (std::to_string (units.size()) + (units.size() == 1 ? " unit" : " units"));
}

// Chooses a unit, connects and waits for the version, each step only when the one before it
// succeeded; the first failure is the outcome returned. The version line is printed only once
// awaitVersion has succeeded.
Outcome printVersion (const CliOptions& options, Console& console, JsonLines* json)
{
    UnitChooser chooser (options.path, options.serial, console);
    UnitListing unit;
    DeviceSelector selector;
    const Outcome chosen = chooser.choose (waitMsFor (options), unit, selector);
    if (! chosen.ok())
        return chosen;

    if (json != nullptr)
        json->setUnit (unit.path, unit.serialNumber);
    UnitDriver driver (selector, unit.path, console, json, false);
    Outcome outcome = driver.connect();
    std::string versionLine;
    if (outcome.ok())
        outcome = driver.awaitVersion (versionLine);
    if (outcome.ok())
        console.line (versionLine);
    return outcome;
}

// "12 data (00)": a count of records of one type, named and with its code.
std::string recordCount (std::uint32_t count, intelhex::RecordType type)
{
    char code[8];
    std::snprintf (code, sizeof (code), "%02X", intelhex::code (type));
    return std::to_string (count) + " " + intelhex::recordTypeName (type) + " (" + code + ")";
}

// What `check` prints for a sound image.
void printSummary (const CliImage& image, Console& console)
{
    const ImageSummary& summary = image.getSummary();
    console.line (image.getName() + ": a sound image");
    console.line ("  lines            " + std::to_string (summary.lines));
    using intelhex::RecordType;
    console.line ("  records          " + recordCount (summary.dataRecords, RecordType::data) + ", "
                  + recordCount (summary.extendedAddressRecords, RecordType::extendedLinearAddress) + ", "
                  + recordCount (summary.endOfFileRecords, RecordType::endOfFile));
    console.line ("  data bytes       " + std::to_string (summary.dataBytes));
    console.line ("  address ranges   " + std::to_string (summary.ranges.size()));
    // Keeps a fragmented image from flooding the summary: with 12 ranges, ten are listed, followed
    // by "and 2 more".
    constexpr std::size_t rangesShown = 10;
    for (std::size_t i = 0; i < summary.ranges.size() && i < rangesShown; ++i)
    {
        const AddressRange& range = summary.ranges[i];
        // Both ends belong to the range, hence the + 1: 0x1000..0x10FF is 256 bytes. The sum is
        // done in 64 bits because a range over a whole 32-bit address space has 2^32 bytes, which
        // would wrap to 0 in 32 bits.
        console.line ("    " + intelhex::addressText (range.first) + ".." + intelhex::addressText (range.last) + "  "
                      + std::to_string (std::uint64_t { range.last } - range.first + 1) + " bytes");
    }
    if (summary.ranges.size() > rangesShown)
        console.line ("    and " + std::to_string (summary.ranges.size() - rangesShown) + " more");
    console.line ("  requests         " + std::to_string (summary.programRequests)
                  + " program requests (two records each), after the erase request");
    const ImageIdentity identity = image.identity();
    console.line ("  bytes            " + std::to_string (identity.bytes));
    console.line ("  sha256           " + identity.sha256);
}

// The image's own faults are on stderr already when it is not sound.
Outcome imageOutcome (ExitCode code, const CliImage& image)
{
    if (code == ExitCode::ok)
        return Outcome::done (image.getName() + ": a sound image");
    // CliImage::open clears the summary before it reads, so a count of zero here means that the
    // image could not be opened or read, and not that its contents were judged.
    const auto faults = image.getSummary().faultCount;
    Outcome outcome = Outcome::failed (Reason::invalidImage,
                                       faults == 0 ? image.getName() + ": cannot be read"
                                                   : image.getName() + ": not a valid image (" + std::to_string (faults)
                                                         + (faults == 1 ? " fault)" : " faults)"));
    outcome.shown = true;
    return outcome;
}

// Checks the image only if it could be opened. With `builtInsToo` false a sound image gets no JSON
// line, whether it is built in or a file; one that fails the check gets its line either way. An
// image that cannot be opened gets none, since there is no summary to send.
Outcome openAndCheck (const CliOptions& options, CliImage& image, Console& console, JsonLines* json, bool builtInsToo)
{
    ExitCode code = image.open (options.image, console);
    // A built-in image is sound, but its identity needs its counts too.
    if (code == ExitCode::ok)
    {
        code = image.check (console);
        if (json != nullptr && (builtInsToo || code != ExitCode::ok))
            json->imageChecked (image.getName(), image.getSummary(), image.identity());
    }
    return imageOutcome (code, image);
}

Outcome checkImage (const CliOptions& options, Console& console, JsonLines* json)
{
    CliImage image;
    const Outcome outcome = openAndCheck (options, image, console, json, true);
    if (outcome.ok())
        printSummary (image, console);
    return outcome;
}

Outcome programUnits (const CliOptions& options, Console& console, JsonLines* json)
{
    // A file is read and judged before any unit is opened: a broken one never reaches a unit.
    CliImage image;
    Outcome opened = openAndCheck (options, image, console, json, false);
    if (! opened.ok())
    {
        // No unit has been opened yet, but the outcome still carries a progress, at its default
        // values. The same is done below when no unit could be chosen.
        opened.unit = UnitProgress {};
        return opened;
    }

    // The batch takes the options whole, --loop included; the loop below handles one unit at a
    // time.
    if (options.all)
        return UnitBatch (options, image, console, json).run();

    // Ending the loop by hand counts as done, not as a failure. The text goes out through
    // console.error, so it does not mix with the command's regular output.
    const auto stopped = [&console] (int units) {
        const std::string text = "Stopped after " + std::to_string (units) + (units == 1 ? " unit" : " units");
        console.error (text);
        return Outcome::done (text);
    };
    UnitChooser chooser (options.path, options.serial, console);
    // `done` counts the units already programmed, so it is still 0 while the first one is awaited.
    // The chooser lives outside the loop and serves all its rounds.
    for (int done = 0;; ++done)
    {
        UnitListing unit;
        DeviceSelector selector;
        // After the first unit the next one may take as long as the operator needs.
        Outcome chosen = chooser.choose (done == 0 ? waitMsFor (options) : -1, unit, selector);
        // Ctrl-C between units is the normal way to end --loop. Before the first unit nothing has
        // been done, so the interruption goes back as it is, through the test below.
        if (chosen.reason == Reason::interrupted && done > 0)
            return stopped (done);
        if (! chosen.ok())
        {
            chosen.unit = UnitProgress {};
            return chosen;
        }

        if (json != nullptr)
            json->setUnit (unit.path, unit.serialNumber);
        Outcome outcome = UnitDriver (selector, unit.path, console, json, true).connectAndProgram (image);
        if (! outcome.ok() || ! options.loop)
            return outcome;
        // With --loop each unit is recorded as it is done; a line not kept ends the loop, as a failed
        // unit does, so no unit goes unrecorded.
        if (json != nullptr && ! json->keepRecord (outcome))
        {
            outcome.recordMissing = true;
            return outcome;
        }

        console.error ("Unit " + std::to_string (done + 1) + " programmed: " + unit.path + " " + unit.serialNumber
                       + "; waiting for the next unit");
        // Without this wait the next round could choose the unit just programmed, which is still
        // plugged in. `done` has not been raised yet for this unit, hence the + 1: stopping here
        // in the first round reports 1 unit.
        if (! chooser.waitUntilGone (unit))
            return stopped (done + 1);
    }
}
} // namespace

int CliApp::run (const std::vector<std::string>& args, Console& console)
{
    CliOptions options;
    std::string problem;
    // On a usage error the options still say whether --json was asked for.
    const bool parsed = CommandLine::parse (args, options, problem);

    // The record file is opened before any image is read or unit opened: a record that cannot be
    // kept must not cost a unit.
    std::unique_ptr<RecordFile> record;
    // Also serves as the flag for a failed open: a non-empty text stops the command further down.
    // It can only be filled when the arguments parsed, so it does not hide a usage error.
    std::string recordProblem;
    if (parsed && ! options.record.empty())
    {
        record = std::make_unique<RecordFile>();
        if (! record->open (options.record, recordProblem))
            record.reset();
    }

    // JsonLines holds a plain pointer to the record file, so it is declared after `record` and is
    // destroyed before it.
    std::unique_ptr<JsonLines> json;
    if (options.json)
        console.setRecordsOnly (true);
    // A record alone needs JsonLines too, without --json; the second argument tells it whether
    // JSON was asked for. The record pointer is null when there is no --record or its file could
    // not be opened.
    if (options.json || record != nullptr)
        json = std::make_unique<JsonLines> (console, options.json, record.get());

    // The help and tool version commands print their text and leave this default outcome as it is.
    Outcome outcome;
    if (! recordProblem.empty())
    {
        outcome = Outcome::failed (Reason::recordMissing, "Cannot append to the record file " + options.record + ": "
                                                              + recordProblem + "; no unit was touched");
    }
    else if (! parsed)
    {
        console.error ("bootloader-cli: " + problem);
        console.error (CommandLine::helpText());
        outcome = Outcome::failed (Reason::usage, problem);
        outcome.shown = true;
    }
    else
    {
        switch (options.command)
        {
            case CliCommand::help: console.line (CommandLine::helpText (options.helpFor)); break;
            case CliCommand::toolVersion: console.line (CommandLine::versionText()); break;
            case CliCommand::list: outcome = listUnits (console, json.get()); break;
            case CliCommand::version: outcome = printVersion (options, console, json.get()); break;
            case CliCommand::program: outcome = programUnits (options, console, json.get()); break;
            case CliCommand::check: outcome = checkImage (options, console, json.get()); break;
        }
    }

    if (record != nullptr && record->anyMissing() && ! outcome.recordMissing)
    {
        // A unit of a batch whose line could not be kept: the run's status says so.
        outcome.recordMissing = true;
        console.error ("The record of at least one unit is missing from " + options.record);
    }
    // Comes after the test for missing record lines, so that both the report and the status take
    // recordMissing into account.
    OutcomeReport::write (outcome, console, json.get());
    return toStatus (outcome.code());
}
