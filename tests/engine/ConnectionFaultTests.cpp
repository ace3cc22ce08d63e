// A BootLoader with its real worker thread and forwarder when the unit misbehaves or the connection
// is torn down at awkward moments: a unit that never answers, one unplugged mid-run, deletion
// during programming and during a write the unit does not take, and no unit at all.
#include "support/LogLines.h"
#include "support/LogRecorder.h"
#include "support/MessageLoopWait.h"
#include "support/ReferenceFraming.h"
#include "support/Strings.h"
#include "support/Timing.h"
#include "support/Tolerances.h"
#include "support/UnitSetup.h"

#include "engine/BootLoader.h"
#include "hid/HidLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace
{

using namespace testsupport;

// One connection with its log, opened against the unit as configured by the test.
class Connection
{
public:
    Connection()
        : recorder (log)
    {
        bootLoader = std::make_unique<BootLoader>();
        bootLoader->setLog (&log);
    }

    bool waitForLine (const juce::String& text, int timeoutMs)
    {
        return waitUntil (
            [&] {
                recorder.poll();
                return recorder.contains (text);
            },
            timeoutMs);
    }

    // Connected, version shown, image loaded and the erase sent, as the buttons do it.
    bool startProgramming (ImageSelector which)
    {
        if (! waitForLine (versionLine, 3000) || ! bootLoader->loadImage (which))
            return false;
        log.addLine ("Programming...");
        return bootLoader->sendCommand (eraseFlash, 3, 5000);
    }

    // Milliseconds the destructor took.
    double destroy()
    {
        const auto start = SteadyClock::now();
        bootLoader.reset();
        return millisecondsBetween (start, SteadyClock::now());
    }

    CommandComponent log;
    LogRecorder recorder;
    std::unique_ptr<BootLoader> bootLoader;
};

TEST (ConnectionFaults, SilentUnitGetsThirtyVersionRequestsThenTheNoResponseLine)
{
    simunit::unit().configure (unitConfig ([] (simunit::Config& c) { c.silentCodes = { 0x01 }; }));

    Connection connection;
    ASSERT_TRUE (connection.waitForLine (noResponseLine, 9000)) << connection.recorder.joined();
    const auto lineSeenAt = *connection.recorder.firstSeen (noResponseLine);

    // Nothing follows: the request has run out of attempts and the connection stays open.
    waitFor (300);
    connection.recorder.poll();

    const auto snapshot = simunit::unit().snapshot();
    const auto& writes = snapshot.writtenReports;
    ASSERT_EQ (writes.size(), 30u);

    for (std::size_t i = 0; i < writes.size(); ++i)
        EXPECT_EQ (writes[i].bytes, versionRequestReport) << "write " << i;

    for (std::size_t i = 1; i < writes.size(); ++i)
    {
        const double gap = millisecondsBetween (writes[i - 1].at, writes[i].at);
        EXPECT_GE (gap, 199.0) << "between writes " << i - 1 << " and " << i;
        EXPECT_LE (gap, 200.0 + tightLateToleranceMs) << "between writes " << i - 1 << " and " << i;
    }

    const double span = millisecondsBetween (writes.front().at, writes.back().at);
    EXPECT_GE (span, 29 * 200.0 - 1.0);
    EXPECT_LE (span, 29 * 200.0 + 1000.0);

    // Reported within a forwarder tick or so of the last attempt, not a delay later.
    const double reportedAfter = millisecondsBetween (writes.back().at, lineSeenAt);
    EXPECT_GE (reportedAfter, 0.0);
    EXPECT_LE (reportedAfter, 50.0 + tightLateToleranceMs);

    EXPECT_EQ (connection.recorder.texts(), linesOf ({ deviceConnected, noResponseLine }));
    EXPECT_TRUE (connection.bootLoader->isConnected());
    EXPECT_EQ (snapshot.openDevices, 1);
}

TEST (ConnectionFaults, UnitUnpluggedDuringProgrammingStopsTheRunWithTheNoResponseLine)
{
    // The unit takes this many requests; the answer to the last one is never read.
    constexpr int requestsTaken = 500;
    simunit::unit().configure (unitConfig ([] (simunit::Config& c) { c.unplugAfterRequests = requestsTaken; }));

    Connection connection;
    ASSERT_TRUE (connection.startProgramming (ImageSelector::main));

    // The two repeats of the unanswered program request fail but still count as attempts, 5000 ms
    // apart; the line follows the third attempt.
    std::optional<SteadyClock::time_point> failedSeenAt[2];
    ASSERT_TRUE (waitUntil (
        [&] {
            // The unit first, so a write is never seen after the line it led to.
            const int failed = readUnit<int> ([] (const simunit::Snapshot& s) { return s.failedWrites; });
            for (int i = 0; i < 2; ++i)
                if (failed > i && ! failedSeenAt[i])
                    failedSeenAt[i] = SteadyClock::now();
            connection.recorder.poll();
            return connection.recorder.contains (noResponseLine);
        },
        13000))
        << connection.recorder.joined();
    const auto lineSeenAt = *connection.recorder.firstSeen (noResponseLine);

    waitFor (200);
    connection.recorder.poll();

    const auto snapshot = simunit::unit().snapshot();
    ASSERT_TRUE (snapshot.unplugged);
    ASSERT_EQ (snapshot.requests.size(), static_cast<std::size_t> (requestsTaken));
    EXPECT_EQ (snapshot.failedWrites, 2);
    EXPECT_EQ (snapshot.deliveredReports.size(), static_cast<std::size_t> (requestsTaken - 1));
    EXPECT_FALSE (snapshot.target.endOfFileReceived);

    ASSERT_TRUE (failedSeenAt[0].has_value());
    ASSERT_TRUE (failedSeenAt[1].has_value());
    const auto lastTaken = snapshot.requests.back().at;
    const double firstRepeatAfter = millisecondsBetween (lastTaken, *failedSeenAt[0]);
    const double secondRepeatAfter = millisecondsBetween (*failedSeenAt[0], *failedSeenAt[1]);
    EXPECT_GE (firstRepeatAfter, 5000.0 - 1.0);
    EXPECT_LE (firstRepeatAfter, 5000.0 + lateToleranceMs);
    // Both moments are seen by polling, so the earlier one may be seen late.
    EXPECT_GE (secondRepeatAfter, 5000.0 - 50.0);
    EXPECT_LE (secondRepeatAfter, 5000.0 + lateToleranceMs);

    const double reportedAfter = millisecondsBetween (*failedSeenAt[1], lineSeenAt);
    EXPECT_GE (reportedAfter, 0.0);
    EXPECT_LE (reportedAfter, 50.0 + tightLateToleranceMs);

    // The run stopped there: the no-response line is the last word, the connection stays open.
    EXPECT_EQ (connection.recorder.last(), noResponseLine);
    EXPECT_EQ (connection.recorder.count (noResponseLine), 1);
    EXPECT_FALSE (connection.recorder.contains (completionLine));
    EXPECT_TRUE (connection.bootLoader->isConnected());
    EXPECT_EQ (snapshot.openDevices, 1);

    connection.destroy();
    const auto closed = simunit::unit().snapshot();
    EXPECT_EQ (closed.openDevices, 0);
    EXPECT_EQ (closed.closes, 1);
}

TEST (ConnectionFaults, DeletedDuringProgrammingStopsWithinOneIterationAndClosesTheDevice)
{
    simunit::unit().configure (simunit::Config {});

    Connection connection;
    ASSERT_TRUE (connection.startProgramming (ImageSelector::main));
    ASSERT_TRUE (waitUntil ([] { return requestCount() >= 300; }, 5000));

    const double destructionMs = connection.destroy();
    EXPECT_LT (destructionMs, 100.0);

    // The worker has closed the device and released the library before the destructor returned.
    const auto atReturn = simunit::unit().snapshot();
    EXPECT_EQ (atReturn.openDevices, 0);
    EXPECT_EQ (atReturn.closes, 1);
    EXPECT_EQ (atReturn.hidExitCalls, 1);
    EXPECT_FALSE (atReturn.target.endOfFileReceived) << "the run should still have been under way";

    waitFor (200);
    const auto later = simunit::unit().snapshot();
    EXPECT_EQ (later.writtenReports.size(), atReturn.writtenReports.size());
    EXPECT_EQ (later.requests.size(), atReturn.requests.size());
}

TEST (ConnectionFaults, DeletedWhileAWriteIsBlockedWaitsForTheWriteToReturn)
{
    constexpr int blockedMs = 1500;
    simunit::unit().configure (unitConfig ([] (simunit::Config& c) { c.blockedWriteMs = blockedMs; }));

    Connection connection;
    auto& engine = connection.bootLoader->getEngine();

    // Forwarding "Device connected" arms the version request; the worker takes its first attempt
    // and is inside the write from then on until the unit gives up on it. The deadline of the next
    // attempt is set only once that write has returned.
    auto lastCheckBeforeWrite = SteadyClock::now();
    double longestLookMs = 0.0;
    ASSERT_TRUE (waitUntil (
        [&] {
            const auto lookStart = SteadyClock::now();
            const auto fields = engine.getTransmitFields();
            longestLookMs = std::max (longestLookMs, millisecondsBetween (lookStart, SteadyClock::now()));

            const bool writing = fields.lastCommand == readVersion && fields.attemptsLeft == 29
                                 && fields.txState == retry && fields.nextAttemptAt == 0;
            if (! writing)
                lastCheckBeforeWrite = SteadyClock::now();
            return writing;
        },
        2000));

    // The message thread is not held up by the write: the engine lock is free while it blocks.
    const auto sendStart = SteadyClock::now();
    EXPECT_TRUE (connection.bootLoader->sendCommand (eraseFlash, 3, 5000));
    EXPECT_LT (millisecondsBetween (sendStart, SteadyClock::now()), 50.0);
    EXPECT_LT (longestLookMs, 50.0);
    EXPECT_EQ (readUnit<int> ([] (const simunit::Snapshot& s) { return s.failedWrites; }), 0)
        << "the write should still be blocked";

    const double destructionMs = connection.destroy();
    const auto returnedAt = SteadyClock::now();

    // The write began after the last check that saw it not yet taken, so it could not have
    // returned before blockedMs after that check.
    EXPECT_GE (millisecondsBetween (lastCheckBeforeWrite, returnedAt), blockedMs - 1.0);
    EXPECT_LE (destructionMs, blockedMs + lateToleranceMs);

    // By the time the destructor returned the write had come back and the device was closed.
    const auto atReturn = simunit::unit().snapshot();
    EXPECT_EQ (atReturn.failedWrites, 1);
    EXPECT_TRUE (atReturn.writtenReports.empty());
    EXPECT_EQ (atReturn.openDevices, 0);
    EXPECT_EQ (atReturn.closes, 1);
    EXPECT_EQ (atReturn.hidExitCalls, 1);

    waitFor (100);
    connection.recorder.poll();
    EXPECT_EQ (connection.recorder.texts(), linesOf ({ deviceConnected }));
}

TEST (ConnectionFaults, AReconnectClosesTheDeviceAndEndsTheLibraryBeforeStartingItAgain)
{
    // From the library's state at a program's start.
    HidLibrary::end();
    simunit::unit().configure (simunit::Config {});

    for (int connection = 0; connection < 2; ++connection)
    {
        Connection disconnected;
        ASSERT_TRUE (disconnected.waitForLine (versionLine, 3000)) << disconnected.recorder.joined();
    }
    EXPECT_EQ (simunit::unit().snapshot().lifetimeCalls,
               (std::vector<std::string> { "hid_init", "hid_open", "hid_close", "hid_exit", "hid_init", "hid_open",
                                           "hid_close", "hid_exit" }));
}

TEST (ConnectionFaults, WithoutADeviceTheWorkerEndsAndDeletionDoesNotWait)
{
    simunit::unit().configure (unitWith (simunit::DeviceSet::none));

    Connection connection;
    ASSERT_TRUE (waitUntil ([&] { return ! connection.bootLoader->isThreadRunning(); }, 2000));

    waitFor (200);
    connection.recorder.poll();
    EXPECT_TRUE (connection.recorder.lines().empty()) << connection.recorder.joined();
    EXPECT_FALSE (connection.bootLoader->isConnected());

    // A failed search is not followed by a close.
    const auto snapshot = simunit::unit().snapshot();
    EXPECT_EQ (snapshot.failedOpens, 1);
    EXPECT_EQ (snapshot.opens, 0);
    EXPECT_EQ (snapshot.hidExitCalls, 0);

    // Well under the destructor's 100 ms wait.
    EXPECT_LT (connection.destroy(), 50.0);
}

} // namespace
