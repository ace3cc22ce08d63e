/*
 * Alternates the checks of a wait with short turns of the message loop, so the condition, Ctrl-C
 * and the deadline are looked at once per slice.
 */
#include "cli/MessagePump.h"

#include "cli/InterruptFlag.h"

#include <juce_events/juce_events.h>

MessagePump::Result MessagePump::runUntil (const std::function<bool()>& done, int timeoutMs,
                                           const std::function<void()>& eachSlice)
{
    const double deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    for (;;)
    {
        if (eachSlice)
            eachSlice();
        if (done())
            return Result::done;
        if (InterruptFlag::isRaised())
            return Result::interrupted;
        // Comes last, so a condition met right at the deadline still counts as done; a timeout of
        // 0 checks once and dispatches nothing.
        if (timeoutMs >= 0 && juce::Time::getMillisecondCounterHiRes() >= deadline)
            return Result::timedOut;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (sliceMs);
    }
}
