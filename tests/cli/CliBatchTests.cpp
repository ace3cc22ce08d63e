// `program --all`: the real program, with the simulated unit preloaded into it and into every child
// it starts, programs a row of units at once, one process each.
#include "support/CliRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace testsupport;

// A folder of its own for the files the units write, "{device}" standing for each unit.
class CliBatch : public CliTest
{
protected:
    void SetUp() override
    {
        CliTest::SetUp();
        static int tests = 0;
        folder = ::testing::TempDir() + "cli_batch_" + std::to_string (::getpid()) + "_" + std::to_string (++tests);
        std::system (("rm -rf '" + folder + "' && mkdir -p '" + folder + "'").c_str());
    }

    void TearDown() override
    {
        std::system (("rm -rf '" + folder + "'").c_str());
        CliTest::TearDown();
    }

    std::string received (int unit) const { return folder + "/sim-" + std::to_string (unit) + ".hex"; }
    std::string report (int unit) const { return folder + "/sim-" + std::to_string (unit) + ".txt"; }
    std::vector<std::string> files() const
    {
        return { "SIMUNIT_HEX_OUT=" + folder + "/{device}.hex", "SIMUNIT_REPORT=" + folder + "/{device}.txt" };
    }

    std::string folder;
};

std::vector<std::string> with (std::vector<std::string> settings, const std::vector<std::string>& more)
{
    settings.insert (settings.end(), more.begin(), more.end());
    return settings;
}

bool hasLine (const std::string& text, const std::string& line)
{
    for (const std::string& each : linesOf (text))
        if (each == line)
            return true;
    return false;
}

bool hasLineStarting (const std::string& text, const std::string& start)
{
    for (const std::string& each : linesOf (text))
        if (each.rfind (start, 0) == 0)
            return true;
    return false;
}

class CliBatchOfUnits : public CliBatch,
                        public ::testing::WithParamInterface<int>
{};

TEST_P (CliBatchOfUnits, EveryUnitReceivesTheWholeImage)
{
    const int units = GetParam();
    const ProcessRun run =
        runProgram ({ "program", "front", "--all" }, with (files(), { "SIMUNIT_DEVICES=" + std::to_string (units) }));
    EXPECT_EQ (run.status, statusOk) << run.out << run.err;
    for (int unit = 0; unit < units; ++unit)
    {
        const std::string label = "SIM-" + std::to_string (unit);
        EXPECT_TRUE (fileText (received (unit)) == fileText (FRONT_IMAGE_PATH))
            << label << " did not receive the front image";
        EXPECT_EQ (summaryValue (fileText (report (unit)), "device_open"), "0") << label;
        EXPECT_TRUE (hasLine (run.out, "[" + label + "] " + completed)) << run.out;
        EXPECT_TRUE (hasLineStarting (run.out, label + "\tprogrammed\t")) << run.out;
    }
    EXPECT_FALSE (hasLineStarting (run.out, "SIM-" + std::to_string (units) + "\t")) << "only the attached units";

    // The parent only lists the units: it leaves no file of its own beside theirs.
    std::vector<std::string> expected;
    for (int unit = 0; unit < units; ++unit)
        expected.insert (expected.end(),
                         { "sim-" + std::to_string (unit) + ".hex", "sim-" + std::to_string (unit) + ".txt" });
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator (folder))
        written.push_back (entry.path().filename().string());
    std::sort (written.begin(), written.end());
    EXPECT_EQ (written, expected);
}

INSTANTIATE_TEST_SUITE_P (Units, CliBatchOfUnits, ::testing::Values (2, 3),
                          [] (const ::testing::TestParamInfo<int>& info) {
                              return std::to_string (info.param) + "Units";
                          });

TEST_F (CliBatch, OneUnitFailingEndsWithItsStatusWhileTheOthersSucceed)
{
    const ProcessRun run =
        runProgram ({ "program", "front", "--all" },
                    with (files(), { "SIMUNIT_DEVICES=3", "SIMUNIT_SILENT=3", "SIMUNIT_SILENT_DEVICE=sim:1" }));
    EXPECT_EQ (run.status, statusNoResponse) << run.out << run.err;
    EXPECT_TRUE (hasLine (run.out + run.err, "[SIM-1] There was no response from device")) << run.out << run.err;
    EXPECT_TRUE (hasLineStarting (run.out, "SIM-0\tprogrammed\t")) << run.out;
    EXPECT_TRUE (hasLineStarting (run.out, "SIM-1\tfailed: no response from the unit (status 4)\t")) << run.out;
    EXPECT_TRUE (hasLineStarting (run.out, "SIM-2\tprogrammed\t")) << run.out;
    EXPECT_TRUE (fileText (received (0)) == fileText (FRONT_IMAGE_PATH));
    EXPECT_TRUE (fileText (received (2)) == fileText (FRONT_IMAGE_PATH));
    EXPECT_FALSE (hasLine (run.out, "[SIM-1] " + completed));
}

