// The result line a unit's run is recorded by, as the command line and the page both write it: each
// field from the run it names, in order, and the reasons' words and statuses that scripts rely on.
#include "engine/core/EndReason.h"
#include "engine/core/ResultLine.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// Checks the JSON text that ends a run by giving resultLine a filled-in RunEnd and comparing what
// toString returns. Tests about a run start from the value built here and change just the part
// they are about. They compare either the whole line or a fragment spanning neighbouring fields,
// so order and spacing count as well as values. The last tests cover startLine, which gives other
// events the same opening fields, and the table that ties each reason to its word and exit status.
RunEnd completedRun()
{
    RunRecord run;
    // The image is the three bytes "abc", so the digest expected in the lines below is the known
    // SHA-256 of that message. The 3 and the 1 come out as bytes and data_records.
    run.image = ImageIdentity::of ("main", "abc", 3, 1);
    run.bootLoaderVersion = EngineEvent::Version { 1, 5 };
    run.startedUtcMs = 1797584970954;
    run.endedUtcMs = 1797584971016;
    // The fraction is deliberate input for the rounding: 61.5 must come out as the whole number
    // 62.
    run.durationMs = 61.5;
    run.repeatedRequests = 2;

    UnitProgress progress;
    progress.state = UnitState::programmed;
    progress.eraseAnswered = true;
    progress.acknowledged = 4320;
    progress.total = 4320;

    return { ExitCode::ok, Reason::completed, "Programming completed.", progress, run };
}

TEST (ResultLine, AUnitsRunNamesTheUnitItsEndItsStateAndTheRunInTheManualsOrder)
{
    const UnitName unit { "sim:0", "SIM-0" };
    // Comparing the complete text means that a field added, dropped, renamed or moved fails here,
    // even where the fragment checks of the other tests would still pass.
    EXPECT_EQ (resultLine (68, &unit, completedRun(), { "1.33.0", "vm" }).toString(),
               "{\"t\": 68, \"event\": \"result\", \"unit\": \"sim:0\", \"serial\": \"SIM-0\", \"status\": 0, "
               "\"reason\": \"completed\", \"message\": \"Programming completed.\", \"unit_state\": \"programmed\", "
               "\"acknowledged\": 4320, \"total\": 4320, \"image\": {\"name\": \"main\", \"bytes\": 3, "
               "\"data_records\": 1, \"sha256\": "
               "\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"}, \"boot_loader_version\": "
               "\"1.5\", \"started\": \"2026-12-18T09:09:30.954Z\", \"ended\": \"2026-12-18T09:09:31.016Z\", "
               "\"duration_ms\": 62, \"repeated_requests\": 2, \"tool_version\": \"1.33.0\", \"host\": \"vm\"}");
}

// The page's unit: WebHID's product name, no serial number, no host.
TEST (ResultLine, APagesRunHasAnEmptySerialAndHost)
{
    const UnitName unit { "Simulated boot loader", "" };
    const std::string line = resultLine (5, &unit, completedRun(), { "1.33.0", "" }).toString();
    // An empty serial number or host keeps its field, with an empty string as the value. Fields
    // disappear only when the thing they describe is absent, as with a null unit.
    EXPECT_NE (line.find ("\"unit\": \"Simulated boot loader\", \"serial\": \"\", "), std::string::npos) << line;
    EXPECT_NE (line.find ("\"tool_version\": \"1.33.0\", \"host\": \"\"}"), std::string::npos) << line;
}

TEST (ResultLine, AVersionNeverAnsweredLeavesItsFieldOut)
{
    RunEnd end = completedRun();
    end.run->bootLoaderVersion.reset();
    const std::string line = resultLine (0, nullptr, end, {}).toString();
    EXPECT_EQ (line.find ("boot_loader_version"), std::string::npos) << line;
    // The end of the image object must be followed directly by the start time, which shows that
    // the version went together with its separator and left no gap or null behind.
    EXPECT_NE (line.find ("\"sha256\": \"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"}, "
                          "\"started\": "),
               std::string::npos)
        << line;
}

