#pragma once

// Waiting while the framework's message loop runs, so that timers, the connection watchdog and the
// forwarder all run for real meanwhile. Message thread only.

#include <juce_events/juce_events.h>

#include <functional>

namespace testsupport
{

// How long the loop runs before a waiting test looks again. Tests that time the engine's delays by
// polling look every 2 ms; driving a panel and measuring whole runs, which time nothing by polling,
// run it in 5 ms slices.
inline constexpr int fineSliceMs = 2;
inline constexpr int coarseSliceMs = 5;

// Runs the loop until `done` holds or `timeoutMs` has passed (never gives up when it is below
// zero); `done` is checked before every slice. True if it held.
inline bool waitUntil (const std::function<bool()>& done, int timeoutMs, int sliceMs = fineSliceMs)
{
    const double deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    for (;;)
    {
        if (done())
            return true;
        if (timeoutMs >= 0 && juce::Time::getMillisecondCounterHiRes() >= deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (sliceMs);
    }
}

inline void waitFor (int ms, int sliceMs = fineSliceMs)
{
    waitUntil ([] { return false; }, ms, sliceMs);
}

} // namespace testsupport
