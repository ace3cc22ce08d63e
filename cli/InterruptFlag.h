#pragma once

// Ctrl-C as a flag the tool polls between message-loop slices, so it can close the unit cleanly
// instead of dying in the middle of a write.
class InterruptFlag final
{
public:
    // Routes SIGINT to raise().
    static void installHandler();

    // Async-signal-safe.
    static void raise() noexcept;
    static bool isRaised() noexcept;
    static void clear() noexcept;
};