TEST (ResultLine, ACommandWithNoUnitAndNoRunHasOnlyItsEnd)
{
    // Both optional parts, the unit's progress and the run, are empty. The tool version and host
    // are still passed in, yet neither appears: they belong to the run's fields and are left out
    // with them.
    const RunEnd end { ExitCode::noUnit, Reason::noUnit, "No unit", {}, {} };
    EXPECT_EQ (resultLine (3, nullptr, end, { "1.33.0", "vm" }).toString(),
               "{\"t\": 3, \"event\": \"result\", \"status\": 3, \"reason\": \"no_unit\", \"message\": \"No unit\"}");
}

// The command line's record that could not be kept: the run's reason, the status that says so.
TEST (ResultLine, TheStatusIsTheEndsOwnNotTheReasons)
{
    RunEnd end = completedRun();
    // Only the status is replaced, so a line that worked its status out from the reason would
    // print 0 here instead of 8.
    end.status = ExitCode::recordMissing;
    const std::string line = resultLine (0, nullptr, end, {}).toString();
    EXPECT_NE (line.find ("\"status\": 8, \"reason\": \"completed\""), std::string::npos) << line;
}

TEST (ResultLine, AFailedRunNamesWhatTheUnitWasLeftWith)
{
    RunEnd end = completedRun();
    end.status = ExitCode::noResponse;
    end.reason = Reason::noResponse;
    end.message = "There was no response from device";
    // The progress is optional and is dereferenced without a check, which relies on completedRun
    // having filled it in. The total stays at 4320, so the line shows how far the run got: 1200 of
    // 4320.
    end.unitProgress->state = UnitState::partlyProgrammed;
    end.unitProgress->acknowledged = 1200;
    const std::string line = resultLine (0, nullptr, end, {}).toString();
    EXPECT_NE (line.find ("\"status\": 4, \"reason\": \"no_response\", \"message\": \"There was no response from "
                          "device\", \"unit_state\": \"partly_programmed\", \"acknowledged\": 1200, \"total\": 4320"),
               std::string::npos)
        << line;
}

TEST (ResultLine, EveryOtherLineOpensWithTheTimeTheEventAndTheUnitWhereThereIsOne)
{
    const UnitName unit { "/dev/hidraw3", "A1\"2" };
    // The serial number contains a quotation mark, which must be escaped for the line to stay
    // valid JSON.
    EXPECT_EQ (startLine (12, "version", &unit).toString(),
               "{\"t\": 12, \"event\": \"version\", \"unit\": \"/dev/hidraw3\", \"serial\": \"A1\\\"2\"}");
    // A null unit drops both the unit and the serial field, and a time of 0 is still written.
    EXPECT_EQ (startLine (0, "image", nullptr).toString(), "{\"t\": 0, \"event\": \"image\"}");
}

// Scripts and the result's JSON Schema know these words and numbers; none may change.
TEST (EndReason, EachReasonHasItsWordAndStatus)
{
    const struct
    {
        Reason reason;
        const char* word;
        int status;
    } rows[] = {
        { Reason::completed, "completed", 0 },
        { Reason::noUnit, "no_unit", 3 },
        { Reason::openFailed, "open_failed", 3 },
        { Reason::noResponse, "no_response", 4 },
        { Reason::stalled, "stalled", 4 },
        { Reason::unplugged, "unplugged", 7 },
        { Reason::invalidImage, "invalid_image", 5 },
        { Reason::interrupted, "interrupted", 130 },
        { Reason::severalUnits, "several_units", 6 },
        { Reason::usage, "usage", 2 },
        { Reason::recordMissing, "record_missing", 8 },
    };
    for (const auto& row : rows)
    {
        EXPECT_STREQ (reasonWord (row.reason), row.word);
        // The status is reached in two steps, reason to exit code to number. Several reasons may
        // share a status, such as no_response and stalled with 4, so a script that must tell them
        // apart needs the word.
        EXPECT_EQ (toStatus (exitCodeOf (row.reason)), row.status) << row.word;
    }
}

} // namespace
