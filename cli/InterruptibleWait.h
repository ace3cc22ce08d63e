#pragma once

#include <functional>

// A MessageLoopWait that Ctrl-C also ends: the framework's message loop (the connection's
// forwarder is a timer on it) runs in short slices until a condition holds, the time is up, or
// Ctrl-C was pressed. Message thread only.
class InterruptibleWait final
{
public:
    enum class Result
    {
        done,
        timedOut,
        interrupted
    };

    // timeoutMs < 0 waits without limit.
    static Result until (const std::function<bool()>& done, int timeoutMs,
                         const std::function<void()>& eachSlice = nullptr);

    static constexpr int sliceMs = 5;
};
