// `program --all`: every attached unit at once, each on a thread of its own in the one process, run
// in-process against the simulated unit and as the real program with it preloaded. A unit that fails,
// blocks in its writes or is unplugged holds up no other, and Ctrl-C closes every unit.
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
    // Makes an empty folder whose name joins the process id and a running count, so neither test
    // programs running side by side nor two tests in one process share files. The rm before the
    // mkdir clears what an earlier process with the same id may have left.
    void SetUp() override
    {
        CliTest::SetUp();
        static int tests = 0;
        folder = ::testing::TempDir() + "cli_batch_" + std::to_string (::getpid()) + "_" + std::to_string (++tests);
        std::system (("rm -rf '" + folder + "' && mkdir -p '" + folder + "'").c_str());
    }

    // Undoes SetUp() in reverse: the folder goes first, then the base fixture is torn down.
    void TearDown() override
    {
        std::system (("rm -rf '" + folder + "'").c_str());
        CliTest::TearDown();
    }

    // One unit has three spellings in these tests: its path is "sim:0", its label in the output is
    // "SIM-0", and "{device}" in a file name becomes "sim-0".
    std::string received (int unit) const { return folder + "/sim-" + std::to_string (unit) + ".hex"; }
    std::string hexPattern() const { return folder + "/{device}.hex"; }
    std::string report (int unit) const { return folder + "/sim-" + std::to_string (unit) + ".txt"; }
    // Settings for a run of the real program. The patterns must agree with received() and
    // report(), which look for the same files with the unit filled in.
    std::vector<std::string> files() const
    {
        return { "SIMUNIT_HEX_OUT=" + folder + "/{device}.hex", "SIMUNIT_REPORT=" + folder + "/{device}.txt" };
    }

    std::string folder;
};

// Takes `settings` by value, so the caller's list stays as it was and the extra settings follow
// it.
std::vector<std::string> with (std::vector<std::string> settings, const std::vector<std::string>& more)
{
    settings.insert (settings.end(), more.begin(), more.end());
    return settings;
}

// Compares whole lines, so "Interrupted" is not found in "[SIM-1] Interrupted". The Ctrl-C test
// relies on this to tell the tool's own line from those of its units.
bool hasLine (const std::string& text, const std::string& line)
{
    for (const std::string& each : linesOf (text))
        if (each == line)
            return true;
    return false;
}

// rfind with position 0 can match only at the very start of the line, which makes it a prefix
// test.
bool hasLineStarting (const std::string& text, const std::string& start)
{
    for (const std::string& each : linesOf (text))
        if (each.rfind (start, 0) == 0)
            return true;
    return false;
}

// The seconds of a unit's summary line ("SIM-0<TAB>programmed<TAB>1.2 s"); -1 without one.
double summarySeconds (const std::string& out, const std::string& label)
{
    // The tab after the label keeps "SIM-1" from matching "SIM-10". The text after the last tab is
    // "1.2 s", and stod stops at the space, giving 1.2.
    for (const std::string& line : linesOf (out))
        if (line.rfind (label + "\t", 0) == 0)
            return std::stod (line.substr (line.rfind ('\t') + 1));
    return -1;
}

// The parameter is the number of attached units.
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
        // Compared inside EXPECT_TRUE so that a mismatch prints the label and not two whole
        // images.
        EXPECT_TRUE (fileText (received (unit)) == fileText (FRONT_IMAGE_PATH))
            << label << " did not receive the front image";
        EXPECT_EQ (summaryValue (fileText (report (unit)), "device_open"), "0") << label;
        EXPECT_TRUE (hasLine (run.out, "[" + label + "] " + completed)) << run.out;
        EXPECT_TRUE (hasLineStarting (run.out, label + "\tprogrammed\t")) << run.out;
    }
    // Units count from 0, so with two attached the first label that must not appear is SIM-2.
    EXPECT_FALSE (hasLineStarting (run.out, "SIM-" + std::to_string (units) + "\t")) << "only the attached units";

    // Each unit leaves its own files; the listing leaves none.
    std::vector<std::string> expected;
    // Built in sorted order, for two units sim-0.hex, sim-0.txt, sim-1.hex, sim-1.txt. A directory
    // is read in no fixed order, hence the sort of `written` before the two are compared.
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
                              // Names the cases 2Units and 3Units in place of bare indexes.
                              return std::to_string (info.param) + "Units";
                          });

