#pragma once

#if defined(_WIN32)
 #include <string>
#endif

// Ctrl-C as a flag the tool polls between message-loop slices, so it can close the unit cleanly
// instead of dying in the middle of a write.
class InterruptFlag final
{
public:
    // Routes SIGINT to raise(); on Windows, the console's Ctrl-C and Ctrl-Break (the latter is how
    // the parent of `program --all` interrupts each child).
    static void installHandler();

#if defined(_WIN32)
    // Console control events reach no process without a console: the parent of `program --all` then
    // interrupts a child through an event of this name, which the child's isRaised() looks at.
    static std::wstring eventNameFor (unsigned long processId);
#endif

#if defined(_WIN32)
    // An auto-reset event that raise() sets, so a wait on it beside others ends at once on Ctrl-C.
    static void* wakeEvent();
#else
    // The read end of a pipe that raise() writes to, so a poll() on it beside others ends at once on
    // Ctrl-C; whoever sees it readable empties it with drainWakeUps(). -1 if it could not be made.
    static int wakeFd();
    static void drainWakeUps() noexcept;
#endif

    // Async-signal-safe.
    static void raise() noexcept;
    static bool isRaised() noexcept;
    static void clear() noexcept;
};
