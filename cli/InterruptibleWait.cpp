/*
 * Polls a condition between short sleeps on a steady clock, checking the condition first, then the
 * interrupt flag, then the deadline. A condition met at the last moment thus still counts as done,
 * and a timeout of 0 asks once without sleeping.
 */
#include "cli/InterruptibleWait.h"

#include "cli/process/InterruptFlag.h"

#include <algorithm>
#include <chrono>
#include <thread>

InterruptibleWait::Result InterruptibleWait::until (const std::function<bool()>& done, int timeoutMs,
                                                    const std::function<void()>& eachSlice)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds (std::max (timeoutMs, 0));
    for (;;)
    {
        if (eachSlice)
            eachSlice();
        if (done())
            return Result::done;
        if (InterruptFlag::isRaised())
            return Result::interrupted;
        const auto now = Clock::now();
        if (timeoutMs >= 0 && now >= deadline)
            return Result::timedOut;
        auto slice = std::chrono::duration_cast<Clock::duration> (std::chrono::milliseconds (sliceMs));
        // With 2 ms left it sleeps for 2, not 5.
        if (timeoutMs >= 0)
            slice = std::min (slice, deadline - now);
        std::this_thread::sleep_for (slice);
    }
}
