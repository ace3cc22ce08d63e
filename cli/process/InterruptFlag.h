#pragma once

#include <string>

// Ctrl-C as a flag the tool polls between message-loop slices, so it can close the unit cleanly
// instead of dying in the middle of a write. The same calls on every platform; only what a wake-up
// is differs.
class InterruptFlag final
{
public:
#if defined(_WIN32)
    using WakeUp = void*; // an auto-reset event (HANDLE) that raise() sets
#else
    using WakeUp = int; // the read end of a pipe that raise() writes to
#endif
    // What a wait beside others watches (WaitForMultipleObjects, poll()) so that it ends at once on
    // Ctrl-C: made on first use, kept for the process's life. Null or -1 if it could not be made.
    static WakeUp wakeUp();
    // Whoever saw the wake-up signalled empties it, so the next wait waits again (on Windows the
    // wait itself has reset the event: nothing to do).
    static void drainWakeUps() noexcept;

    // Routes SIGINT to raise(); on Windows, the console's Ctrl-C and Ctrl-Break (the latter is how
    // the parent of `program --all` interrupts each child).
    static void installHandler();

    // Console control events reach no process without a console: on Windows the parent of
    // `program --all` then interrupts a child through an event of this name, which the child's
    // isRaised() looks at.
    static std::wstring eventNameFor (unsigned long processId);

    // Async-signal-safe.
    static void raise() noexcept;
    static bool isRaised() noexcept;
    static void clear() noexcept;
};
