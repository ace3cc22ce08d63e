#pragma once

#include <functional>

// Runs the framework's message loop (the connection's forwarder is a timer on it) in short slices
// until a condition holds, the time is up, or Ctrl-C was pressed. Message thread only.
class MessagePump final
{
public:
    enum class Result
    {
        done,
        timedOut,
        interrupted
    };

    // timeoutMs < 0 waits without limit.
    static Result runUntil (const std::function<bool()>& done, int timeoutMs,
                            const std::function<void()>& eachSlice = nullptr);

    static constexpr int sliceMs = 5;
};
