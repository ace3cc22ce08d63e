#pragma once

// How long the message thread goes without running a timer: the largest gap between consecutive
// ticks of a timer on it since the last reset.

#include "support/Timing.h"

#include <juce_events/juce_events.h>

#include <algorithm>

namespace testsupport
{

class TickGapTimer final : public juce::Timer
{
public:
    explicit TickGapTimer (int intervalMs) { startTimer (intervalMs); }
    ~TickGapTimer() override { stopTimer(); }

    void reset()
    {
        lastTick = SteadyClock::now();
        largestGapMs = 0.0;
    }

    double largestGap() const { return largestGapMs; }

    void timerCallback() override
    {
        const auto now = SteadyClock::now();
        largestGapMs = std::max (largestGapMs, millisecondsBetween (lastTick, now));
        lastTick = now;
    }

private:
    SteadyClock::time_point lastTick = SteadyClock::now();
    double largestGapMs = 0.0;
};

} // namespace testsupport
