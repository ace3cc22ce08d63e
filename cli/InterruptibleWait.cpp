#include "cli/InterruptibleWait.h"

#include "cli/process/InterruptFlag.h"
#include "engine/MessageLoopWait.h"

InterruptibleWait::Result InterruptibleWait::until (const std::function<bool()>& done, int timeoutMs,
                                                    const std::function<void()>& eachSlice)
{
    // Ctrl-C ends the wait as the condition does; which of them ended it is noted on the way.
    auto result = Result::timedOut;
    const auto ended = [&] {
        if (eachSlice)
            eachSlice();
        if (done())
            result = Result::done;
        else if (InterruptFlag::isRaised())
            result = Result::interrupted;
        return result != Result::timedOut;
    };
    MessageLoopWait::until (ended, timeoutMs, sliceMs);
    return result;
}
