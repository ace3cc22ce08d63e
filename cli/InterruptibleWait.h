#pragma once

#include <functional>

// Waits in short sleeps until a condition holds, the time is up, or Ctrl-C was pressed: the waits
// for a unit to appear or to go. A unit's conversation waits on its port instead (UnitDriver).
class InterruptibleWait final
{
public:
    enum class Result
    {
        done,
        timedOut,
        interrupted
    };

    // `done` is asked before every sleep of at most `sliceMs`, after `eachSlice`; timeoutMs < 0
    // waits without limit.
    static Result until (const std::function<bool()>& done, int timeoutMs,
                         const std::function<void()>& eachSlice = nullptr);

    static constexpr int sliceMs = 5;
};
