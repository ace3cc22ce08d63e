#pragma once

// Clocks for timing what the tool does from outside it.

#include <juce_core/juce_core.h>

#include <chrono>

namespace testsupport
{

using SteadyClock = std::chrono::steady_clock;

inline double millisecondsBetween (SteadyClock::time_point from, SteadyClock::time_point to)
{
    return std::chrono::duration<double, std::milli> (to - from).count();
}

// The framework's monotonic counter, in milliseconds.
inline double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

} // namespace testsupport
