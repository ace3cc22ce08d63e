// The command line beside the window, in the window's test binary with its message loop: a whole run
// from the panel's buttons (its transcript, its controls, the image the unit received), a run of the
// tool that sends the unit the same reports, and the project's version in both.
#include "support/CaseName.h"
#include "support/CliRun.h"
#include "support/LogLines.h"
#include "support/LogRecorder.h"
#include "support/MessageLoopWait.h"
#include "support/PanelDriver.h"
#include "support/ProjectVersion.h"
#include "support/Strings.h"
#include "support/TextFiles.h"
#include "support/UnitSetup.h"
#include "app/BootloaderApplication.h"
#include "tools/simunit/SimulatedUnit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

#ifndef BOOTLOADER_SOURCE_DIR
 #error "BOOTLOADER_SOURCE_DIR must name the source tree, for CMakeLists.txt"
#endif
#ifndef MAIN_IMAGE_PATH
 #error "MAIN_IMAGE_PATH must name the main image's Intel HEX file"
#endif
#ifndef FRONT_IMAGE_PATH
 #error "FRONT_IMAGE_PATH must name the front image's Intel HEX file"
#endif

namespace
{
using namespace testsupport;

// One row per image: the word the tool takes for it, the panel button that loads it, the line the
// panel then logs, and the hex file that the received records must equal.
struct ImageCase
{
    const char* name;
    // Used twice: as the argument after "program" on the command line, and in the temporary file's
    // name, where "main" gives panel_run_main_<pid>.hex.
    const char* image;
    const char* button;
    const char* loadedLine;
    const char* file;
};

// GoogleTest finds this through the argument's namespace, so it must stay beside ImageCase;
// without it a failing row would be printed as raw bytes.
void PrintTo (const ImageCase& row, std::ostream* os)
{
    *os << row.name;
}

class CliMatchesTheWindow : public CliTest,
                            public ::testing::WithParamInterface<ImageCase>
{};

TEST_P (CliMatchesTheWindow, SendsTheSameReportsAsARunFromThePanel)
{
    simunit::Config config = unitWith (simunit::DeviceSet::one);
    // Set in the one config that both runs use, so the two times printed at the end are measured
    // under the same conditions.
    config.frameTiming = true;

    simunit::unit().configure (config);
    double panelMs = 0;
    {
        // The inner block ends the panel's life before the tool runs. The recorder is built on the
        // driver's log, so it is declared second and destroyed first.
        PanelDriver driver;
        LogRecorder transcript (driver.log());
        ASSERT_TRUE (driver.click ("Connect"));
        // Read before the next click replaces it, so the measured time includes the connection and
        // the version answer.
        const double start = driver.lastClickAt;
        ASSERT_TRUE (driver.waitForLastLine (versionLine, 5000)) << ::testing::PrintToString (driver.lines());
        ASSERT_EQ (driver.lines(), linesOf ({ deviceConnected, versionLine }));
        ASSERT_TRUE (driver.click ("Load file"));
        ASSERT_TRUE (driver.click (GetParam().button));
        ASSERT_TRUE (driver.click ("Program"));
        EXPECT_EQ (driver.rowAfterLastClick, imageChosen) << "\"Program\" stays clickable while it runs";

        // Each check polls first, so lines logged during the wait enter the transcript before the
        // completion line is looked for.
        const auto completionSeen = [&] {
            transcript.poll();
            return transcript.contains (completionLine);
        };
        ASSERT_TRUE (waitUntil (completionSeen, 60000, coarseSliceMs)) << transcript.joined();
        // Taken before the quiet wait below, which would otherwise add 300 ms to the window's
        // time.
        panelMs = nowMs() - start;
        // Nothing is sent after the image, and no line follows the completion line.
        const std::size_t requests = requestCount();
        waitFor (300, coarseSliceMs);
        transcript.poll();
        EXPECT_EQ (requestCount(), requests) << "requests after the end of the image";

        // Whole transcript: the progress lines that got through climb in tens up to 90 %, and the
        // completion line replaces the 100 % one.
        const juce::StringArray all = transcript.texts();
        // Seven is the five opening lines, at least one progress line and the completion line. It
        // is an assertion because the indexing below relies on that size.
        ASSERT_GE (all.size(), 7) << ::testing::PrintToString (all);
        EXPECT_EQ (juce::StringArray (all.begin(), 5),
                   linesOf ({ deviceConnected, versionLine, GetParam().loadedLine, programmingLine, flashErased }));
        EXPECT_EQ (all[all.size() - 2], progressPrefix + "90%");
        EXPECT_EQ (all[all.size() - 1], completionLine);
        int lastPercent = 0;
        // Index 5 is the first line after "flash erased"; the last line is left out because it
        // carries no percentage.
        for (int i = 5; i < all.size() - 1; ++i)
        {
            ASSERT_TRUE (all[i].startsWith (progressPrefix) && all[i].endsWith ("%")) << all[i];
            // The number is what follows the first ": ", and getIntValue stops at the percent
            // sign, so "40%" gives 40.
            const int percent = all[i].fromFirstOccurrenceOf (": ", false, false).getIntValue();
            EXPECT_EQ (percent % 10, 0) << all[i];
            // Strictly greater, starting from 0: a repeated step or a 0% line fails, while a
            // skipped one, such as 10, 30, 40, passes.
            EXPECT_GT (percent, lastPercent) << all[i];
            lastPercent = percent;
        }

        // The unit got the image, every record once and in file order.
        const simunit::Snapshot seen = simunit::unit().snapshot();
        EXPECT_TRUE (seen.target.endOfFileReceived);
        EXPECT_EQ (seen.target.recordChecksumErrors, 0);
        // The process id keeps test binaries running at the same time from overwriting each
        // other's file.
        const std::string received =
            ::testing::TempDir() + "panel_run_" + GetParam().image + "_" + std::to_string (::getpid()) + ".hex";
        ASSERT_TRUE (simunit::unit().writeHexFile (received));
        // Compared inside EXPECT_TRUE so that a mismatch does not print two whole hex files.
        EXPECT_TRUE (fileText (received) == fileText (GetParam().file))
            << "the unit's records differ from " << GetParam().file;
        std::remove (received.c_str());

        EXPECT_EQ (driver.controls(), imageChosen);
        ASSERT_TRUE (driver.click ("Disconnect"));
    }
    // Copied before the unit is configured again for the tool's run, which reads its own reports
    // through the same call.
    const auto windowReports = writtenBytes();

    simunit::unit().configure (config);
    const CliRun run = runCli ({ "program", GetParam().image });
    ASSERT_EQ (run.status, statusOk) << run.err;
    const auto cliReports = writtenBytes();

    // Two empty or nearly empty recordings would also be equal, so this keeps the comparison from
    // passing on nothing.
    ASSERT_GT (windowReports.size(), 10u);
    EXPECT_EQ (cliReports.size(), windowReports.size());
    EXPECT_TRUE (cliReports == windowReports) << "the tool's reports differ from the window's";

    std::cout << "[ timing   ] " << GetParam().name << " image, frame timing: command line " << run.elapsedMs
              << " ms, window " << panelMs << " ms (connect to completion line)\n";
    // Goes into GoogleTest's report as an integer; the cast drops the fraction of a millisecond.
    RecordProperty ("cli_ms", static_cast<int> (run.elapsedMs));
    RecordProperty ("window_ms", static_cast<int> (panelMs));
}

INSTANTIATE_TEST_SUITE_P (Images, CliMatchesTheWindow,
                          ::testing::Values (ImageCase { "Main", "main", "Main firmware",
                                                         "Main hex file loaded successfully", MAIN_IMAGE_PATH },
                                             ImageCase { "Front", "front", "Front firmware",
                                                         "Front hex file loaded successfully", FRONT_IMAGE_PATH }),
                          testsupport::CaseName());

TEST (WindowVersion, IsTheProjectsVersion)
{
    // Read from the source tree at run time, so the expected value is not written out a second
    // time here.
    const std::string version = projectVersion (BOOTLOADER_SOURCE_DIR);
    ASSERT_FALSE (version.empty()) << "no project(bootloader VERSION ...) in CMakeLists.txt";
    // Only constructed and asked for its version; the test does not start the application.
    bootloaderApplication application;
    EXPECT_EQ (application.getApplicationVersion().toStdString(), version);
}

} // namespace
