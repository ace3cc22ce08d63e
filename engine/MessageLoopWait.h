#pragma once

#include <juce_events/juce_events.h>

#include <functional>

// The one way this program waits on the message thread without stopping it: the framework's
// message loop (a connection's forwarder and watchdog are timers on it) runs in short slices until
// a condition holds. The command line adds Ctrl-C (InterruptibleWait), the tests their slices.
class MessageLoopWait final
{
public:
    // `done` is asked before every slice of `sliceMs`; gives up once `timeoutMs` has passed, or
    // never when it is below zero. True if `done` held. Message thread only.
    static bool until (const std::function<bool()>& done, int timeoutMs, int sliceMs)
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
};
