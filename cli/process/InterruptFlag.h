#pragma once

// Ctrl-C as a flag every wait of the tool looks at (a unit's driver between its steps, the waits for
// a unit to come or go), so each unit is closed cleanly instead of the tool dying in the middle of a
// write. The same calls on every platform; only how the key press arrives differs.
class InterruptFlag final
{
public:
    // Routes SIGINT to raise(); on Windows, the console's Ctrl-C and Ctrl-Break.
    static void installHandler();

    // Async-signal-safe.
    static void raise() noexcept;
    static bool isRaised() noexcept;
    static void clear() noexcept;
};
