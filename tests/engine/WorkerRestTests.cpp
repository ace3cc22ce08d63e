// The connection's worker at rest: while no request is armed or awaited it reads the port only now
// and then, a request armed meanwhile still goes out at once, a stop request ends the rest at once,
// and a late answer is still acted on.
#include "support/MessageLoopWait.h"
#include "support/Timing.h"
#include "support/UnitSetup.h"

#include "engine/BootLoader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace
{

using namespace testsupport;

constexpr std::uint8_t readVersion = 0x01;
// The longest the worker may rest, as promised to a late answer.
constexpr double restMs = 50.0;

int readCount()
{
    return readUnit<int> ([] (const simunit::Snapshot& s) { return s.reads; });
}

std::size_t deliveredCount()
{
    return readUnit<std::size_t> ([] (const simunit::Snapshot& s) { return s.deliveredReports.size(); });
}

class WorkerRest : public ::testing::Test
{
protected:
    void SetUp() override { simunit::unit().configure (simunit::Config {}); }

    // A connection that has its version answer and nothing more to do.
    std::unique_ptr<BootLoader> connectedAndIdle()
    {
        auto bootLoader = std::make_unique<BootLoader>();
        const auto versionAnswered = [] { return deliveredCount() > 0; };
        const bool answered = waitUntil (versionAnswered, 5000);
        EXPECT_TRUE (answered) << "no version answer";
        waitFor (200);
        return bootLoader;
    }
};

TEST_F (WorkerRest, ConnectedAndIdleItReadsAboutTwentyTimesASecond)
{
    const auto bootLoader = connectedAndIdle();
    const int before = readCount();
    const auto start = SteadyClock::now();
    waitFor (1000);
    const double elapsed = millisecondsBetween (start, SteadyClock::now());
    const int reads = readCount() - before;

    // At a 1 ms cadence this would be several hundred; a slow machine only lowers it.
    EXPECT_LE (reads, static_cast<int> (elapsed / restMs) + 5) << "over " << elapsed << " ms";
    EXPECT_GE (reads, 5) << "it still looks at the port while resting";
}

TEST_F (WorkerRest, ARequestArmedWhileRestingGoesOutAtOnce)
{
    const auto bootLoader = connectedAndIdle();
    // Five times, at unrelated moments of the rest: a worker that slept its rest out would be late
    // by up to 50 ms, on average 25, at least once.
    double slowest = 0.0;
    for (int i = 0; i < 5; ++i)
    {
        waitFor (70 + 13 * i);
        const std::size_t written = writtenCount();
        const auto armedAt = SteadyClock::now();
        ASSERT_TRUE (bootLoader->sendCommand (readVersion, 1, 200));
        while (writtenCount() == written && millisecondsBetween (armedAt, SteadyClock::now()) < 1000)
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        slowest = std::max (slowest, millisecondsBetween (armedAt, SteadyClock::now()));
        waitFor (20); // its answer
    }
    EXPECT_LT (slowest, 20.0) << "the first attempt waited for the rest to end";
}

TEST_F (WorkerRest, DeletedWhileRestingItStopsAtOnce)
{
    // Five connections, each deleted at another moment of its rest: a worker that slept its rest
    // out would hold the destructor up to 50 ms, on average 25, at least once.
    double slowest = 0.0;
    for (int i = 0; i < 5; ++i)
    {
        auto bootLoader = connectedAndIdle();
        waitFor (13 * i);
        const auto deletedAt = SteadyClock::now();
        bootLoader.reset();
        slowest = std::max (slowest, millisecondsBetween (deletedAt, SteadyClock::now()));
    }
    EXPECT_LT (slowest, 20.0) << "the stop request waited for the rest to end";
}

TEST_F (WorkerRest, ALateAnswerIsStillReadWithinTheRest)
{
    simunit::Config config;
    config.answerDelayMsByCode[readVersion] = 300;
    simunit::unit().configure (config);
    const auto bootLoader = connectedAndIdle();
    waitFor (1000); // the late answers to the connection's own version requests

    // One attempt, given up after 20 ms: the answer comes 280 ms after that, to a resting worker.
    ASSERT_TRUE (bootLoader->sendCommand (readVersion, 1, 20));
    const std::size_t delivered = deliveredCount();
    ASSERT_TRUE (waitUntil ([&] { return deliveredCount() > delivered; }, 2000)) << "the late answer was never read";

    const auto seen = simunit::unit().snapshot();
    const auto answerDue = seen.requests.back().at + std::chrono::milliseconds (300);
    const double readLate = millisecondsBetween (answerDue, seen.deliveredReports.back().at);
    EXPECT_GE (readLate, 0.0);
    EXPECT_LE (readLate, restMs + 50.0) << "read later than one rest after it came";
}

} // namespace