TEST_F (CliBatch, OneUnitFailingEndsWithItsStatusWhileTheOthersSucceed)
{
    const ProcessRun run =
        runProgram ({ "program", "front", "--all" },
                    with (files(), { "SIMUNIT_DEVICES=3", "SIMUNIT_SILENT=3", "SIMUNIT_SILENT_DEVICE=sim:1" }));
    // One failure among three is enough: the batch ends with the status of the failed unit
    // although the other two succeeded.
    EXPECT_EQ (run.status, statusNoResponse) << run.out << run.err;
    EXPECT_TRUE (hasLine (run.out + run.err, "[SIM-1] There was no response from device")) << run.out << run.err;
    EXPECT_TRUE (hasLineStarting (run.out, "SIM-0\tprogrammed\t")) << run.out;
    EXPECT_TRUE (hasLineStarting (run.out, "SIM-1\tfailed: no response from the unit (status 4)\t")) << run.out;
    EXPECT_TRUE (hasLineStarting (run.out, "SIM-2\tprogrammed\t")) << run.out;
    EXPECT_TRUE (fileText (received (0)) == fileText (FRONT_IMAGE_PATH));
    EXPECT_TRUE (fileText (received (2)) == fileText (FRONT_IMAGE_PATH));
    EXPECT_FALSE (hasLine (run.out, "[SIM-1] " + completed));
    // The silent unit waits out three attempts 5 s apart; the others are done long before.
    EXPECT_GE (summarySeconds (run.out, "SIM-1"), 9.9) << run.out;
    // 5 s is a single gap between the silent unit's attempts, so staying under it shows that the
    // others did not wait for even one. A missing summary line would give -1 and pass here, which
    // is why the "programmed" lines are checked first.
    for (const char* healthy : { "SIM-0", "SIM-2" })
        EXPECT_LT (summarySeconds (run.out, healthy), 5.0) << healthy << " waited for SIM-1:\n" << run.out;
}

