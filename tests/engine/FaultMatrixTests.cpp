// The tool against a unit and a link that misbehave, one fault per test, each with the outcome a
// user would call right: no unit, a unit unplugged at every stage, corrupted, split, oversized,
// noisy, duplicated, unknown and late answers, a write the unit does not take, and the window
// going away at every stage. Where the outcome is a log line, the exact line is checked.
#include "support/CaseName.h"
#include "support/LogLines.h"
#include "support/BuiltInImageRecords.h"
#include "support/EngineFixture.h"
#include "support/LogRecorder.h"
#include "support/MessageLoopWait.h"
#include "support/PanelDriver.h"
#include "support/ReferenceFraming.h"
#include "support/Strings.h"
#include "support/Threads.h"
#include "support/TickGaps.h"
#include "support/Timing.h"
#include "support/Tolerances.h"
#include "support/UnitSetup.h"

#include "engine/BootLoader.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace
{

using namespace testsupport;

// ================= The panel, driven by clicks, against a misbehaving unit =================

class PanelFaults : public ::testing::Test
{
protected:
    // Runs before a test takes its threadCount() baseline, so a thread started here is already
    // part of that baseline.
    void SetUp() override { warmUpTimerThread(); }
    void TearDown() override
    {
        // The recorder was built on driver->log(), so it is released ahead of the driver that
        // provides the log. A test may have reset the driver already; resetting an empty pointer
        // does nothing.
        seen.reset();
        driver.reset();
    }

    // Must come first in each test: the helpers below dereference driver and seen without
    // checking. The unit is configured before the panel exists, so nothing the panel does can meet
    // the previous test's settings.
    void start (const simunit::Config& config)
    {
        simunit::unit().configure (config);
        driver = std::make_unique<PanelDriver>();
        seen.emplace (driver->log());
    }

    // Every line the log has shown so far.
    juce::StringArray transcript()
    {
        // Polling here, on each call, is what lets waitForLine see new lines each time its
        // condition is evaluated.
        seen->poll();
        return seen->texts();
    }

    // Compares whole lines, not fragments, so the text has to match a log line exactly.
    bool waitForLine (const juce::String& text, int timeoutMs)
    {
        return waitUntil ([&] { return transcript().contains (text); }, timeoutMs, coarseSliceMs);
    }

    // A failed ASSERT only returns from this helper, not from the test, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE. On success the version request has been answered.
    void connectAndWaitForVersion()
    {
        ASSERT_TRUE (driver->click ("Connect"));
        ASSERT_TRUE (waitForLine (versionLine, 3000)) << ::testing::PrintToString (transcript());
    }

    // Returns once the run has been started, not when it has finished; the caller waits for the
    // point it is interested in.
    void startMainImageRun()
    {
        ASSERT_NO_FATAL_FAILURE (connectAndWaitForVersion());
        ASSERT_TRUE (driver->programMainImage());
    }

    // Declared before seen, so that default destruction, which runs in reverse order, also drops
    // the recorder before the driver.
    std::unique_ptr<PanelDriver> driver;
    std::optional<LogRecorder> seen;
};

// Controls: Connect, Disconnect, Load file, Program, Main firmware, Front firmware.
const ControlRow idleAfterFailure { shownEnabled,  hiddenDisabled, shownDisabled,
                                    shownDisabled, hiddenDisabled, hiddenDisabled };
// The connected row is not the mirror image of the idle one: Connect is hidden but stays enabled,
// while Disconnect in the idle row is both hidden and disabled.
const ControlRow connectedRow {
    hiddenEnabled, shownEnabled, shownEnabled, shownDisabled, hiddenDisabled, hiddenDisabled
};

TEST_F (PanelFaults, NoUnitReportsUnableToConnectAndReturnsToIdle)
{
    start (unitWith (simunit::DeviceSet::none));
    // Counted with the panel already built and before the click, so any difference later comes
    // from the connection attempt.
    const int threadsBefore = threadCount();

    ASSERT_TRUE (driver->click ("Connect"));
    ASSERT_TRUE (driver->waitForWatchdog (2000 + static_cast<int> (lateToleranceMs) * 4));
    // Gives a stray extra line time to show up before the transcript is compared in full.
    waitFor (100, coarseSliceMs);

    // Compares the whole transcript, so a "Device connected" or a second error line would fail
    // here too.
    EXPECT_EQ (transcript(), juce::StringArray (unableToConnect));
    EXPECT_EQ (driver->controls(), idleAfterFailure);
    EXPECT_EQ (threadCountOnceSettledAt (threadsBefore, 1000), threadsBefore);
    EXPECT_EQ (simunit::unit().snapshot().opens, 0);
}

TEST_F (PanelFaults, UnpluggedWhileConnectingRunsTheVersionRequestOutToTheNoResponseLine)
{
    // The unit takes the version request and is gone before it answers.
    start (unitConfig ([] (simunit::Config& c) { c.unplugAfterRequests = 1; }));

    ASSERT_TRUE (driver->click ("Connect"));
    // Timed from the click, which precedes the first attempt, so the lower bound below holds
    // however long opening the device takes.
    const double clickedAt = driver->lastClickAt;
    ASSERT_TRUE (waitForLine (noResponseLine, 9000)) << ::testing::PrintToString (transcript());
    const double elapsedMs = nowMs() - clickedAt;

    // 30 attempts 200 ms apart, each repeat failing on the unplugged device.
    EXPECT_GE (elapsedMs, 29 * 200.0);
    // The lower bound is 29 gaps of 200 ms, 5800 ms. The additional 1500 ms covers opening the
    // device and seeing the line by coarse polling.
    EXPECT_LE (elapsedMs, 29 * 200.0 + 1500.0);
    waitFor (300, coarseSliceMs);
    EXPECT_EQ (transcript(), linesOf ({ deviceConnected, noResponseLine }));
    EXPECT_EQ (driver->controls(), connectedRow) << "the connection stays open";

    const auto atLine = simunit::unit().snapshot();
    EXPECT_EQ (atLine.requests.size(), 1u);
    // One attempt was taken by the unit and 29 failed, which makes up the 30 attempts of the
    // version request.
    EXPECT_EQ (atLine.failedWrites, 29);

    ASSERT_TRUE (driver->click ("Disconnect"));
    EXPECT_EQ (driver->lines()[driver->lines().size() - 1], deviceDisconnected);
    const auto closed = simunit::unit().snapshot();
    EXPECT_EQ (closed.closes, 1);
    EXPECT_EQ (closed.openDevices, 0);
}

TEST_F (PanelFaults, UnpluggedWhileIdleReportsNothingAndDisconnectStillCloses)
{
    start (unitConfig());
    const int threadsBefore = threadCount();
    ASSERT_NO_FATAL_FAILURE (connectAndWaitForVersion());

    // Reconfiguring the unit drops every handle open on it, which the tool sees as an unplug:
    // each later read and write of the open port fails.
    simunit::unit().configure (unitWith (simunit::DeviceSet::none));
    // With the version answered, no request is outstanding. Failing reads alone use up no
    // attempts, so a whole second of them must leave both the log and the buttons unchanged.
    waitFor (1000, coarseSliceMs);
    EXPECT_EQ (transcript(), linesOf ({ deviceConnected, versionLine }));
    EXPECT_EQ (driver->controls(), connectedRow);

    ASSERT_TRUE (driver->click ("Disconnect"));
    EXPECT_EQ (transcript(), linesOf ({ deviceConnected, versionLine, deviceDisconnected }));
    EXPECT_EQ (threadCountOnceSettledAt (threadsBefore, 1000), threadsBefore) << "the worker should have ended";
    const auto afterwards = simunit::unit().snapshot();
    // The reconfiguration has already dropped the handle, so the library's exit is checked here
    // instead of the closes count used by the tests that unplug through unplugAfterRequests.
    EXPECT_EQ (afterwards.hidExitCalls, 1) << "the worker closes its port on the way out";
    EXPECT_EQ (afterwards.openDevices, 0);
}

struct UnplugCase
{
    const char* name;
    simunit::Config config;
    // Must equal unplugAfterRequests in config, since it is compared with the requests the unit
    // took. Repeats after the unplug are counted as failed writes instead.
    std::size_t requestsTaken;
    bool erased; // the erase answer got through before the unplug
};

class PanelUnpluggedDuringARun : public PanelFaults,
                                 public ::testing::WithParamInterface<UnplugCase>
{};

TEST_P (PanelUnpluggedDuringARun, StopsWithTheNoResponseLineAndNoCompletion)
{
    const auto& param = GetParam();
    start (param.config);
    ASSERT_NO_FATAL_FAILURE (startMainImageRun());

    // Three attempts 5000 ms apart; the last two fail on the unplugged device.
    ASSERT_TRUE (waitForLine (noResponseLine, 10000 + 4000)) << ::testing::PrintToString (transcript());
    // Leaves time for a second report or a late completion line, which the checks below would then
    // catch.
    waitFor (300, coarseSliceMs);

    const auto& lines = transcript();
    EXPECT_EQ (lines[lines.size() - 1], noResponseLine);
    // indexOf finds the first occurrence; if that is also the last line, there is exactly one.
    EXPECT_EQ (lines.indexOf (noResponseLine), lines.size() - 1) << "reported once";
    EXPECT_FALSE (lines.contains (completionLine));
    EXPECT_EQ (lines.contains (flashErased), param.erased);

    const auto atLine = simunit::unit().snapshot();
    EXPECT_TRUE (atLine.unplugged);
    EXPECT_EQ (atLine.requests.size(), param.requestsTaken);
    // Of the three attempts at the outstanding request, the unit took the first and the two
    // repeats failed.
    EXPECT_EQ (atLine.failedWrites, 2);
    EXPECT_FALSE (atLine.target.endOfFileReceived);

    ASSERT_TRUE (driver->click ("Disconnect"));
    EXPECT_EQ (driver->lines()[driver->lines().size() - 1], deviceDisconnected);
    EXPECT_EQ (simunit::unit().snapshot().closes, 1);
}

// The counts include the version and erase requests. The first case therefore stops at the erase,
// and the second, with 200 requests, after 198 program requests, by which time the erased line has
// been logged.
INSTANTIATE_TEST_SUITE_P (Stages, PanelUnpluggedDuringARun,
                          ::testing::Values (
                              // Version request, then the erase request, which the unit takes without answering.
                              UnplugCase { "WhileErasing", unitConfig ([] (simunit::Config& c) {
                                               c.silentCodes = { 2 };
                                               c.unplugAfterRequests = 2;
                                           }),
                                           2, false },
                              UnplugCase { "WhileProgramming",
                                           unitConfig ([] (simunit::Config& c) { c.unplugAfterRequests = 200; }), 200,
                                           true }),
                          testsupport::CaseName());

TEST_F (PanelFaults, ACorruptedFirstAnswerIsIgnoredAndTheRepeatIsAnswered)
{
    start (unitConfig ([] (simunit::Config& c) { c.badCrcOnFirstAnswer = true; }));
    ASSERT_NO_FATAL_FAILURE (connectAndWaitForVersion());
    waitFor (300, coarseSliceMs);

    EXPECT_EQ (transcript(), linesOf ({ deviceConnected, versionLine }));
    const auto seenByUnit = simunit::unit().snapshot();
    ASSERT_EQ (seenByUnit.requests.size(), 2u) << "one repeat after the rejected answer, then none";
    const double gap = millisecondsBetween (seenByUnit.requests[0].at, seenByUnit.requests[1].at);
    // A rejected answer neither ends the request nor hurries its repeat, so the gap is the
    // ordinary 200 ms delay. The lower bound allows 1 ms for measurement.
    EXPECT_GE (gap, 199.0);
    EXPECT_LE (gap, 200.0 + lateToleranceMs);
}

TEST_F (PanelFaults, AnUnknownAnswerCodeStallsTheConnectionWithoutAMessage)
{
    start (unitConfig ([] (simunit::Config& c) { c.answerCodeOverride = 0x7E; }));
    ASSERT_TRUE (driver->click ("Connect"));
    ASSERT_TRUE (waitForLine (deviceConnected, 2000));

    // Seven repeat periods: the answer stopped the repeats and nothing else happens.
    waitFor (1500, coarseSliceMs);
    EXPECT_EQ (transcript(), juce::StringArray (deviceConnected));
    EXPECT_EQ (driver->controls(), connectedRow);
    const auto seenByUnit = simunit::unit().snapshot();
    EXPECT_EQ (seenByUnit.requests.size(), 1u);
    // The answer did reach the tool, so the silence comes from how the code was handled and not
    // from a lost report.
    EXPECT_EQ (seenByUnit.deliveredReports.size(), 1u);
}

// ================= The window going away at every stage =================

enum class Stage
{
    idle,
    connecting,
    connected,
    programming,
    blockedWrite
};

struct ClosingCase
{
    const char* name;
    Stage stage;
    simunit::Config config;
    // Limit for destroying the panel alone; the time taken to reach the stage is not counted.
    double maxDestructionMs;
};

class PanelClosed : public PanelFaults,
                    public ::testing::WithParamInterface<ClosingCase>
{};

TEST_P (PanelClosed, DestructionCompletesAndClosesTheDevice)
{
    const auto& param = GetParam();
    start (param.config);
    // Taken while the panel exists but is not connected. The count has to return to this once the
    // panel is gone, which shows that the worker has ended.
    const int threadsBefore = threadCount();

    switch (param.stage)
    {
        case Stage::idle: break;
        // Deliberately no wait after the click: destruction follows at once, at whatever point the
        // worker has reached.
        case Stage::connecting: ASSERT_TRUE (driver->click ("Connect")); break;
        case Stage::connected: ASSERT_NO_FATAL_FAILURE (connectAndWaitForVersion()); break;
        case Stage::programming:
            ASSERT_NO_FATAL_FAILURE (startMainImageRun());
            // Far from the end of the run: the main image has 4320 records, sent two per request,
            // so 100 of 2160 program requests are done.
            ASSERT_TRUE (waitUntil ([] { return programRequestCount() >= 100; }, 10000, coarseSliceMs));
            break;
        case Stage::blockedWrite:
            // The version request's write starts on the forwarder's first tick and blocks.
            ASSERT_TRUE (driver->click ("Connect"));
            ASSERT_TRUE (driver->waitForWatchdog (2000));
            ASSERT_EQ (driver->controls(), connectedRow);
            waitFor (200, coarseSliceMs);
            // A blocked write is counted as failed only once it gives up, so zero means it is
            // still in progress. This is an ASSERT because the destruction measured below would
            // otherwise not be the case intended.
            ASSERT_EQ (simunit::unit().snapshot().failedWrites, 0) << "the write should still be blocked";
            break;
    }

    const double start = nowMs();
    driver.reset();
    const double destructionMs = nowMs() - start;
    EXPECT_LE (destructionMs, param.maxDestructionMs);

    const auto afterwards = simunit::unit().snapshot();
    EXPECT_EQ (afterwards.openDevices, 0);
    // Compared with each other and not with 1, because the idle panel never opens the device and a
    // panel closed while connecting may not have got that far.
    EXPECT_EQ (afterwards.opens, afterwards.closes);
    EXPECT_EQ (threadCountOnceSettledAt (threadsBefore, 1000), threadsBefore);
    if (param.stage == Stage::blockedWrite)
    {
        EXPECT_EQ (afterwards.failedWrites, 1) << "the blocked write ended before the device was closed";
    }

    // Nothing left behind keeps running.
    waitFor (200, coarseSliceMs);
    // Requests still arriving after the destruction would mean that a worker had outlived the
    // panel.
    EXPECT_EQ (simunit::unit().snapshot().requests.size(), afterwards.requests.size());
}

// Each limit is what the destructor may have to wait for at that stage. Only the idle case goes
// without the lateness tolerance, as it has no worker to wait for, and the blocked write needs its
// full 1500 ms.
INSTANTIATE_TEST_SUITE_P (
    Stages, PanelClosed,
    ::testing::Values (ClosingCase { "Idle", Stage::idle, unitConfig(), 100.0 },
                       ClosingCase { "Connecting", Stage::connecting, unitConfig(), 100.0 + lateToleranceMs },
                       ClosingCase { "Connected", Stage::connected, unitConfig(), 100.0 + lateToleranceMs },
                       ClosingCase { "Programming", Stage::programming, unitConfig(), 100.0 + lateToleranceMs },
                       // Waits for the write to give up, as a worker is never ended by force.
                       ClosingCase { "DuringABlockedWrite", Stage::blockedWrite,
                                     unitConfig ([] (simunit::Config& c) { c.blockedWriteMs = 1500; }),
                                     1500.0 + lateToleranceMs }),
    testsupport::CaseName());

// ================= A write the unit does not take, with the real worker and forwarder =================

TEST (BlockedWrite, TheMessageLoopAndTheForwarderKeepRunningWhileAWriteBlocks)
{
    warmUpTimerThread();
    simunit::unit().configure (unitConfig ([] (simunit::Config& c) { c.blockedWriteMs = 1500; }));

    CommandComponent log;
    LogRecorder recorder (log);
    auto bootLoader = std::make_unique<BootLoader>();
    bootLoader->setLog (&log);
    ASSERT_TRUE (bootLoader->loadImage (ImageSelector::main));

    // "Device connected" arms the version request, whose first write then blocks for 1500 ms.
    ASSERT_TRUE (waitUntil (
        [&] {
            recorder.poll();
            return recorder.contains (deviceConnected);
        },
        2000));

    // Started only once the device is connected, so the largest gap describes the time of the
    // blocked write and not the opening.
    TickGapTimer ticker (10);

    // Lets the forwarder arm the version request and the worker enter its write, while leaving
    // about 1200 ms of the block for the measurements below.
    waitFor (300);

    // The erase request is armed from the message thread while the write blocks.
    const auto armStart = SteadyClock::now();
    // If the engine's lock were held during the write, this call would wait for the rest of the
    // block and miss the 50 ms limit by far.
    EXPECT_TRUE (bootLoader->sendCommand (eraseFlash, 3, 5000));
    EXPECT_LT (millisecondsBetween (armStart, SteadyClock::now()), 50.0);

    const juce::String probe ("forwarded while the write blocks");
    const auto postedAt = SteadyClock::now();
    // A posted status reaches the log only through the forwarder, so the probe line appearing
    // promptly shows that the forwarder is still running.
    bootLoader->getEngine().postStatus (probe.toStdString());
    ASSERT_TRUE (waitUntil (
        [&] {
            recorder.poll();
            return recorder.contains (probe);
        },
        1000));
    EXPECT_LE (millisecondsBetween (postedAt, *recorder.firstSeen (probe)), 50.0 + tightLateToleranceMs);
    // Checked after both measurements, so that they are known to have been made while the write
    // was blocked.
    EXPECT_EQ (simunit::unit().snapshot().failedWrites, 0) << "the first write should still be blocked";

    // Together with the 300 ms above this outlasts the 1500 ms block, so the tick gaps also cover
    // the moment when the write returns.
    waitFor (2000);
    ticker.stopTimer();

    const auto seenByUnit = simunit::unit().snapshot();
    EXPECT_GE (seenByUnit.failedWrites, 1) << "no write blocked during the measurement";
    // A write that gives up never becomes a request the unit has taken, and neither does the erase
    // request armed meanwhile.
    EXPECT_TRUE (seenByUnit.requests.empty());
    EXPECT_LT (ticker.largestGap(), 200.0) << "the message loop stalled while a write blocked";
    // Adding 0.5 before the cast rounds to the nearest millisecond: 12.6 is recorded as 13.
    RecordProperty ("largestTickGapMs", static_cast<int> (ticker.largestGap() + 0.5));
}

// ================= The engine stepped by hand against odd input =================

class SteppedFaults : public EngineStepFixture
{
protected:
    // A fresh session with the unit configured as given.
    void reconnect (const simunit::Config& config)
    {
        // The port is closed before the change because reconfiguring drops open handles. The
        // handle opened afterwards belongs to the new configuration.
        port.close();
        simunit::unit().configure (config);
        ASSERT_TRUE (port.open());
    }
};

// The payload is given bare; frameOf adds the framing and checksum. The line is what the engine
// should post once the whole frame has arrived.
struct SplitCase
{
    const char* name;
    std::uint8_t request;
    Bytes answerPayload;
    juce::String line;
};

// GoogleTest finds this by argument-dependent lookup. Without it, a failing case would be printed
// as the raw bytes of the struct.
void PrintTo (const SplitCase& c, std::ostream* os)
{
    *os << c.name;
}

class AnswerSplitOverTwoReports : public SteppedFaults,
                                  public ::testing::WithParamInterface<SplitCase>
{};

TEST_P (AnswerSplitOverTwoReports, IsActedOnAtEveryBytePosition)
{
    const auto& param = GetParam();
    // The erase answer leads straight on to programming, so the image has to be loaded before that
    // answer arrives.
    ASSERT_TRUE (testsupport::loadBuiltIn (engine, ImageSelector::main));
    const Bytes frame = frameOf (param.answerPayload);

    // Runs from 1 to size - 1, so neither part is ever empty; a frame of n bytes gives n - 1
    // splits, each in a fresh session.
    for (std::size_t firstPart = 1; firstPart < frame.size(); ++firstPart)
    {
        SCOPED_TRACE ("split after byte " + std::to_string (firstPart) + " of " + hexOf (frame));
        ASSERT_NO_FATAL_FAILURE (reconnect (unitConfig ([&] (simunit::Config& c) {
            c.splitAnswers = true;
            c.splitAfter = firstPart;
        })));

        ASSERT_TRUE (engine.sendCommand (param.request, 3, 5000));
        transmitStep();

        // One step reads one report. The first must post nothing and the engine must keep the
        // partial frame, or the second step could not complete it.
        receiveStep();
        EXPECT_EQ (taken(), std::nullopt) << "acted on half a frame";
        receiveStep();
        EXPECT_EQ (taken(), std::optional<juce::String> (param.line));

        // The unit really split the frame there.
        const auto delivered = simunit::unit().snapshot().deliveredReports;
        ASSERT_EQ (delivered.size(), 2u);
        const Bytes head (frame.begin(), frame.begin() + static_cast<std::ptrdiff_t> (firstPart));
        ASSERT_GE (delivered[0].bytes.size(), head.size());
        // The head is compared with the end of the first report and the tail with the start of the
        // second. The two parts are then adjacent in the byte stream, whatever comes before the
        // head.
        EXPECT_TRUE (std::equal (head.begin(), head.end(),
                                 delivered[0].bytes.end() - static_cast<std::ptrdiff_t> (head.size())));
        EXPECT_TRUE (std::equal (frame.begin() + static_cast<std::ptrdiff_t> (firstPart), frame.end(),
                                 delivered[1].bytes.begin()));
    }
}

INSTANTIATE_TEST_SUITE_P (Answers, AnswerSplitOverTwoReports,
                          ::testing::Values (SplitCase { "Version", readVersion, { 0x01, 0x01, 0x05 }, versionLine },
                                             SplitCase { "Erase", eraseFlash, { 0x02 }, flashErased }),
                          testsupport::CaseName());

struct ReportLengthCase
{
    std::size_t length;
    bool accepted;
};

class InputReportLength : public SteppedFaults,
                          public ::testing::WithParamInterface<ReportLengthCase>
{};

TEST_P (InputReportLength, ReportsOfAHundredBytesOrMoreAreIgnoredWhole)
{
    const auto& param = GetParam();
    ASSERT_NO_FATAL_FAILURE (reconnect (unitConfig ([&] (simunit::Config& c) { c.inputReportLength = param.length; })));

    // With repeats about 201 ms apart, the 29 gaps take some 5829 ms, which fits in the 6300 ms
    // run below and leaves room for the no-response line.
    ASSERT_TRUE (engine.sendCommand (readVersion, 30, 200));
    // Each repeat comes a millisecond after its deadline, so allow a little more than 29 delays.
    const auto run = runIterations (1000, 1000 + 30 * 210);

    std::vector<juce::String> messages;
    for (const auto& message : run.messages)
        messages.push_back (message.second);

    // An ignored report must not stop the repeats, so all 30 attempts are written; an accepted one
    // ends the request after its first write.
    if (param.accepted)
    {
        EXPECT_EQ (messages, std::vector<juce::String> { versionLine });
        EXPECT_EQ (run.writeTimes.size(), 1u);
    }
    else
    {
        EXPECT_EQ (messages, std::vector<juce::String> { noResponseLine });
        EXPECT_EQ (run.writeTimes.size(), 30u);
    }

    // Shows that reports of the configured length did arrive, so an "Ignored" case is not passing
    // merely because nothing was delivered.
    const auto delivered = simunit::unit().snapshot().deliveredReports;
    ASSERT_FALSE (delivered.empty());
    for (const auto& report : delivered)
        EXPECT_EQ (report.bytes.size(), param.length);
}

// 99 and 100 sit on either side of the limit.
INSTANTIATE_TEST_SUITE_P (Lengths, InputReportLength,
                          ::testing::Values (ReportLengthCase { 99, true }, ReportLengthCase { 100, false },
                                             ReportLengthCase { simunit::longInputReportLength, false }),
                          [] (const ::testing::TestParamInfo<ReportLengthCase>& info) {
                              // Names are built from the values, as this struct has no name field:
                              // a length of 99 becomes "99Accepted".
                              return std::to_string (info.param.length)
                                     + (info.param.accepted ? "Accepted" : "Ignored");
                          });

// Bytes that are none of the three control bytes, from a fixed seed.
Bytes noise (std::size_t count, unsigned seed)
{
    // The generator's sequence is fixed by the C++ standard, but the distribution's mapping is
    // not. The bytes may differ between standard libraries, so tests must not depend on particular
    // values.
    std::mt19937 random (seed);
    std::uniform_int_distribution<int> byte (0, 255);
    Bytes bytes;
    while (bytes.size() < count)
    {
        const int value = byte (random);
        // Control bytes are skipped and drawn again, so the result still has exactly count bytes.
        // Left in, they could form frame marks and the noise would no longer be plain noise.
        if (value != 0x01 && value != 0x04 && value != 0x10)
            bytes.push_back (static_cast<std::uint8_t> (value));
    }
    return bytes;
}

struct NoiseCase
{
    const char* name;
    std::vector<Bytes> chunks; // the valid version answer ends the last one
};

void PrintTo (const NoiseCase& c, std::ostream* os)
{
    *os << c.name;
}

const Bytes versionFrame = frameOf ({ 0x01, 0x01, 0x05 });

Bytes badCrcFrame()
{
    // The payload differs from that of versionFrame, so the damaged frame is not just a copy of
    // the good one.
    Bytes frame = frameOf ({ 0x01, 0x02, 0x07 });
    // The frame's last byte is its end mark, with the high CRC byte just before it. XOR with a
    // nonzero mask is certain to change that byte.
    frame[frame.size() - 2] ^= 0x5A; // high CRC byte, never a control byte here
    return frame;
}

// Every chunk stays below 100 bytes, because longer reports are ignored whole and would test
// nothing here. Longer noise is therefore spread over several chunks, such as 3 x 99 = 297 bytes.
std::vector<NoiseCase> noiseCases()
{
    const Bytes zeros (20, 0x00);
    return {
        { "NoiseBeforeTheFrame", { concat ({ noise (60, 1), versionFrame }) } },
        { "NoiseInAReportOfItsOwn", { noise (90, 2), versionFrame } },
        { "LongNoiseOverSeveralReports", { noise (99, 3), noise (99, 4), noise (99, 5), versionFrame } },
        { "StrayEotBeforeTheFrame", { concat ({ { 0x04 }, versionFrame }) } },
        { "StrayEotInAReportOfItsOwn", { { 0x04 }, versionFrame } },
        { "NoiseAndStrayEot", { concat ({ noise (10, 6), { 0x04 }, versionFrame }) } },
        { "BadCrcFrameZerosThenGoodFrame", { concat ({ badCrcFrame(), zeros, versionFrame }) } },
        { "BadCrcFrameZerosThenGoodFrameInThreeReports", { badCrcFrame(), zeros, versionFrame } },
    };
}

class GarbageBetweenFrames : public SteppedFaults,
                             public ::testing::WithParamInterface<NoiseCase>
{};

TEST_P (GarbageBetweenFrames, TheFollowingValidAnswerIsActedOn)
{
    ASSERT_TRUE (engine.sendCommand (readVersion, 30, 200));
    // Takes the first of the 30 attempts, leaving 29 that the garbage must not cancel.
    transmitStep();

    const auto& chunks = GetParam().chunks;
    // Covers all chunks but the last, which holds the valid answer. For a single-chunk case the
    // loop does not run.
    for (std::size_t i = 0; i + 1 < chunks.size(); ++i)
    {
        answerChunk (chunks[i]);
        EXPECT_EQ (taken(), std::nullopt) << "after chunk " << i;
        EXPECT_GT (fields().attemptsLeft, 0) << "the request should still be repeated after chunk " << i;
    }
    answerChunk (chunks.back());
    EXPECT_EQ (taken(), std::optional<juce::String> (versionLine));
    // The valid answer ends the request by clearing its remaining attempts, so no repeat follows.
    EXPECT_EQ (fields().attemptsLeft, 0);
}

INSTANTIATE_TEST_SUITE_P (Noise, GarbageBetweenFrames, ::testing::ValuesIn (noiseCases()), testsupport::CaseName());

TEST_F (SteppedFaults, AnUnknownAnswerCodeStopsTheRepeatsAndStallsWithoutAMessage)
{
    ASSERT_TRUE (engine.sendCommand (readVersion, 30, 200));
    transmitStep();
    answer ({ 0x7E, 0x00, 0x00 });
    EXPECT_EQ (taken(), std::nullopt);

    // Long enough for every repeat and the no-response report, had the request still been live.
    const auto run = runIterations (1001, 1000 + 30 * 210);
    EXPECT_TRUE (run.writeTimes.empty());
    EXPECT_TRUE (run.messages.empty());
    // noResponseRaisedAt stays negative when the run never gave up on a request.
    EXPECT_LT (run.noResponseRaisedAt, 0);
    // The single write is the one from transmitStep before the answer.
    EXPECT_EQ (writtenCount(), 1u);
}

// A request is left to run out of attempts and is answered only then. The fields say which request
// it is and what the late answer must still bring about.
struct LateCase
{
    const char* name;
    bool programming;        // the unanswered request is the first program request, not the erase
    std::size_t firstRecord; // index of the first record in the request the late answer sets off
    std::optional<juce::String> line;
};

void PrintTo (const LateCase& c, std::ostream* os)
{
    *os << c.name;
}

class LateAnswer : public SteppedFaults,
                   public ::testing::WithParamInterface<LateCase>
{};

TEST_P (LateAnswer, AfterTheNoResponseLineStillDrivesTheSequence)
{
    const auto& param = GetParam();
    const auto records = imageRecords (ImageSelector::main);
    ASSERT_TRUE (testsupport::loadBuiltIn (engine, ImageSelector::main));

    ASSERT_TRUE (engine.sendCommand (eraseFlash, 3, 5000));
    // Attempts fall at about 1000, 6000 and 11000 ms, so the run below, ending at 11010, just
    // includes the third and the no-response line after it. In the programming case the clock is
    // not moved on, so the program request starts at 1000 as well.
    clock.set (1000);
    transmitStep();
    if (param.programming)
    {
        answer (eraseAnswer);
        EXPECT_EQ (taken(), std::optional<juce::String> (flashErased));
        transmitStep();
    }

    const auto run = runIterations (1001, 1000 + 2 * 5000 + 10);
    ASSERT_EQ (run.messages.size(), 1u);
    EXPECT_EQ (run.messages[0].second, noResponseLine);

    answer (param.programming ? programAnswer : eraseAnswer);
    EXPECT_EQ (taken(), param.line);
    // Counted between the answer and the transmit step, because the answer only arms the next
    // request and transmitStep writes it.
    const auto before = writtenCount();
    transmitStep();
    const auto reports = written();
    ASSERT_EQ (reports.size(), before + 1);
    // A program request carries two records. After a late program answer these are records 2 and
    // 3, as 0 and 1 were in the answered request: the sequence moves on and does not resend.
    const Bytes expected =
        reportOf (concat ({ { programFlash }, records[param.firstRecord], records[param.firstRecord + 1] }));
    EXPECT_EQ (hexOf (reports.back()), hexOf (expected));
}

INSTANTIATE_TEST_SUITE_P (Requests, LateAnswer,
                          ::testing::Values (LateCase { "EraseAnswer", false, 0, flashErased },
                                             // Two lines of 4320 are no tenth yet, so no progress line.
                                             LateCase { "ProgramAnswer", true, 2, std::nullopt }),
                          testsupport::CaseName());

// Every program request answered twice, each copy in its own report and read on its own loop
// iteration, as a unit that repeats its answers would do. Each copy is taken as the answer to
// the request outstanding when it arrives.
TEST_F (SteppedFaults, DuplicatedProgramAnswersStillDeliverTheWholeImageInOrder)
{
    const auto records = imageRecords (ImageSelector::main);
    ASSERT_TRUE (testsupport::loadBuiltIn (engine, ImageSelector::main));
    ASSERT_TRUE (engine.sendCommand (eraseFlash, 3, 5000));

    // Answers not yet read. One is taken per iteration while each program request adds two, so the
    // queue grows by one per request: after request n it holds n + 1 answers.
    std::deque<Bytes> inbox;
    std::vector<juce::String> messages;
    std::size_t reportsSeen = 0;
    std::int64_t now = 1000;
    int quietIterations = 0;

    // Ends after 20 iterations in a row with nothing written and nothing waiting. The limit of
    // 60000 simulated milliseconds stops a run that never settles.
    while (quietIterations < 20 && now < 1000 + 60000)
    {
        clock.set (++now);
        if (inbox.empty())
            receiveStep();
        else
        {
            answerChunk (inbox.front());
            inbox.pop_front();
        }
        if (auto text = taken())
            messages.push_back (*text);
        transmitStep();

        // Copies only the reports added since the last iteration; copying the full history each
        // time would grow costly over thousands of requests.
        const auto fresh = readUnit<std::vector<Bytes>> ([&] (const simunit::Snapshot& s) {
            std::vector<Bytes> reports;
            for (auto i = reportsSeen; i < s.writtenReports.size(); ++i)
                reports.push_back (s.writtenReports[i].bytes);
            return reports;
        });
        // Moves past the reports just read, or they would be answered again in the next iteration.
        reportsSeen += fresh.size();
        for (const auto& report : fresh)
        {
            // Report number, SOH, then the request code (never escaped for 2 and 3).
            ASSERT_GE (report.size(), 3u);
            // The erase is answered once and each program request twice, so the duplication begins
            // with programming.
            if (report[2] == eraseFlash)
                inbox.push_back (frameOf (eraseAnswer));
            else if (report[2] == programFlash)
            {
                inbox.push_back (frameOf (programAnswer));
                inbox.push_back (frameOf (programAnswer));
            }
        }
        // Any new report or waiting answer sets the count back to zero, so only an unbroken quiet
        // spell ends the loop.
        quietIterations = (fresh.empty() && inbox.empty()) ? quietIterations + 1 : 0;
    }
    ASSERT_TRUE (inbox.empty()) << "the run did not settle";

    const auto seenByUnit = simunit::unit().snapshot();
    const auto& target = seenByUnit.target;
    ASSERT_TRUE (target.endOfFileReceived);
    EXPECT_EQ (target.recordChecksumErrors, 0);
    std::vector<Bytes> received;
    for (auto i = target.runStart; i < target.records.size(); ++i)
        received.push_back (target.records[i].bytes);
    // Compared as a bool so that a mismatch prints the two sizes and not thousands of records.
    EXPECT_TRUE (received == records) << "the unit holds " << received.size() << " records of " << records.size();
    // Two records per request. A higher count would mean that a duplicate answer had caused
    // records to be sent again.
    EXPECT_EQ (target.programRequests, static_cast<int> (records.size() / 2)) << "every request sent once";

    ASSERT_FALSE (messages.empty());
    EXPECT_EQ (messages.back(), completionLine);
    EXPECT_EQ (std::count (messages.begin(), messages.end(), noResponseLine), 0);

    // Of the two answers per request, all but the ones that set off requests 2 to the last find
    // the image at its end, and each of them posts the completion line again.
    const long answers = 2L * target.programRequests;
    const long completions = static_cast<long> (std::count (messages.begin(), messages.end(), completionLine));
    // For the 4320 records of the main image there are 2160 requests and 4320 answers. Of these,
    // 2159 set off requests 2 to 2160, and the remaining 2161 each post the completion line.
    EXPECT_EQ (completions, answers - (target.programRequests - 1));
}

} // namespace
