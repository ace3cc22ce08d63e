// How every run of the command-line tool ends, as a technician and a script see it: the complete
// transcript of the engine's lines on stdout, one cause on stderr, and under --json a result that
// carries a stable reason, a message and, for `program`, what was left in the unit.
#include "support/CaseName.h"
#include "support/CliRun.h"
#include "support/Tolerances.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace
{
using namespace testsupport;

// Six records with checksums worked out by hand: three program requests of two records each.
const std::string threeRequestImage = ":020000040000FA\r\n"
                                      ":0400000001020304F2\r\n"
                                      ":0400040005060708DE\r\n"
                                      ":04000800090A0B0CCA\r\n"
                                      ":04000C000D0E0F10B6\r\n"
                                      ":00000001FF\r\n";

// An image file in the test's temporary folder, removed with the object.
class TempImage
{
public:
    // The process id keeps test processes that run at the same time apart. Two images alive in one
    // process need different names, such as "json" and "sound" below; with one name they would
    // share a file, and the first destructor would take it away from the other.
    TempImage (const std::string& name, const std::string& text)
        : path (::testing::TempDir() + "cli_outcome_" + name + "_" + std::to_string (::getpid()) + ".hex")
    {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file, so a run started afterwards reads the complete text. Binary mode leaves the
        // line ends as the string has them.
        std::ofstream (path, std::ios::binary | std::ios::trunc)
            .write (text.data(), static_cast<std::streamsize> (text.size()));
    }
    ~TempImage() { std::remove (path.c_str()); }
    // A copy would hold the same path, and whichever object went first would delete the file under
    // the other.
    TempImage (const TempImage&) = delete;
    TempImage& operator= (const TempImage&) = delete;

    const std::string path;
};

// Case-sensitive search for a substring. An empty part is found in any text, so a row with an
// empty part would check nothing.
bool holds (const std::string& text, const std::string& part)
{
    return text.find (part) != std::string::npos;
}

// Six records at two per request are acknowledged as 2, 4 and 6 of 6, that is 33, 66 and 100
// percent. The transcript gives them cut down to full tens, hence 30, 60 and 100, with no lines
// for the tens that were jumped over.
TEST_F (CliTest, TranscriptHoldsEveryLineOfTheRunInOrder)
{
    // The unit answers at once, so several lines are posted within one forwarder tick: the window's
    // mailbox keeps only the last of them, the transcript must keep them all.
    simunit::unit().configure (unitWith (simunit::DeviceSet::one));
    const TempImage image ("three", threeRequestImage);
    const std::string& path = image.path;
    const CliRun run = runCli ({ "program", path });
    ASSERT_EQ (run.status, statusOk) << run.err;
    // The engine's line names the file without its folder. For a path without a slash find_last_of
    // returns npos, npos + 1 wraps to 0 and the whole path is taken.
    const std::string name = path.substr (path.find_last_of ('/') + 1);
    // The complete list is compared, so a line too many, a missing one or two in the wrong order
    // all fail.
    EXPECT_EQ (linesOf (run.out),
               (std::vector<std::string> { "Device connected", "Bootloader Firmware Version: 1.5",
                                           "Hex file " + name + " loaded successfully", "Programming...",
                                           "Flash Erased", "Programming progress: 30%", "Programming progress: 60%",
                                           "Programming progress: 100%", completed }));
    EXPECT_EQ (linesOf (run.err), (std::vector<std::string> { "Using unit sim:0 (serial SIM-0)" }))
        << "the tool's own words go to stderr, and it names the unit it chose";
    EXPECT_EQ (simunit::unit().snapshot().target.programRequests, 3);
}

// ---- Every kind of failure, in text and in JSON ----

struct FailureCase
{
    const char* name;
    // Handed to unitConfig in each pass. Rows that need nothing special from the unit give {},
    // which is an empty std::function, so unitConfig has to accept one.
    std::function<void (simunit::Config&)> unit;
    std::vector<std::string> args; // without --json
    int status;
    const char* reason;
    // When set it is untouched, erased or partly_programmed. The text pass turns it into the words
    // expected on stderr, the JSON pass compares it with unit_state as it stands.
    const char* unitState;   // nullptr: not a `program` run
    const char* messagePart; // in the JSON message and on stderr
    // Stands last and has a default so that rows without an interrupt can leave it out.
    bool interruptAfterErase = false;
};

// googletest finds this overload through the type of its argument and prints the row's name in its
// messages; without it the struct would appear as a dump of bytes.
void PrintTo (const FailureCase& row, std::ostream* os)
{
    *os << row.name;
}

class CliFailure : public CliTest,
                   public ::testing::WithParamInterface<FailureCase>
{};

// Each row runs twice, as text and then with --json, and both runs must give the same status and
// message. The state of the unit is looked for in words in the text pass and as a field in the
// JSON pass.
TEST_P (CliFailure, EndsWithItsReasonMessageAndUnitStateInTextAndJson)
{
    const FailureCase& row = GetParam();
    for (const bool json : { false, true })
    {
        SCOPED_TRACE (json ? "--json" : "text");
        // Configured inside the loop, so that the JSON pass does not start with what the text pass
        // left behind, such as an unplugged device.
        simunit::unit().configure (unitConfig (row.unit));
        // The text pass of an interrupt row raises the flag, and that must not count for the JSON
        // pass. Clearing has to come before the helper starts, or it could wipe out the helper's
        // own raise.
        InterruptFlag::clear();
        // runCli returns only when the tool has ended, so the interrupt has to come from a second
        // thread.
        if (row.interruptAfterErase)
            helper = std::thread ([] {
                // Program requests follow the erase, so after three of them the flash is erased
                // and partly written, as the row's partly_programmed demands. If the 20 s run out
                // first, no interrupt is raised.
                if (simunit::unit().waitFor ([] (const simunit::Snapshot& s) { return s.target.programRequests >= 3; },
                                             20000))
                    InterruptFlag::raise();
            });
        std::vector<std::string> args = row.args;
        if (json)
            args.push_back ("--json");
        const CliRun run = runCli (args);
        // Joined within the pass because assigning a new thread to one that is still joinable ends
        // the process through std::terminate.
        if (helper.joinable())
            helper.join();

        EXPECT_EQ (run.status, row.status) << run.out << run.err;
        EXPECT_TRUE (holds (run.err, row.messagePart)) << run.err;
        if (! json)
        {
            // A std::string must not be built from a null pointer, so rows without a state get an
            // empty one, which the check below skips.
            const std::string state = row.unitState != nullptr ? row.unitState : "";
            // The last branch also catches the empty state; its words are then not used. A new
            // state added to the table needs a branch of its own here, or it would be checked as
            // partly programmed.
            const char* const stateWords = state == "untouched" ? "was not changed"
                                           : state == "erased"  ? "holds no firmware"
                                                                : "partly programmed";
            if (! state.empty())
            {
                EXPECT_TRUE (holds (run.err, stateWords)) << run.err;
            }
            continue;
        }

        const auto objects = jsonLines (run.out);
        ASSERT_FALSE (objects.empty()) << run.err;
        // A line of plain text among the JSON would make the two counts differ.
        EXPECT_EQ (lineCount (run.out), objects.size()) << "stdout holds JSON only";
        const juce::var& result = objects.back();
        EXPECT_EQ (result["event"].toString(), "result");
        EXPECT_EQ (static_cast<int> (result["status"]), row.status);
        EXPECT_EQ (result["reason"].toString(), row.reason);
        EXPECT_TRUE (result["message"].toString().contains (row.messagePart)) << result["message"].toString();
        // A property the object does not have reads as a void var, so this demands that unit_state
        // is absent and not merely empty.
        if (row.unitState != nullptr)
            EXPECT_EQ (result["unit_state"].toString(), row.unitState);
        else
            EXPECT_TRUE (result["unit_state"].isVoid());
    }
}

// Replaces the list of unanswered codes instead of adding to it. The rows pass 1 for the version
// request and 2 for the erase request.
void silentTo (simunit::Config& c, std::uint8_t code)
{
    c.silentCodes = { code };
}

// An erase request that was sent but not answered already counts as erased; untouched belongs to
// the rows that fail before that request. A stall shares its exit status with a silent unit, so
// the reason is what tells a script the two apart.
INSTANTIATE_TEST_SUITE_P (
    Kinds, CliFailure,
    ::testing::Values (
        FailureCase { "NoUnit",
                      [] (simunit::Config& c) { c.devices = simunit::devicesFor (simunit::DeviceSet::none); },
                      { "program", "main" },
                      statusNoUnit,
                      "no_unit",
                      "untouched",
                      "No unit found" },
        FailureCase { "OpenRefused",
                      [] (simunit::Config& c) { c.refuseOpen = true; },
                      { "program", "main" },
                      statusNoUnit,
                      "open_failed",
                      "untouched",
                      "Cannot open the unit at sim:0: Failed to open a device with path 'sim:0': Permission denied" },
        FailureCase { "VersionUnanswered",
                      [] (simunit::Config& c) { silentTo (c, 1); },
                      { "version" },
                      statusNoResponse,
                      "no_response",
                      nullptr,
                      "did not answer the version request" },
        FailureCase { "EraseUnanswered",
                      [] (simunit::Config& c) { silentTo (c, 2); },
                      { "program", "front" },
                      statusNoResponse,
                      "no_response",
                      "erased",
                      "did not answer the erase request" },
        FailureCase { "UnpluggedWhileProgramming",
                      [] (simunit::Config& c) { c.unplugAfterRequests = 100; },
                      { "program", "main" },
                      statusUnplugged,
                      "unplugged",
                      "partly_programmed",
                      "The unit was unplugged" },
        FailureCase { "StalledOnUnknownAnswers",
                      [] (simunit::Config& c) { c.answerCodeOverride = 0x7E; },
                      { "version" },
                      statusNoResponse,
                      "stalled",
                      nullptr,
                      "No progress for 10 s" },
        FailureCase { "BrokenFile",
                      {},
                      { "program", "/nonexistent/firmware.hex" },
                      statusInvalidImage,
                      "invalid_image",
                      "untouched",
                      "/nonexistent/firmware.hex" },
        FailureCase { "SeveralUnits",
                      [] (simunit::Config& c) { c.devices = simunit::devicesFor (simunit::DeviceSet::two); },
                      { "version" },
                      statusAmbiguous,
                      "several_units",
                      nullptr,
                      "Several units are attached" },
        FailureCase { "Interrupted",
                      // Slow enough for the interrupt to land well inside the image.
                      [] (simunit::Config& c) { c.answerDelayMs = 2; },
                      { "program", "main" },
                      statusInterrupted,
                      "interrupted",
                      "partly_programmed",
                      "Interrupted",
                      true },
        FailureCase { "Usage",
                      {},
                      { "program", "main", "--wait" },
                      statusUsage,
                      "usage",
                      nullptr,
                      "--wait needs a number of seconds" }),
    testsupport::CaseName());

// The image has two faults, and one of them also earns a hint. The events must come as faults,
// hints, image summary and result, in that order, and the summary appears although the image is
// refused.
TEST_F (CliTest, CheckJsonGivesTheFaultsHintsAndSummaryAsObjects)
{
    // Line 3 writes line 2's addresses again; line 4 is a start-address record, as objcopy writes one.
    const TempImage image ("json", ":020000040000FA\n"
                                   ":0400000001020304F2\n"
                                   ":0400000001020304F2\n"
                                   ":0400000500000000F7\n"
                                   ":00000001FF\n");
    const std::string& path = image.path;
    const CliRun run = runCli ({ "check", path, "--json" });
    EXPECT_EQ (run.status, statusInvalidImage);
    const auto objects = jsonLines (run.out);
    EXPECT_EQ (eventNames (objects), (std::vector<std::string> { "fault", "fault", "hint", "image", "result" }));
    // The checks below index up to objects[4], so a shorter list has to stop the test here.
    ASSERT_EQ (objects.size(), 5u);
    EXPECT_EQ (static_cast<int> (objects[0]["line"]), 3);
    EXPECT_EQ (objects[0]["kind"].toString(), "overlap");
    EXPECT_EQ (static_cast<int> (objects[1]["line"]), 4);
    EXPECT_EQ (objects[2]["kind"].toString(), "start-address");
    EXPECT_EQ (static_cast<int> (objects[3]["data_bytes"]), 4) << "an address written twice counts once";
    EXPECT_EQ (objects[4]["reason"].toString(), "invalid_image");
    EXPECT_TRUE (holds (run.err, path + ":3:")) << "people's lines still go to stderr";

    const TempImage soundImage ("sound", threeRequestImage);
    const CliRun sound = runCli ({ "check", soundImage.path, "--json" });
    EXPECT_EQ (sound.status, statusOk) << sound.err;
    const auto summary = jsonLines (sound.out);
    // An image without faults gives neither fault nor hint objects, just the summary and the
    // result.
    ASSERT_EQ (eventNames (summary), (std::vector<std::string> { "image", "result" }));
    EXPECT_EQ (static_cast<int> (summary[0]["data_bytes"]), 16);
    // Counts all six records of the file at two per request, including the address record and the
    // end record, which matches the three requests seen in the transcript test.
    EXPECT_EQ (static_cast<int> (summary[0]["requests"]), 3);
    const juce::Array<juce::var>* ranges = summary[0]["ranges"].getArray();
    ASSERT_NE (ranges, nullptr);
    // The four data records follow each other without a gap, from 0x00 to 0x0C + 4 - 1 = 0x0F.
    // They therefore form one range, and its last address, 15, is inclusive.
    ASSERT_EQ (ranges->size(), 1);
    EXPECT_EQ (static_cast<int> ((*ranges)[0]["last"]), 15);
    EXPECT_EQ (summary[1]["reason"].toString(), "completed");
}

TEST_F (CliTest, AllWithJsonEndsWithUnitsEvenWhenNoneIsFound)
{
    simunit::unit().configure (unitWith (simunit::DeviceSet::none));
    const CliRun run = runCli ({ "program", "front", "--all", "--json" });
    EXPECT_EQ (run.status, statusNoUnit);
    const auto objects = jsonLines (run.out);
    // No unit means no events, so the result is the only line.
    ASSERT_EQ (objects.size(), 1u) << run.out;
    EXPECT_EQ (objects[0]["reason"].toString(), "no_unit");
    const juce::Array<juce::var>* units = objects[0]["units"].getArray();
    // getArray gives null when the property is missing or is no array, which is a different
    // outcome from the empty array required here.
    ASSERT_NE (units, nullptr) << "a script reads \"units\" whatever happened";
    EXPECT_TRUE (units->isEmpty());
}

// ---- Causes ----

TEST_F (CliTest, AnUnplugEndsTheRunWithinASecond)
{
    simunit::unit().configure (unitConfig ([] (simunit::Config& c) { c.unplugAfterRequests = 100; }));
    // Written by the helper and read here without a lock; the join below orders the two. Zero
    // stands for "never unplugged".
    double unpluggedAt = 0;
    helper = std::thread ([&unpluggedAt] {
        if (simunit::unit().waitFor ([] (const simunit::Snapshot& s) { return s.unplugged; }, 20000))
            unpluggedAt = nowMs();
    });
    const CliRun run = runCli ({ "program", "main" });
    // Taken before the join, so that waiting for the helper does not count as time the tool
    // needed.
    const double endedAt = nowMs();
    helper.join();
    EXPECT_EQ (run.status, statusUnplugged) << run.err;
    // With the starting value 0 the difference below would fail with a misleading number; this
    // names the real cause first.
    ASSERT_GT (unpluggedAt, 0.0) << "the unit was never unplugged";
    // Without the check the tool waited out the program request's three 5 s attempts.
    EXPECT_LE (endedAt - unpluggedAt, 1000.0);
}

TEST_F (CliTest, NoUnitNamesTheWaitAndADeviceOfTheMakerOutsideItsBootLoader)
{
    simunit::unit().configure (unitWith (simunit::DeviceSet::otherProduct));
    const CliRun run = runCli ({ "version", "--wait", "0.3" });
    EXPECT_EQ (run.status, statusNoUnit);
    // The text stops after "0." because the time really waited varies a little around the 0.3 s
    // asked for.
    EXPECT_TRUE (holds (run.err, "No unit found (USB 04D8:003C; waited 0.")) << run.err;
    EXPECT_TRUE (holds (run.err, "Attached but not in its boot loader: sim:other (USB 04D8:003D")) << run.err;
    // The other product is reported from the listing alone and must not be opened to find out what
    // it is.
    EXPECT_EQ (simunit::unit().snapshot().opens, 0);
}

TEST_F (CliTest, AnOpenRefusedForPermissionSaysHowToGetAccessAndEndsAtOnce)
{
    simunit::unit().configure (unitConfig ([] (simunit::Config& c) { c.refuseOpen = true; }));
    const CliRun run = runCli ({ "program", "main" });
    EXPECT_EQ (run.status, statusNoUnit);
    const auto lines = linesOf (run.err);
    // At least the unit chosen, the cause and one line of advice; lines[1] below relies on it.
    ASSERT_GE (lines.size(), 3u) << run.err;
    EXPECT_EQ (lines[1], "Cannot open the unit at sim:0: Failed to open a device with path 'sim:0': Permission denied")
        << "the cause comes first, after the unit chosen";
    EXPECT_TRUE (holds (run.err, "70-bootloader.rules")) << run.err;
    EXPECT_TRUE (holds (run.err, "plug it in again")) << run.err;
    EXPECT_FALSE (holds (run.err, "check USB connection")) << "the cable is fine";
    EXPECT_LT (run.elapsedMs, 2000.0) << "a refused open is known at once, not after the 2 s connect limit";
    // A refused open leaves no handle to write to, so no request may have reached the unit.
    EXPECT_EQ (simunit::unit().snapshot().requests.size(), 0u);
}

} // namespace
