#pragma once

// Counting the process's threads, to see that a connection's worker has gone.

#include "support/MessageLoopWait.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace testsupport
{

// Threads of this process; a connection's worker is one of them while it runs.
inline int threadCount()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator ("/proc/self/task"))
        ++count;
    return count;
}

// A worker's thread leaves the process a moment after it has told its owner it is done (the
// framework's threads are detached), so a count taken right then may still include it. A thread
// that has not been told to stop never leaves, so waiting a bounded while separates the two.
inline int threadCountOnceSettledAt (int expected, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    int count = threadCount();
    while (count != expected && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
        count = threadCount();
    }
    return count;
}

// The framework's timer thread starts with the first timer and then stays; starting it before any
// thread is counted keeps counts comparable.
inline void warmUpTimerThread()
{
    struct Unused final : juce::Timer
    {
        void timerCallback() override {}
    } timer;
    timer.startTimer (1000);
    waitFor (20);
    timer.stopTimer();
}

} // namespace testsupport