TEST_F (CliBatch, JsonGivesEveryUnitsEventsAndASummaryResult)
{
    const ProcessRun run =
        runProgram ({ "program", "front", "--all", "--json" }, with (files(), { "SIMUNIT_DEVICES=2" }));
    EXPECT_EQ (run.status, statusOk) << run.err;
    const auto objects = jsonLines (run.out);
    ASSERT_FALSE (objects.empty());
    // Slot 1 counts SIM-1 and slot 0 every other serial, so a completion under an unexpected
    // serial would push slot 0 to 2 and fail.
    int completions[2] = { 0, 0 };
    for (const auto& object : objects)
        if (object["event"].toString() == "completed")
            ++completions[object["serial"].toString() == "SIM-1" ? 1 : 0];
    EXPECT_EQ (completions[0], 1);
    EXPECT_EQ (completions[1], 1);

    // One clock for every unit, from the tool's start: the batch's result comes after every line.
    const juce::var& last = objects.back();
    // Stops one short of the end, because the last object is the batch's own result and is checked
    // separately.
    for (std::size_t i = 0; i + 1 < objects.size(); ++i)
    {
        EXPECT_LE (static_cast<juce::int64> (objects[i]["t"]), static_cast<juce::int64> (last["t"])) << i;
        EXPECT_TRUE (objects[i]["serial"].toString().startsWith ("SIM-")) << "a line without its unit: " << i;
    }
    int unitResults = 0;
    // The batch's result is also a "result" event, so the last object is left out of this count,
    // which must come to one for each unit.
    for (std::size_t i = 0; i + 1 < objects.size(); ++i)
        unitResults += objects[i]["event"].toString() == "result" ? 1 : 0;
    EXPECT_EQ (unitResults, 2) << "each unit's own result, as `program --path` gives it";
    EXPECT_EQ (last["event"].toString(), "result");
    EXPECT_EQ (static_cast<int> (last["status"]), statusOk);
    const juce::Array<juce::var>* units = last["units"].getArray();
    // getArray() gives null when the value is no array. This and the size check are ASSERTs
    // because the loop below dereferences the pointer and indexes two entries.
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

// The processes whose parent is `parent`, read from /proc.
std::vector<pid_t> childrenOf (pid_t parent)
{
    std::vector<pid_t> children;
    DIR* proc = ::opendir ("/proc");
    if (proc == nullptr)
        return children;
    while (const dirent* entry = ::readdir (proc))
    {
        // atoi gives 0 for names that are not numbers, such as "self" or "meminfo", so only
        // process folders go on.
        const pid_t pid = std::atoi (entry->d_name);
        if (pid <= 0)
            continue;
        const std::string stat = fileText ("/proc/" + std::to_string (pid) + "/stat");
        // The command name stands in parentheses and may itself hold spaces or ')', so parsing
        // starts after the last ')'. From "812 (a) b) S 640 ..." the scan reads state S and parent
        // 640.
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

// The threads of process `pid`, read from /proc.
std::size_t threadsOf (pid_t pid)
{
    // Each numeric name under task is one thread; "." and ".." convert to 0 and are not counted. A
    // process whose folder cannot be opened counts as 0 threads.
    std::size_t count = 0;
    if (DIR* tasks = ::opendir (("/proc/" + std::to_string (pid) + "/task").c_str()))
    {
        while (const dirent* entry = ::readdir (tasks))
            count += std::atoi (entry->d_name) > 0 ? 1 : 0;
        ::closedir (tasks);
    }
    return count;
}

TEST_F (CliBatch, CtrlCStopsEveryUnitOfTheOneProcessAndClosesIt)
{
    const std::string progress = folder + "/progress.txt";
    std::vector<pid_t> children;
    std::size_t threads = 0;
    // The callback gets the tool's process id and acts on it while the tool is still running.
    const ProcessRun run = runProgram (
        { "program", "main", "--all" },
        with (files(), { "SIMUNIT_DEVICES=3", "SIMUNIT_DELAY_MS=5", "SIMUNIT_PROGRESS=" + progress }),
        [&] (pid_t tool) {
            // Waits until 40 records are reported, so that Ctrl-C lands in the middle of
            // programming. After 20 s it goes on regardless, and a stalled tool then fails the
            // checks below in place of hanging the test.
            const double deadline = nowMs() + 20000;
            while (nowMs() < deadline && std::atoi (summaryValue (fileText (progress), "records").c_str()) < 40)
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            // Children and threads are counted before the signal, since the threads of the units
            // end once it is handled.
            children = childrenOf (tool);
            threads = threadsOf (tool);
            // Sent to the tool alone, as a supervisor would.
            ::kill (tool, SIGINT);
        });
    EXPECT_EQ (run.status, statusInterrupted) << run.out << run.err;
    EXPECT_TRUE (children.empty()) << "the tool started " << children.size() << " processes";
    // Three units and the tool's own thread make 4. More are allowed, as the process may run
    // helper threads.
    EXPECT_GE (threads, 4u) << "a thread a unit beside the tool's own";
    for (int unit = 0; unit < 3; ++unit)
    {
        const std::string label = "SIM-" + std::to_string (unit);
        const std::string summary = fileText (report (unit));
        EXPECT_EQ (summaryValue (summary, "device_open"), "0") << label << ": " << summary;
        // Exactly one close: the unit was neither left open nor closed twice. The zero for
        // eof_received below shows that the image was really cut short.
        EXPECT_EQ (summaryValue (summary, "closes"), "1") << label << ": " << summary;
        EXPECT_EQ (summaryValue (summary, "eof_received"), "0") << label << ": " << summary;
        EXPECT_TRUE (hasLineStarting (run.out, label + "\tinterrupted (status 130)\t")) << run.out;
        EXPECT_TRUE (hasLine (run.err, "[" + label + "] Interrupted")) << run.err;
    }
    EXPECT_TRUE (hasLine (run.err, "Interrupted")) << run.err;
}

// ---- In-process: the threads of one process, each unit a device of the simulated unit ----

// What one device has seen, read under the unit's lock.
simunit::DeviceSeen seenBy (const std::string& path)
{
    // Returns a copy, so the result can be used after the lock is released. A path that was never
    // seen gives a default DeviceSeen in place of a failed lookup.
    return readUnit<simunit::DeviceSeen> ([&path] (const simunit::Snapshot& s) {
        const auto found = s.devices.find (path);
        return found != s.devices.end() ? found->second : simunit::DeviceSeen {};
    });
}

TEST_F (CliBatch, EveryUnitIsOpenedAndProgrammedByThisProcess)
{
    // The units live in this process here, so they are set up through configure() and not through
    // environment settings as for the real program.
    simunit::unit().configure (unitConfig ([this] (simunit::Config& c) {
        c.devices = simunit::bootLoaders (3);
        c.hexOutPath = hexPattern();
    }));
    const CliRun run = runCli ({ "program", "front", "--all" });
    ASSERT_EQ (run.status, statusOk) << run.out << run.err;

    const simunit::Snapshot seen = simunit::unit().snapshot();
    std::vector<std::string> opened = seen.openedPaths;
    // The units' threads open their devices in no fixed order. Comparing the sorted list also
    // catches a unit that was opened twice, as the extra entry would remain.
    std::sort (opened.begin(), opened.end());
    EXPECT_EQ (opened, (std::vector<std::string> { "sim:0", "sim:1", "sim:2" }));
    EXPECT_EQ (seen.openDevices, 0);
    for (int unit = 0; unit < 3; ++unit)
    {
        const std::string label = "SIM-" + std::to_string (unit);
        EXPECT_TRUE (seenBy ("sim:" + std::to_string (unit)).target.endOfFileReceived) << label;
        EXPECT_TRUE (fileText (received (unit)) == fileText (FRONT_IMAGE_PATH)) << label;
        EXPECT_TRUE (hasLine (run.out, "[" + label + "] Device connected")) << run.out;
        EXPECT_TRUE (hasLine (run.out, "[" + label + "] " + completed)) << run.out;
        EXPECT_TRUE (hasLineStarting (run.out, label + "\tprogrammed\t")) << run.out;
    }
    EXPECT_EQ (run.out.find ('\r'), std::string::npos) << "no bar with --all";
}

TEST_F (CliBatch, AUnitThatBlocksInEveryWriteHoldsUpNoOther)
{
    constexpr int blockedWriteMs = 3000;
    simunit::unit().configure (unitConfig ([] (simunit::Config& c) {
        c.devices = simunit::bootLoaders (3);
        c.blockedWriteMs = blockedWriteMs;
        c.blockedWriteDevicePath = "sim:1";
    }));
    double othersDoneMs = -1;
    const double started = nowMs();
    // Started before runCli(), which does not return until the batch has ended; the watching and
    // the Ctrl-C have to come from another thread.
    helper = std::thread ([&] {
        // True once both healthy units have received the end of the image and been closed. A unit
        // not yet in the map counts as not closed.
        const auto othersClosed = [] (const simunit::Snapshot& s) {
            int closed = 0;
            for (const char* path : { "sim:0", "sim:2" })
                if (const auto found = s.devices.find (path); found != s.devices.end())
                    closed += found->second.closes > 0 && found->second.target.endOfFileReceived ? 1 : 0;
            return closed == 2;
        };
        // On a timeout othersDoneMs stays at -1, which the ASSERT after the run reports.
        if (simunit::unit().waitFor (othersClosed, 30000))
            othersDoneMs = nowMs() - started;
        // Raised whether or not the wait succeeded, because the blocked unit would otherwise keep
        // the batch going.
        InterruptFlag::raise();
    });
    const CliRun run = runCli ({ "program", "front", "--all" });
    // The join must come before othersDoneMs is read, as the helper writes it without a lock.
    helper.join();

    ASSERT_GE (othersDoneMs, 0.0) << "the other units never finished:\n" << run.out << run.err;
    // Both healthy units must be done before even the first 3000 ms write on sim:1 can give up, so
    // they cannot have queued behind it.
    EXPECT_LT (othersDoneMs, blockedWriteMs) << "the others waited for a blocked write";
    EXPECT_EQ (run.status, statusInterrupted) << run.out << run.err;
    EXPECT_TRUE (hasLineStarting (run.out, "SIM-0\tprogrammed\t")) << run.out;
    EXPECT_TRUE (hasLineStarting (run.out, "SIM-2\tprogrammed\t")) << run.out;
    EXPECT_TRUE (hasLineStarting (run.out, "SIM-1\tinterrupted (status 130)\t")) << run.out;
    EXPECT_TRUE (hasLine (run.err, "[SIM-1] The unit was not changed: nothing was erased or written.")) << run.err;
    // Ctrl-C is seen once the write under way gives up.
    EXPECT_LT (run.elapsedMs - othersDoneMs, blockedWriteMs + 2000.0);
    // Holds for the blocked unit too: it is closed on the way out although it was interrupted.
    EXPECT_EQ (simunit::unit().snapshot().openDevices, 0);
}

TEST_F (CliBatch, AnUnpluggedUnitEndsAloneWithItsStatus)
{
    simunit::unit().configure (unitConfig ([] (simunit::Config& c) {
        c.devices = simunit::bootLoaders (2);
        c.answerDelayMsByCode = { { 3, 1 } };
    }));
    helper = std::thread ([] {
        // Unplugs sim:1 only after 30 program requests, so it is partly written by then. If that
        // point is never reached nothing is unplugged, and the status check below fails.
        if (simunit::unit().waitFor (
                [] (const simunit::Snapshot& s) {
                    const auto found = s.devices.find ("sim:1");
                    return found != s.devices.end() && found->second.target.programRequests >= 30;
                },
                20000))
            simunit::unit().detach ("sim:1");
    });
    const CliRun run = runCli ({ "program", "front", "--all" });
    helper.join();

    EXPECT_EQ (run.status, statusUnplugged) << run.out << run.err;
    EXPECT_TRUE (hasLineStarting (run.out, "SIM-0\tprogrammed\t")) << run.out;
    EXPECT_TRUE (hasLineStarting (run.out, "SIM-1\tfailed: the unit was unplugged (status 7)\t")) << run.out;
    // The message carries both names of the unit, its label in the prefix and its path in the
    // text.
    EXPECT_TRUE (hasLine (
        run.err, "[SIM-1] The unit was unplugged (sim:1 is no longer listed); plug it in again and start again"))
        << run.err;
    // Matched only up to the bracket, which leaves open how far programming had got when the unit
    // went.
    EXPECT_TRUE (hasLineStarting (run.err, "[SIM-1] The unit is partly programmed (")) << run.err;
    // The remaining unit must still get its whole image, up to the end-of-file record.
    EXPECT_TRUE (seenBy ("sim:0").target.endOfFileReceived);
    EXPECT_EQ (simunit::unit().snapshot().openDevices, 0);
}

} // namespace
