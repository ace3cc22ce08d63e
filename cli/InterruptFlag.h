#pragma once

// Ctrl-C as a flag the tool polls between message-loop slices, so it can close the unit cleanly
// instead of dying in the middle of a write.
class InterruptFlag final
{
public:
    // Routes SIGINT to raise(); on Windows, the console's Ctrl-C and Ctrl-Break (the latter is how
    // the parent of `program --all` interrupts each child).
    static void installHandler();

    // Async-signal-safe.
    static void raise() noexcept;
    static bool isRaised() noexcept;
    static void clear() noexcept;
};
