// The command line beside the window, in the window's test binary with its message loop: a run from
// the panel and a run of the tool send the unit the same reports, and both carry the project's version.
#include "support/CaseName.h"
#include "support/CliRun.h"
#include "support/LogRecorder.h"
#include "support/MessageLoopWait.h"
#include "support/PanelDriver.h"
#include "support/ProjectVersion.h"
#include "app/BootloaderApplication.h"
#include "tools/simunit/SimulatedUnit.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>

#ifndef BOOTLOADER_SOURCE_DIR
 #error "BOOTLOADER_SOURCE_DIR must name the source tree, for CMakeLists.txt"
#endif

namespace
{
using namespace testsupport;

struct ImageCase
{
    const char* name;
    const char* image;
};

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
    config.frameTiming = true;

    simunit::unit().configure (config);
    double panelMs = 0;
    {
        PanelDriver driver;
        ASSERT_TRUE (driver.click ("Connect"));
        const double start = driver.lastClickAt;
        ASSERT_TRUE (driver.waitForLastLine ("Bootloader Firmware Version: 1.5", 5000));
        ASSERT_TRUE (driver.click ("Load file"));
        ASSERT_TRUE (driver.click (GetParam().image == std::string ("main") ? "Main firmware" : "Front firmware"));
        ASSERT_TRUE (driver.click ("Program"));
        LogRecorder transcript (driver.log());
        const auto completionSeen = [&] {
            transcript.poll();
            return transcript.contains (juce::String (completed));
        };
        ASSERT_TRUE (waitUntil (completionSeen, 60000, coarseSliceMs));
        panelMs = nowMs() - start;
        ASSERT_TRUE (driver.click ("Disconnect"));
    }
    const auto windowReports = writtenBytes();

    simunit::unit().configure (config);
    const CliRun run = runCli ({ "program", GetParam().image });
    ASSERT_EQ (run.status, statusOk) << run.err;
    const auto cliReports = writtenBytes();

    ASSERT_GT (windowReports.size(), 10u);
    EXPECT_EQ (cliReports.size(), windowReports.size());
    EXPECT_TRUE (cliReports == windowReports) << "the tool's reports differ from the window's";

    std::cout << "[ timing   ] " << GetParam().name << " image, frame timing: command line " << run.elapsedMs
              << " ms, window " << panelMs << " ms (connect to completion line)\n";
    RecordProperty ("cli_ms", static_cast<int> (run.elapsedMs));
    RecordProperty ("window_ms", static_cast<int> (panelMs));
}

INSTANTIATE_TEST_SUITE_P (Images, CliMatchesTheWindow,
                          ::testing::Values (ImageCase { "Main", "main" }, ImageCase { "Front", "front" }),
                          testsupport::CaseName());

TEST (WindowVersion, IsTheProjectsVersion)
{
    const std::string version = projectVersion (BOOTLOADER_SOURCE_DIR);
    ASSERT_FALSE (version.empty()) << "no project(bootloader VERSION ...) in CMakeLists.txt";
    bootloaderApplication application;
    EXPECT_EQ (application.getApplicationVersion().toStdString(), version);
}

} // namespace