TEST_F (CliBatch, JsonGivesEveryUnitsEventsAndASummaryResult)
{
    const ProcessRun run =
        runProgram ({ "program", "front", "--all", "--json" }, with (files(), { "SIMUNIT_DEVICES=2" }));
    EXPECT_EQ (run.status, statusOk) << run.err;
    const auto objects = jsonLines (run.out);
    ASSERT_FALSE (objects.empty());
    int completions[2] = { 0, 0 };
    for (const auto& object : objects)
        if (object["event"].toString() == "completed")
            ++completions[object["serial"].toString() == "SIM-1" ? 1 : 0];
    EXPECT_EQ (completions[0], 1);
    EXPECT_EQ (completions[1], 1);

    const juce::var& last = objects.back();
    EXPECT_EQ (last["event"].toString(), "result");
    EXPECT_EQ (static_cast<int> (last["status"]), statusOk);
    const juce::Array<juce::var>* units = last["units"].getArray();
    ASSERT_NE (units, nullptr);
    ASSERT_EQ (units->size(), 2);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ ((*units)[i]["serial"].toString(), "SIM-" + juce::String (i));
        EXPECT_EQ (static_cast<int> ((*units)[i]["status"]), statusOk);
        EXPECT_EQ ((*units)[i]["reason"].toString(), "completed");
        EXPECT_GT (static_cast<double> ((*units)[i]["ms"]), 0.0) << "times are in milliseconds, as \"t\" is";
    }
    EXPECT_EQ (last["reason"].toString(), "completed");
}

// The children of `parent`, read from /proc.
std::vector<pid_t> childrenOf (pid_t parent)
{
    std::vector<pid_t> children;
    DIR* proc = ::opendir ("/proc");
    if (proc == nullptr)
        return children;
    while (const dirent* entry = ::readdir (proc))
    {
        const pid_t pid = std::atoi (entry->d_name);
        if (pid <= 0)
            continue;
        const std::string stat = fileText ("/proc/" + std::to_string (pid) + "/stat");
        const auto close = stat.rfind (')');
        if (close == std::string::npos)
            continue;
        int parentOf = 0;
        char state = 0;
        if (std::sscanf (stat.c_str() + close + 1, " %c %d", &state, &parentOf) == 2 && parentOf == parent)
            children.push_back (pid);
    }
    ::closedir (proc);
    return children;
}

TEST_F (CliBatch, CtrlCEndsEveryChildAndClosesEveryUnit)
{
    const std::string progress = folder + "/progress.txt";
    std::vector<pid_t> children;
    const ProcessRun run = runProgram (
        { "program", "main", "--all" },
        with (files(), { "SIMUNIT_DEVICES=3", "SIMUNIT_DELAY_MS=5", "SIMUNIT_PROGRESS=" + progress }),
        [&] (pid_t parent) {
            const double deadline = nowMs() + 20000;
            while (nowMs() < deadline && std::atoi (summaryValue (fileText (progress), "records").c_str()) < 40)
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            children = childrenOf (parent);
            // Sent to the tool alone, as a supervisor would; it passes it on.
            ::kill (parent, SIGINT);
        });
    EXPECT_EQ (run.status, statusInterrupted) << run.out << run.err;
    EXPECT_EQ (children.size(), 3u) << "one child a unit while the batch ran";
    for (const pid_t child : children)
        EXPECT_NE (::kill (child, 0), 0) << "child " << child << " still runs";
    for (int unit = 0; unit < 3; ++unit)
    {
        const std::string summary = fileText (report (unit));
        EXPECT_EQ (summaryValue (summary, "device_open"), "0") << "SIM-" << unit << ": " << summary;
        EXPECT_EQ (summaryValue (summary, "eof_received"), "0") << "SIM-" << unit << ": " << summary;
    }
    EXPECT_TRUE (hasLineStarting (run.out, "SIM-0\tinterrupted (status 130)\t")) << run.out;
}

} // namespace
