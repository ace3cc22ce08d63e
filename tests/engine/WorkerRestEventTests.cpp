// The worker's rest on its own: how long a rest lasts, and what ends it early. The same cases run
// on Windows under Wine (tests/windows/worker_rest_test.sh), where the rest is a native event.
#include "support/Tolerances.h"

#include "engine/WorkerRest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

// A rest that nothing ends early, in milliseconds, and whether it said it was woken.
double timedRest (WorkerRest& rest, int ms, bool& woken)
{
    const auto start = Clock::now();
    woken = rest.rest (ms);
    return millisecondsSince (start);
}

// Long enough that a rest a wake failed to end cannot pass for one that it did end.
constexpr int longRestMs = 5000;

TEST (WorkerRestEvent, ARestNothingEndsLastsItsTime)
{
    // 1 ms is the worker's pace while a request is out, 50 ms its rest while idle.
    for (const int ms : { 1, 5, 50 })
    {
        WorkerRest rest;
        std::vector<double> took;
        for (int i = 0; i < 15; ++i)
        {
            bool woken = true;
            took.push_back (timedRest (rest, ms, woken));
            EXPECT_FALSE (woken) << ms << " ms rest " << i;
        }
        std::sort (took.begin(), took.end());
        // Never cut short (less a clock tick's rounding): a rest that returned at once would make
        // the worker spin.
        EXPECT_GE (took.front(), ms - 0.5) << ms << " ms rest";
        // How close to its time a rest ends is the benchmarks' concern (bench/windows/rest_cost.cpp):
        // a machine kept busy by other work wakes a thread only at its next scheduler tick or so, and
        // Wine's waits pass through its server. Here only a rest that ignores its time fails.
        EXPECT_LE (took[took.size() / 2], ms + testsupport::tightLateToleranceMs) << ms << " ms rest";
    }
}

TEST (WorkerRestEvent, AWakeFromAnotherThreadEndsTheRestAtOnce)
{
    // Woken before the rest begins (the worker busy with its steps), early in it, and later on.
    for (const int wakeAfterMs : { 0, 20, 100 })
    {
        WorkerRest rest;
        Clock::time_point wokenAt;
        std::thread waker ([&] {
            std::this_thread::sleep_for (std::chrono::milliseconds (wakeAfterMs));
            wokenAt = Clock::now();
            rest.wake();
        });
        // The wake has been given before the rest begins.
        if (wakeAfterMs == 0)
            waker.join();
        const bool woken = rest.rest (longRestMs);
        const auto returnedAt = Clock::now();
        if (waker.joinable())
            waker.join();

        const double lateMs = std::chrono::duration<double, std::milli> (returnedAt - wokenAt).count();
        EXPECT_TRUE (woken) << "woken after " << wakeAfterMs << " ms";
        EXPECT_LE (lateMs, testsupport::lateToleranceMs) << "woken after " << wakeAfterMs << " ms";
    }
}

TEST (WorkerRestEvent, OneRestUsesUpEveryWakeGivenBeforeIt)
{
    WorkerRest rest;
    rest.wake();
    rest.wake();
    rest.wake();

    bool woken = false;
    EXPECT_LE (timedRest (rest, longRestMs, woken), testsupport::lateToleranceMs);
    EXPECT_TRUE (woken);

    // Nothing left to end the next one.
    EXPECT_GE (timedRest (rest, 20, woken), 19.5);
    EXPECT_FALSE (woken);
}

} // namespace
