// The command-line tool run in-process, with its arguments and captured output, against the
// simulated unit: output and exit status of every command and failure, the unit it chooses, the
// waits, Ctrl-C and a row of units; and the program itself.
#include "support/CaseName.h"
#include "support/CliRun.h"
#include "support/TextFiles.h"
#include "cli/CliApp.h"
#include "cli/process/InterruptFlag.h"
#include "cli/UnitDriver.h"
#include "cli/UnitFinder.h"
#include "hid/HidLibrary.h"
#include "hid/HidPort.h"
#include "tools/simunit/SimulatedUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef MAIN_IMAGE_PATH
 #error "MAIN_IMAGE_PATH must name the main image's Intel HEX file"
#endif
#ifndef FRONT_IMAGE_PATH
 #error "FRONT_IMAGE_PATH must name the front image's Intel HEX file"
#endif

namespace
{
using namespace testsupport;

// ---- Usage ----

struct UsageCase
{
    const char* name;
    // The arguments as typed after the program's name; empty for a call without any.
    std::vector<std::string> args;
    // Compared as a whole, without the "bootloader-cli: " that stderr puts before it. The JSON
    // message carries the same words without that prefix.
    const char* problem; // what the first line of standard error must say
};

void PrintTo (const UsageCase& row, std::ostream* os)
{
    *os << row.name;
}

class CliUsage : public CliTest,
                 public ::testing::WithParamInterface<UsageCase>
{};

// Checks both places where a mistake shows: stderr gets the problem and the help, and stdout stays
// empty unless --json is among the arguments.
TEST_P (CliUsage, IsRefusedWithTheUsageStatusAndTheHelpOnStandardError)
{
    // A unit is attached on purpose: with none there, the zero opens checked at the end would
    // prove nothing.
    simunit::unit().configure (unitWith (simunit::DeviceSet::one));
    const CliRun run = runCli (GetParam().args);
    EXPECT_EQ (run.status, statusUsage);
    const auto& args = GetParam().args;
    // Looks for --json anywhere in the arguments, even where it is itself the mistake. In {
    // "version", "--path", "--json" } it stands in the place of the path's value, and the result
    // line is still expected.
    if (std::find (args.begin(), args.end(), "--json") == args.end())
        EXPECT_TRUE (run.out.empty()) << run.out;
    else
    {
        // A script that asked for JSON gets its result line even when the arguments were wrong.
        const auto objects = jsonLines (run.out);
        // The result is the single line: no event may come before it, since nothing was started.
        ASSERT_EQ (objects.size(), 1u) << run.out;
        EXPECT_EQ (objects[0]["reason"].toString(), "usage");
        EXPECT_EQ (objects[0]["message"].toString().toStdString(), GetParam().problem);
    }
    // The first line alone is compared. If there were no line end, find would give npos and substr
    // would take the complete text.
    EXPECT_EQ (run.err.substr (0, run.err.find ('\n')), std::string ("bootloader-cli: ") + GetParam().problem);
    EXPECT_NE (run.err.find ("Usage:"), std::string::npos) << run.err;
    EXPECT_EQ (simunit::unit().snapshot().opens, 0) << "a usage error must not touch the unit";
}

// The rows include the edges of the parser. An empty value counts as a missing one, an option is
// not taken as the value of the option before it, and 86401 is one second more than the 24 * 3600
// of a day. The message for `version` leaves out --all because that command does not take it.
INSTANTIATE_TEST_SUITE_P (
    Mistakes, CliUsage,
    ::testing::Values (
        UsageCase { "NoCommand", {}, "no command given" },
        UsageCase { "UnknownCommand", { "flash" }, "unknown command 'flash'" },
        UsageCase { "ProgramWithoutImage", { "program" }, "program needs the image: main, front or a file" },
        UsageCase { "ProgramOptionForImage", { "program", "--all" }, "program needs the image: main, front or a file" },
        UsageCase { "CheckWithoutImage", { "check" }, "check needs the image: main, front or a file" },
        UsageCase { "AllWithPath",
                    { "program", "main", "--all", "--path", "sim:0" },
                    "give one of --path, --serial or --all, once" },
        UsageCase { "PathTwice",
                    { "program", "main", "--path", "sim:0", "--path", "sim:1" },
                    "give one of --path, --serial or --all, once" },
        UsageCase { "CheckWithLoop", { "check", "main", "--loop" }, "unexpected argument '--loop'" },
        UsageCase { "CheckWithPath", { "check", "main", "--path", "sim:0" }, "unexpected argument '--path'" },
        UsageCase { "PathWithoutValue", { "version", "--path" }, "--path needs a value" },
        UsageCase { "PathFollowedByAnOption", { "version", "--path", "--json" }, "--path needs a value" },
        UsageCase { "SerialWithoutValue", { "program", "main", "--serial" }, "--serial needs a value" },
        UsageCase { "EmptyPath", { "version", "--path", "" }, "--path needs a value" },
        UsageCase { "PathAndSerial",
                    { "version", "--path", "sim:0", "--serial", "SIM-0" },
                    "give one of --path or --serial, once" },
        UsageCase { "WaitWithoutValue", { "program", "main", "--wait" }, "--wait needs a number of seconds" },
        UsageCase {
            "WaitFollowedByAnOption", { "program", "main", "--wait", "--loop" }, "--wait needs a number of seconds" },
        UsageCase { "WaitNotANumber", { "version", "--wait", "soon" }, "--wait needs a number of seconds" },
        UsageCase { "WaitNegative", { "version", "--wait", "-1" }, "--wait needs a number of seconds" },
        UsageCase { "WaitOverADay", { "version", "--wait", "86401" }, "--wait needs a number of seconds" },
        UsageCase { "LoopForVersion", { "version", "--loop" }, "unexpected argument '--loop'" },
        UsageCase { "ListTakesNoUnit", { "list", "--serial", "SIM-0" }, "unexpected argument '--serial'" },
        UsageCase { "ToolVersionTakesNoOptions", { "--version", "--json" }, "unexpected argument '--json'" },
        UsageCase { "UnknownOption", { "program", "main", "--fast" }, "unexpected argument '--fast'" }),
    testsupport::CaseName());

TEST_F (CliTest, HelpDocumentsEveryExitStatus)
{
    const CliRun run = runCli ({ "--help" });
    EXPECT_EQ (run.status, statusOk);
    // The list is kept by hand, so a new exit status has to be added here to be covered. The two
    // spaces before the number and the one after it make it a table entry of its own, so that 1 is
    // not found inside a longer number.
    for (const int status : { statusOk, statusUsage, statusNoUnit, statusNoResponse, statusInvalidImage,
                              statusAmbiguous, statusUnplugged, statusInterrupted })
        EXPECT_NE (run.out.find ("\n  " + std::to_string (status) + " "), std::string::npos) << status << "\n"
                                                                                             << run.out;
}

// ---- list ----

struct ListCase
{
    const char* name;
    simunit::DeviceSet devices;
    int status;
    // Exactly the lines of stdout, with path, serial number and product separated by tabs. Empty
    // where no boot loader is attached.
    std::vector<std::string> lines;
};

void PrintTo (const ListCase& row, std::ostream* os)
{
    *os << row.name;
}

class CliList : public CliTest,
                public ::testing::WithParamInterface<ListCase>
{};

// The complete output is compared, so a device of another product that slipped into the list would
// show as an extra line.
TEST_P (CliList, PrintsPathSerialAndProductOfEachUnitWithTheBootLoadersIds)
{
    simunit::unit().configure (unitWith (GetParam().devices));
    const CliRun run = runCli ({ "list" });
    EXPECT_EQ (run.status, GetParam().status) << run.err;
    EXPECT_EQ (linesOf (run.out), GetParam().lines);
    EXPECT_EQ (simunit::unit().snapshot().opens, 0) << "listing must not open a unit";
}

// A device with other USB ids is left out wherever it stands: alone it leads to the no-unit
// status, and in front of a boot loader it does not hide the one behind it.
INSTANTIATE_TEST_SUITE_P (
    Devices, CliList,
    ::testing::Values (ListCase { "None", simunit::DeviceSet::none, statusNoUnit, {} },
                       ListCase { "One", simunit::DeviceSet::one, statusOk, { "sim:0\tSIM-0\tSimulated boot loader" } },
                       ListCase { "Two",
                                  simunit::DeviceSet::two,
                                  statusOk,
                                  { "sim:0\tSIM-0\tSimulated boot loader", "sim:1\tSIM-1\tSimulated boot loader" } },
                       ListCase { "OnlyAnotherProduct", simunit::DeviceSet::otherProduct, statusNoUnit, {} },
                       ListCase { "AnotherProductFirst",
                                  simunit::DeviceSet::otherProductFirst,
                                  statusOk,
                                  { "sim:0\tSIM-0\tSimulated boot loader" } }),
    testsupport::CaseName());

// Follows the start and stop of the HID library through three steps: a connection that opens and
// closes, a listing, and a second connection. The recorded calls show which step started the
// library and which ended it.
TEST_F (CliTest, TheFinderListsUnitsBetweenConnectionsAndLeavesTheLibraryStartedForTheNext)
{
    // Ends what an earlier test may have left started, so that the first port has to call hid_init
    // itself and the recorded sequence begins there.
    HidLibrary::end();
    simunit::unit().configure (unitWith (simunit::DeviceSet::two));
    {
        // The inner scope destroys the port before the listing, which is where hid_close and
        // hid_exit in the expected list come from.
        HidPort closed;
        ASSERT_TRUE (closed.open());
    }

    const std::vector<UnitListing> units = UnitFinder::list();
    ASSERT_EQ (units.size(), 2u);
    EXPECT_EQ (units[0].path, "sim:0");
    EXPECT_EQ (units[1].serialNumber, "SIM-1");

    // Opening by path gives hid_open_path, where the port without a selector used hid_open. No
    // third hid_init may appear, because the listing left the library started.
    HidPort next (DeviceSelector { units[1].path, {} });
    ASSERT_TRUE (next.open());
    EXPECT_EQ (
        simunit::unit().snapshot().lifetimeCalls,
        (std::vector<std::string> { "hid_init", "hid_open", "hid_close", "hid_exit", "hid_init", "hid_open_path" }));
}

// ---- version ----

TEST_F (CliTest, VersionPrintsTheVersionLineOnly)
{
    simunit::Config config = unitWith (simunit::DeviceSet::one);
    config.versionMajor = 2;
    // As a signed byte 200 is 200 - 256 = -56, which gives the odd looking "2.-56" below.
    config.versionMinor = 200; // shown as a signed byte, as the window shows it
    simunit::unit().configure (config);

    const CliRun run = runCli ({ "version" });
    EXPECT_EQ (run.status, statusOk) << run.err;
    // Compared exactly, so the connection line that a `program` run prints first must not show up
    // here.
    EXPECT_EQ (run.out, "Bootloader Firmware Version: 2.-56\n");
    const simunit::Snapshot seen = simunit::unit().snapshot();
    EXPECT_EQ (seen.target.versionRequests, 1);
    EXPECT_EQ (seen.openDevices, 0) << "the unit stays open after the tool ended";
}

// ---- Which unit ----

struct ChoiceCase
{
    const char* name;
    simunit::DeviceSet devices;
    // Put after the command `version`, which reaches the unit without changing it.
    std::vector<std::string> options;
    // Passed to runCli as its second argument. It decides what happens when several units are
    // attached and none was chosen.
    bool terminal;
    int status;
    // Each path opened during the run, in order. Empty for a refusal, which must come before any
    // unit is opened.
    std::vector<std::string> openedPaths;
};

void PrintTo (const ChoiceCase& row, std::ostream* os)
{
    *os << row.name;
}

class CliChoosesAUnit : public CliTest,
                        public ::testing::WithParamInterface<ChoiceCase>
{};

// Comparing the list of opened paths, and not just the status, also catches a run that tries the
// wrong unit first and then moves on to the right one.
TEST_P (CliChoosesAUnit, OpensTheUnitAskedForOrRefuses)
{
    simunit::unit().configure (unitWith (GetParam().devices));
    std::vector<std::string> args { "version" };
    args.insert (args.end(), GetParam().options.begin(), GetParam().options.end());

    const CliRun run = runCli (args, GetParam().terminal);
    EXPECT_EQ (run.status, GetParam().status) << run.err;
    EXPECT_EQ (simunit::unit().snapshot().openedPaths, GetParam().openedPaths);
    if (GetParam().status == statusOk)
        EXPECT_EQ (run.out, "Bootloader Firmware Version: 1.5\n");
    else
        EXPECT_FALSE (run.err.empty()) << "a refusal must say why";
}

// The same two units without a choice end in a refusal in a pipe and in the first unit on a
// terminal. A path that exists but belongs to another product is refused like an unknown one.
INSTANTIATE_TEST_SUITE_P (
    Units, CliChoosesAUnit,
    ::testing::Values (
        ChoiceCase {
            "SerialOfTheSecond", simunit::DeviceSet::two, { "--serial", "SIM-1" }, false, statusOk, { "sim:1" } },
        ChoiceCase { "PathOfTheSecond", simunit::DeviceSet::two, { "--path", "sim:1" }, false, statusOk, { "sim:1" } },
        ChoiceCase {
            "SerialOfTheFirst", simunit::DeviceSet::two, { "--serial", "SIM-0" }, false, statusOk, { "sim:0" } },
        ChoiceCase { "OnlyUnitWithoutChoice", simunit::DeviceSet::one, {}, false, statusOk, { "sim:0" } },
        ChoiceCase { "BehindAnotherProduct", simunit::DeviceSet::otherProductFirst, {}, false, statusOk, { "sim:0" } },
        ChoiceCase { "SeveralWithoutChoiceInAPipe", simunit::DeviceSet::two, {}, false, statusAmbiguous, {} },
        ChoiceCase {
            "SeveralWithoutChoiceOnATerminalTakesTheFirst", simunit::DeviceSet::two, {}, true, statusOk, { "sim:0" } },
        ChoiceCase { "UnknownSerial", simunit::DeviceSet::two, { "--serial", "SIM-9" }, false, statusNoUnit, {} },
        ChoiceCase { "UnknownPath", simunit::DeviceSet::one, { "--path", "sim:1" }, false, statusNoUnit, {} },
        ChoiceCase { "PathOfAnotherProduct",
                     simunit::DeviceSet::otherProductFirst,
                     { "--path", "sim:other" },
                     false,
                     statusNoUnit,
                     {} }),
    testsupport::CaseName());

// ---- Waiting for a unit ----

TEST_F (CliTest, WithoutAUnitGivesUpAfterTheWait)
{
    simunit::unit().configure (unitWith (simunit::DeviceSet::none));
    const CliRun run = runCli ({ "program", "main", "--wait", "1" });
    EXPECT_EQ (run.status, statusNoUnit);
    EXPECT_TRUE (run.out.empty()) << run.out;
    EXPECT_NE (run.err.find ("No unit found"), std::string::npos) << run.err;
    // The lower bound leaves 50 ms for differences between clocks, and the upper one leaves room
    // for a slow machine while still showing that the wait ends.
    EXPECT_GE (run.elapsedMs, 950.0);
    EXPECT_LE (run.elapsedMs, 4000.0);
    EXPECT_EQ (simunit::unit().snapshot().writtenReports.size(), 0u);
}

TEST_F (CliTest, WithoutWaitGivesUpAtOnce)
{
    simunit::unit().configure (unitWith (simunit::DeviceSet::none));
    const CliRun run = runCli ({ "version" });
    EXPECT_EQ (run.status, statusNoUnit);
    // Well under the 1 s wait of the test above, so a wait that is on by default would be noticed.
    EXPECT_LE (run.elapsedMs, 800.0);
}

// Without a unit each command says what to try next; an option it suggests must be one the
// command's own synopsis offers.
TEST_F (CliTest, WithoutAUnitSuggestsOnlyOptionsTheCommandTakes)
{
    simunit::unit().configure (unitWith (simunit::DeviceSet::none));
    // The first element of each list is the command, which is used again below to ask for that
    // command's own help.
    for (const std::vector<std::string>& args :
         { std::vector<std::string> { "list" }, { "version" }, { "program", "main" }, { "program", "main", "--all" } })
    {
        const CliRun run = runCli (args);
        EXPECT_EQ (run.status, statusNoUnit) << args.front();
        // The first line of the command's help is taken as its synopsis, so the help has to keep
        // it there.
        const std::string synopsis = linesOf (runCli ({ args.front(), "--help" }).out).front();
        const std::size_t found = run.err.find ("No unit found");
        ASSERT_NE (found, std::string::npos) << run.err;
        // Cut down to the line that starts with "No unit found", so that options named elsewhere
        // on stderr do not count. A missing line end gives a huge length, which substr limits to
        // the rest of the text.
        const std::string message = run.err.substr (found, run.err.find ('\n', found) - found);
        // The hint follows the statement after a semicolon. Without this check a message that
        // suggests nothing would pass, because the loop below would have nothing to look at.
        EXPECT_NE (message.find ("; "), std::string::npos) << "no hint in: " << message;
        // Goes from one "--" to the next, moving on by 2 so that the same dashes are not found
        // again.
        for (std::size_t at = message.find ("--"); at != std::string::npos; at = message.find ("--", at + 2))
        {
            // An option ends at the next space, or at the end of the message. Punctuation straight
            // after it would become part of the name and make the search below fail.
            const std::string option = message.substr (at, message.find (' ', at) - at);
            // The bracket ties the match to an optional argument in the synopsis, so the option's
            // name turning up in other words does not count.
            EXPECT_NE (synopsis.find ("[" + option), std::string::npos)
                << option << " suggested by: " << message << "\nnot in: " << synopsis;
        }
    }
}

TEST_F (CliTest, WaitFindsAUnitPluggedInLater)
{
    simunit::unit().configure (unitWith (simunit::DeviceSet::none));
    helper = std::thread ([] {
        std::this_thread::sleep_for (std::chrono::milliseconds (500));
        // Takes the second entry, sim:1, so that the opened path proves the tool used the unit
        // that was plugged in late.
        simunit::unit().attach (simunit::devicesFor (simunit::DeviceSet::two)[1]);
    });

    const CliRun run = runCli ({ "version", "--wait", "10" });
    EXPECT_EQ (run.status, statusOk) << run.err;
    EXPECT_EQ (run.out, "Bootloader Firmware Version: 1.5\n");
    // The helper's 500 ms begin before the clock of the run does, so the run may measure a little
    // less.
    EXPECT_GE (run.elapsedMs, 450.0);
    EXPECT_LE (run.elapsedMs, 6000.0);
    EXPECT_EQ (simunit::unit().snapshot().openedPaths, std::vector<std::string> { "sim:1" });
}

// ---- Programming ----

struct ImageCase
{
    // Also becomes part of a file name in the test below, so it must hold no character a file name
    // cannot take.
    const char* name;
    const char* image;
    // The main and front images have their own wording, unlike an image given as a file, whose
    // line carries the file's name.
    const char* loadedLine;
    // The file the tool is expected to send, read by the test itself and compared with what the
    // unit received.
    const char* path;
};

void PrintTo (const ImageCase& row, std::ostream* os)
{
    *os << row.name;
}

const ImageCase mainImage { "Main", "main", "Main hex file loaded successfully", MAIN_IMAGE_PATH };
const ImageCase frontImage { "Front", "front", "Front hex file loaded successfully", FRONT_IMAGE_PATH };

class CliProgramsAnImage : public CliTest,
                           public ::testing::WithParamInterface<ImageCase>
{};

// Checks both ends of a run: the lines on stdout, and the records that arrived in the unit against
// the image file.
TEST_P (CliProgramsAnImage, PrintsTheWindowsLinesAndTheUnitGetsTheImage)
{
    simunit::unit().configure (unitWith (simunit::DeviceSet::one));
    const CliRun run = runCli ({ "program", GetParam().image });
    ASSERT_EQ (run.status, statusOk) << run.out << run.err;

    const auto lines = linesOf (run.out);
    // Five fixed lines, at least one line of progress and the completion line; the ranges below
    // depend on it.
    ASSERT_GE (lines.size(), 7u) << run.out;
    EXPECT_EQ (std::vector<std::string> (lines.begin(), lines.begin() + 5),
               (std::vector<std::string> { "Device connected", "Bootloader Firmware Version: 1.5",
                                           GetParam().loadedLine, "Programming...", "Flash Erased" }));
    EXPECT_EQ (lines.back(), completed);
    int lastPercent = 0;
    // Starts after the five fixed lines and stops before the completion line, so what lies between
    // must be progress and nothing else.
    for (std::size_t i = 5; i + 1 < lines.size(); ++i)
    {
        ASSERT_EQ (lines[i].rfind ("Programming progress: ", 0), 0u) << lines[i];
        // 22 is the length of "Programming progress: ", and stoi stops at the percent sign:
        // "Programming progress: 30%" gives 30.
        const int percent = std::stoi (lines[i].substr (22));
        // Strictly greater, starting from 0: no step may be printed twice, and 0% is not printed
        // at all.
        EXPECT_GT (percent, lastPercent) << lines[i];
        EXPECT_EQ (percent % 10, 0) << lines[i];
        lastPercent = percent;
    }
    EXPECT_EQ (run.out.find ('\r'), std::string::npos) << "no progress bar into a pipe";

    const simunit::Snapshot seen = simunit::unit().snapshot();
    EXPECT_TRUE (seen.target.endOfFileReceived);
    EXPECT_EQ (seen.target.eraseRequests, 1);
    EXPECT_EQ (seen.target.recordChecksumErrors, 0);
    EXPECT_EQ (seen.openDevices, 0);
    const std::string received = ::testing::TempDir() + "cli_run_" + GetParam().name + ".hex";
    // Writes what the unit received as a hex file, so it can be compared with the image text for
    // text.
    ASSERT_TRUE (simunit::unit().writeHexFile (received));
    // A plain comparison inside EXPECT_TRUE, because EXPECT_EQ would print both files in full when
    // they differ.
    EXPECT_TRUE (fileText (received) == fileText (GetParam().path))
        << "the unit's records differ from " << GetParam().path;
    std::remove (received.c_str());
}

INSTANTIATE_TEST_SUITE_P (Images, CliProgramsAnImage, ::testing::Values (mainImage, frontImage),
                          testsupport::CaseName());

// With the second argument of runCli set, the output holds control sequences as well as lines. The
// test first looks for the bar itself, then removes it and checks what a reader is left with.
TEST_F (CliTest, OnATerminalDrawsAProgressBarUpToEveryLineOfTheImage)
{
    simunit::unit().configure (unitWith (simunit::DeviceSet::one));
    const CliRun run = runCli ({ "program", "front" }, true);
    ASSERT_EQ (run.status, statusOk) << run.err;

    // Lines of the image file, independent of the tool's own count.
    const std::string total = std::to_string (lineCount (fileText (FRONT_IMAGE_PATH)));
    // The full bar must name all lines of the file on both sides of the slash, so the end of the
    // run is shown as complete.
    EXPECT_NE (run.out.find ("\r[########################################] 100% (" + total + "/" + total + ")"),
               std::string::npos);
    std::size_t redraws = 0;
    // Each drawing of the bar starts with a carriage return and the opening bracket, so counting
    // that pair counts the redraws.
    for (std::size_t at = run.out.find ("\r["); at != std::string::npos; at = run.out.find ("\r[", at + 1))
        ++redraws;
    EXPECT_GE (redraws, 10u) << "the bar follows the run";

    // With the bar wiped out, the same lines as in a pipe remain, the completion line last.
    std::string plain;
    for (const std::string& line : linesOf (run.out))
    {
        // ESC [ K erases to the end of the line, so what follows the last one is what stays
        // visible. The 3 below is the length of that sequence.
        const auto wiped = line.rfind ("\x1b[K");
        plain += (wiped == std::string::npos ? line : line.substr (wiped + 3)) + "\n";
    }
    const auto lines = linesOf (plain);
    ASSERT_GE (lines.size(), 2u);
    // After the completion line comes just the wipe, which leaves an empty last line; the
    // completion line is therefore the one before it.
    EXPECT_EQ (lines[lines.size() - 2], completed);
    EXPECT_EQ (lines.back(), "") << "the bar is wiped at the end";
}

// ---- Failures of a run ----

struct FailureCase
{
    const char* name;
    std::vector<std::string> args;
    // The code of the request the unit leaves unanswered: 1 for the version, 3 for programming.
    std::uint8_t silentCode;
    int status;
    // Searched for anywhere in stdout and stderr together; its position is not checked.
    const char* lastLine;
};

void PrintTo (const FailureCase& row, std::ostream* os)
{
    *os << row.name;
}

class CliRunFails : public CliTest,
                    public ::testing::WithParamInterface<FailureCase>
{};

// The unit goes silent at one chosen request. Besides the status, the test demands that the
// completion line is missing and that the unit is closed again.
TEST_P (CliRunFails, EndsWithItsOwnStatus)
{
    simunit::Config config = unitWith (simunit::DeviceSet::one);
    config.silentCodes = { GetParam().silentCode };
    simunit::unit().configure (config);

    const CliRun run = runCli (GetParam().args);
    EXPECT_EQ (run.status, GetParam().status) << run.out << run.err;
    EXPECT_EQ (run.out.find (completed), std::string::npos);
    const std::string all = run.out + run.err;
    EXPECT_NE (all.find (GetParam().lastLine), std::string::npos) << all;
    EXPECT_EQ (simunit::unit().snapshot().openDevices, 0);
}

// Code 1 stops `program` before anything is changed in the unit. With code 3 the version and the
// erase are still answered, and the run fails at the first program request.
INSTANTIATE_TEST_SUITE_P (
    Faults, CliRunFails,
    ::testing::Values (
        FailureCase { "VersionUnanswered", { "version" }, 1, statusNoResponse, "There was no response from device" },
        FailureCase { "VersionUnansweredBeforeProgramming",
                      { "program", "main" },
                      1,
                      statusNoResponse,
                      "There was no response from device" },
        FailureCase { "ProgrammingUnanswered",
                      { "program", "front" },
                      3,
                      statusNoResponse,
                      "There was no response from device" }),
    testsupport::CaseName());

// A unit that answers every request with a code the tool does not know: nothing is outstanding and
// nothing moves, so the tool gives up after its stall bound instead of waiting for ever.
struct StallCase
{
    const char* name;
    std::vector<std::string> args;
};

void PrintTo (const StallCase& row, std::ostream* os)
{
    *os << row.name;
}

class CliStall : public CliTest,
                 public ::testing::WithParamInterface<StallCase>
{};

// The unit does answer here, so the message must speak of a stall and name the code, and must not
// claim that the device was silent.
TEST_P (CliStall, UnknownAnswerCodesEndWithTheNoResponseStatusAfterTheStallBound)
{
    simunit::Config config = unitWith (simunit::DeviceSet::one);
    // 0x7E is 126 in decimal, the number the message below has to give.
    config.answerCodeOverride = 0x7E;
    simunit::unit().configure (config);

    const CliRun run = runCli (GetParam().args);
    EXPECT_EQ (run.status, statusNoResponse) << run.out << run.err;
    EXPECT_NE (run.err.find ("No progress for 10 s; the unit last sent an answer with the unknown code 126"),
               std::string::npos)
        << run.err;
    EXPECT_EQ (run.err.find ("There was no response from device"), std::string::npos) << "the stall is no silent unit";
    // The bound counts from the last answer, which comes at once after connecting; the session keeps
    // time in whole milliseconds, so it may end up to one sooner than the clock here says.
    EXPECT_GE (run.elapsedMs, 10000.0 - 1.0);
    // Leaves 4 s above the bound for connecting and for a slow machine.
    EXPECT_LT (run.elapsedMs, 14000.0);
    EXPECT_EQ (simunit::unit().snapshot().openDevices, 0);
}

INSTANTIATE_TEST_SUITE_P (Stalls, CliStall,
                          ::testing::Values (StallCase { "Version", { "version" } },
                                             StallCase { "Program", { "program", "main" } }),
                          testsupport::CaseName());

// ---- --json ----

TEST_F (CliTest, JsonRunOfTheFrontImageIsEveryEventInOrderThenTheResult)
{
    simunit::unit().configure (unitWith (simunit::DeviceSet::two));
    // Picks the second of two units, so that the unit and serial checked in each object cannot be
    // right merely because the first one was taken.
    const CliRun run = runCli ({ "program", "front", "--serial", "SIM-1", "--json" });
    ASSERT_EQ (run.status, 0) << run.err;
    const auto objects = jsonLines (run.out);
    // 3120 records at two per answer make 1560 progress objects. With three before them and two
    // after them the run has 1565 lines.
    ASSERT_EQ (objects.size(), 3u + 1560u + 2u)
        << "connected, version, erased, a progress per answer, completed, result";

    const auto names = eventNames (objects);
    EXPECT_EQ (std::vector<std::string> (names.begin(), names.begin() + 3),
               (std::vector<std::string> { "connected", "version", "erased" }));
    EXPECT_EQ (names[names.size() - 2], "completed");
    EXPECT_EQ (names.back(), "result");
    EXPECT_EQ (static_cast<int> (objects[1]["major"]), 1);
    EXPECT_EQ (static_cast<int> (objects[1]["minor"]), 5);
    EXPECT_EQ (static_cast<int> (objects.back()["status"]), 0);

    juce::int64 previousTime = 0;
    int previousAcknowledged = 0;
    for (std::size_t i = 0; i < objects.size(); ++i)
    {
        const auto& object = objects[i];
        EXPECT_EQ (object["unit"].toString(), "sim:1") << i;
        EXPECT_EQ (object["serial"].toString(), "SIM-1") << i;
        const auto time = static_cast<juce::int64> (object["t"]);
        // Equal stamps are allowed, since several events can fall within the same tick.
        EXPECT_GE (time, previousTime) << "time stamps run backwards at line " << i;
        previousTime = time;
        if (names[i] == "progress")
        {
            // Each answer acknowledges one request of two records, so the count rises 2, 4, 6 and
            // so on. A lost, repeated or swapped event breaks the chain at its index.
            EXPECT_EQ (static_cast<int> (object["acknowledged"]), previousAcknowledged + 2) << i;
            EXPECT_EQ (static_cast<int> (object["total"]), 3120) << i;
            previousAcknowledged = static_cast<int> (object["acknowledged"]);
        }
    }
    // The chain has to end at the total; without this a run that stopped short would pass the
    // loop.
    EXPECT_EQ (previousAcknowledged, 3120);
}

TEST_F (CliTest, JsonFailureEndsWithTheResultCarryingItsStatus)
{
    simunit::Config config = unitWith (simunit::DeviceSet::one);
    config.silentCodes = { 1 };
    simunit::unit().configure (config);
    const CliRun run = runCli ({ "version", "--json" });
    EXPECT_EQ (run.status, statusNoResponse);
    const auto objects = jsonLines (run.out);
    // The connection succeeds before the version request goes unanswered, so its event still comes
    // first.
    EXPECT_EQ (eventNames (objects), (std::vector<std::string> { "connected", "no_response", "result" }));
    ASSERT_FALSE (objects.empty());
    EXPECT_EQ (objects[1]["request"].toString(), "version");
    EXPECT_EQ (static_cast<int> (objects.back()["status"]), statusNoResponse);
    EXPECT_NE (run.err.find ("There was no response from device"), std::string::npos) << "the message stays on stderr";
}

TEST_F (CliTest, JsonListIsOneObjectPerUnitThenTheResult)
{
    simunit::unit().configure (unitWith (simunit::DeviceSet::two));
    const CliRun run = runCli ({ "list", "--json" });
    EXPECT_EQ (run.status, 0);
    const auto objects = jsonLines (run.out);
    // Two units and the result; the checks below index all three.
    ASSERT_EQ (objects.size(), 3u);
    EXPECT_EQ (objects[0]["unit"].toString(), "sim:0");
    EXPECT_EQ (objects[1]["serial"].toString(), "SIM-1");
    EXPECT_EQ (objects[1]["product"].toString(), "Simulated boot loader");
    EXPECT_EQ (objects[2]["event"].toString(), "result");
    EXPECT_EQ (static_cast<int> (objects[2]["status"]), 0);
}

// Drives UnitDriver directly so that text which is no hex file can be handed to the session
// without going through an image file. The order matters: connect, wait for the version, load,
// program.
TEST_F (CliTest, AnImageThatIsNoHexEndsWithTheInvalidImageStatus)
{
    simunit::unit().configure (unitWith (simunit::DeviceSet::one));
    std::ostringstream out, err;
    Console console (out, err, false);
    // An array and not a pointer, so that sizeof gives the length of the text; the 1 taken off
    // below is the terminating zero.
    static const char notHex[] = "this is no record\r\n";
    int status = -1;
    {
        UnitDriver driver (DeviceSelector {}, "sim:0", console, nullptr, true);
        ASSERT_TRUE (driver.connect().ok());
        std::string version;
        ASSERT_TRUE (driver.awaitVersion (version).ok());
        // Loading succeeds even for this text. The fault comes to light when programLoaded reads
        // the records, which is why the status is taken there.
        ASSERT_TRUE (driver.getSession().loadText (notHex, sizeof (notHex) - 1, "loaded"));
        status = toStatus (driver.programLoaded().code());
    }
    EXPECT_EQ (status, statusInvalidImage);
    EXPECT_EQ (linesOf (out.str()).back(), "Not a valid hex file.") << out.str();
    // The text is refused before any record of it is sent.
    EXPECT_EQ (simunit::unit().snapshot().target.programRequests, 0);
}

// ---- Ctrl-C ----

TEST_F (CliTest, InterruptDuringProgrammingClosesTheUnitAndStopsTheRequests)
{
    simunit::Config config = unitWith (simunit::DeviceSet::one);
    // Slows each answer so that the run is still under way when the helper sees the twentieth
    // request.
    config.answerDelayMs = 5;
    simunit::unit().configure (config);
    helper = std::thread ([] {
        if (simunit::unit().waitFor ([] (const simunit::Snapshot& s) { return s.target.programRequests >= 20; }, 20000))
            InterruptFlag::raise();
    });

    const CliRun run = runCli ({ "program", "main" });
    EXPECT_EQ (run.status, statusInterrupted) << run.out << run.err;
    EXPECT_EQ (run.out.find (completed), std::string::npos);
    EXPECT_NE (run.err.find ("Interrupted"), std::string::npos) << run.err;

    simunit::Snapshot seen = simunit::unit().snapshot();
    EXPECT_EQ (seen.openDevices, 0) << "the unit is closed when the tool returns";
    EXPECT_EQ (seen.closes, 1);
    // The end record must not have arrived, which shows that the run was cut off and did not just
    // finish as the interrupt came.
    EXPECT_FALSE (seen.target.endOfFileReceived);
    const std::size_t requests = seen.requests.size();
    // Gives a thread that was still sending the time to show itself; the number of requests has to
    // stand still meanwhile.
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    EXPECT_EQ (simunit::unit().snapshot().requests.size(), requests) << "requests after the interrupt";
}

TEST_F (CliTest, InterruptWhileWaitingForAUnit)
{
    simunit::unit().configure (unitWith (simunit::DeviceSet::none));
    helper = std::thread ([] {
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        InterruptFlag::raise();
    });
    const CliRun run = runCli ({ "version", "--wait", "30" });
    EXPECT_EQ (run.status, statusInterrupted);
    // Far below the 30 s asked for, so the interrupt has to break the wait itself.
    EXPECT_LE (run.elapsedMs, 5000.0);
}

// ---- A row of units ----

TEST_F (CliTest, LoopProgramsEachUnitThatReplacesTheLast)
{
    // The same entry is plugged in again and again, with the same path and serial number. The tool
    // must therefore recognise a new unit by the old one having gone, not by a different serial.
    const simunit::DeviceEntry unitEntry = simunit::devicesFor (simunit::DeviceSet::one)[0];
    simunit::unit().configure (unitWith (simunit::DeviceSet::one));
    constexpr int units = 3;
    // Set by the helper and read after the join. It tells a helper that gave up from a tool that
    // miscounted.
    std::atomic<bool> helperOk { true };
    helper = std::thread ([&] {
        // Plays the operator. After the first and second close it pulls the unit and plugs in the
        // next; after the third it pulls the unit and leaves the place empty.
        for (int done = 1; done <= units; ++done)
        {
            // The tool closes a unit when it is done with it; then the operator swaps it.
            if (! simunit::unit().waitFor ([done] (const simunit::Snapshot& s) { return s.closes >= done; }, 30000))
            {
                // Leaving the loop still reaches the raise below, so the tool is stopped and the
                // test fails instead of hanging.
                helperOk = false;
                break;
            }
            // The finished unit stays attached for a while, which gives the tool the chance to
            // program it a second time by mistake; the number of opens at the end would show it.
            std::this_thread::sleep_for (std::chrono::milliseconds (300));
            simunit::unit().detach (unitEntry.path);
            // The place has to stay empty long enough for the tool to notice, or the swap would
            // look as if nothing had happened.
            std::this_thread::sleep_for (std::chrono::milliseconds (300));
            if (done < units)
                simunit::unit().attach (unitEntry);
        }
        // Comes while the tool waits for a fourth unit. Ending the loop between units is the
        // normal way out and gives statusOk, unlike an interrupt in the middle of an image.
        InterruptFlag::raise();
    });

    // Each unit of the loop is recorded as it is done, not only the last.
    const std::string record = ::testing::TempDir() + "cli_loop_record_" + std::to_string (::getpid()) + ".jsonl";
    // Lines left from an earlier run must not be counted with the three expected here.
    std::remove (record.c_str());
    const CliRun run = runCli ({ "program", "front", "--loop", "--record", record });
    // The thread uses this function's variables by reference, so it has to end before they are
    // read or go out of scope.
    helper.join();
    EXPECT_TRUE (helperOk);
    EXPECT_EQ (run.status, statusOk) << run.out << run.err;
    const std::vector<std::string> recorded = linesOf (testsupport::fileText (record));
    std::remove (record.c_str());
    // One line for each unit, written as that unit is finished.
    ASSERT_EQ (recorded.size(), static_cast<std::size_t> (units));
    for (const std::string& line : recorded)
        EXPECT_NE (line.find (R"("serial": "SIM-0", "status": 0, "reason": "completed")"), std::string::npos) << line;

    std::vector<std::string> endings;
    for (const std::string& line : linesOf (run.out))
        if (line == completed)
            endings.push_back (line);
    // The round brackets matter: they build a vector of three copies of the completion line, where
    // braces could be read as a list of elements.
    EXPECT_EQ (endings, (std::vector<std::string> (units, completed)));
    std::vector<std::string> messages;
    // Picks out the messages about the row of units; other lines on stderr, such as the one naming
    // the unit chosen, are passed over.
    for (const std::string& line : linesOf (run.err))
        if (line.rfind ("Unit ", 0) == 0 || line.rfind ("Stopped", 0) == 0)
            messages.push_back (line);
    const std::string next = " programmed: sim:0 SIM-0; waiting for the next unit";
    EXPECT_EQ (messages, (std::vector<std::string> { "Unit 1" + next, "Unit 2" + next, "Unit 3" + next,
                                                     "Stopped after 3 units" }))
        << "the tool's own messages go to stderr";

    const simunit::Snapshot seen = simunit::unit().snapshot();
    EXPECT_EQ (seen.opens, units) << "a unit still attached must not be programmed again";
    EXPECT_EQ (seen.target.eraseRequests, units);
    EXPECT_EQ (seen.openDevices, 0);
}

// ---- The program itself: a process without a display, ended by a real SIGINT ----

TEST_F (CliTest, TheProgramRunsWithoutADisplayAndGivesTheSameLines)
{
    // Run first within this process to get the lines that the separate process is compared with.
    // Calling the lambda on the spot lets the result be const.
    const CliRun inProcess = [] {
        simunit::unit().configure (unitWith (simunit::DeviceSet::one));
        return runCli ({ "program", "front" });
    }();
    // The child has its own simulated unit, which does not see the configuration made above; its
    // settings come through the environment. An empty list leaves the defaults, which must match
    // one attached unit.
    const ProcessRun run = runProgram ({ "program", "front" }, {});
    EXPECT_EQ (run.status, statusOk) << run.err;
    EXPECT_EQ (run.out, inProcess.out) << "a pipe gets the plain lines, as in-process";

    // The child writes into a pipe, so two units without a choice are refused, as in the
    // in-process table.
    const ProcessRun several = runProgram ({ "version" }, { "SIMUNIT_DEVICES=two" });
    EXPECT_EQ (several.status, statusAmbiguous) << several.err;
    const ProcessRun chosen =
        runProgram ({ "version", "--serial", "SIM-1" }, { "SIMUNIT_DEVICES=two", "SIMUNIT_VERSION=3.4" });
    EXPECT_EQ (chosen.status, statusOk) << chosen.err;
    EXPECT_EQ (chosen.out, "Bootloader Firmware Version: 3.4\n");
}

TEST_F (CliTest, TheProgramClosesTheUnitOnSigint)
{
    // The child keeps the first file up to date during the run, and the test polls it to time the
    // signal. The second holds the summary read after the child has ended.
    const std::string progress = ::testing::TempDir() + "cli_sigint_progress_" + std::to_string (::getpid());
    const std::string report = ::testing::TempDir() + "cli_sigint_report_" + std::to_string (::getpid());
    // A report left from an earlier run could otherwise be read as the result of this one.
    std::remove (report.c_str());
    const ProcessRun run = runProgram (
        { "program", "main" }, { "SIMUNIT_DELAY_MS=5", "SIMUNIT_PROGRESS=" + progress, "SIMUNIT_REPORT=" + report },
        [&] (pid_t child) {
            // Interrupted well inside the image.
            const double deadline = nowMs() + 20000;
            // Waits for 40 records, which is 20 requests. atoi gives 0 for text without a number,
            // so the loop goes on while there is nothing to read yet. The signal is sent after the
            // deadline too, so the child does not run on.
            while (nowMs() < deadline && std::atoi (summaryValue (fileText (progress), "records").c_str()) < 40)
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            ::kill (child, SIGINT);
        });
    EXPECT_EQ (run.status, statusInterrupted) << run.out << run.err;
    EXPECT_NE (run.err.find ("Interrupted"), std::string::npos) << run.err;
    EXPECT_EQ (run.out.find (completed), std::string::npos);
    EXPECT_NE (run.out.find ("Flash Erased"), std::string::npos) << "interrupted before the run began: " << run.out;

    const std::string summary = fileText (report);
    // The final count can be above 40, because the child goes on sending between the last poll and
    // the signal.
    EXPECT_GE (std::atoi (summaryValue (summary, "records").c_str()), 40) << summary;
    // The summary is text, so the values are compared as strings. One close and no open device
    // show that the signal led to an orderly end and did not kill the process.
    EXPECT_EQ (summaryValue (summary, "closes"), "1") << summary;
    EXPECT_EQ (summaryValue (summary, "device_open"), "0") << summary;
    EXPECT_EQ (summaryValue (summary, "eof_received"), "0") << summary;
    std::remove (progress.c_str());
    std::remove (report.c_str());
}

// ---- The simulated unit's plugging, which the tests above rely on ----

TEST_F (CliTest, SimulatedUnitAttachAndDetachKeepWhatWasSeen)
{
    simunit::unit().configure (unitWith (simunit::DeviceSet::one));
    // A null serial number takes the first device with these ids, which is sim:0 here.
    hid_device* const first = hid_open (0x04D8, 0x003C, nullptr);
    ASSERT_NE (first, nullptr);
    // Any report will do: only its arrival is counted here.
    const unsigned char report[] { 0x00, 0x55, 0x55 };
    // hid_write returns the number of bytes written, counting the report number in the first byte,
    // so 3 is expected.
    EXPECT_EQ (hid_write (first, report, sizeof report), static_cast<int> (sizeof report));

    // Pulled while the handle is still open, the state a tool is in when the cable comes out
    // during a run.
    simunit::unit().detach ("sim:0");
    EXPECT_EQ (hid_enumerate (0x04D8, 0x003C), nullptr) << "a pulled unit is not listed";
    EXPECT_EQ (hid_write (first, report, sizeof report), -1) << "its handle fails";
    // The handle has to be closed although the device is gone; unplugging does not release it.
    hid_close (first);

    // Attached in the reverse order, sim:1 before sim:0, so that the listing below shows the order
    // does not come from the plugging.
    simunit::unit().attach (simunit::devicesFor (simunit::DeviceSet::two)[1]);
    simunit::unit().attach (simunit::devicesFor (simunit::DeviceSet::one)[0]);
    std::vector<std::string> listed;
    hid_device_info* const all = hid_enumerate (0x04D8, 0x003C);
    for (const hid_device_info* info = all; info != nullptr; info = info->next)
        listed.push_back (info->path);
    // The caller owns the list from hid_enumerate. The paths were copied into strings above, so it
    // can be released before they are compared.
    hid_free_enumeration (all);
    EXPECT_EQ (listed, (std::vector<std::string> { "sim:0", "sim:1" })) << "a unit plugged back keeps its place";

    const simunit::Snapshot seen = simunit::unit().snapshot();
    // The first write is counted and the one to the pulled unit is not, while neither detach nor
    // attach clears the count.
    EXPECT_EQ (seen.writtenReports.size(), 1u) << "plugging keeps what was seen";
    EXPECT_EQ (seen.opens, 1);
    // This test calls the HID library directly, so it also has to end it, leaving it stopped for
    // the next one.
    hid_exit();
}

} // namespace
