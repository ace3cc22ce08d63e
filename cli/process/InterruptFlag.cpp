#include "cli/process/InterruptFlag.h"

#include <atomic>

#if defined(_WIN32)
 #include <windows.h>
#else
 #include <csignal>
#endif

namespace
{
std::atomic<bool> interrupted { false };
static_assert (std::atomic<bool>::is_always_lock_free, "the signal handler may only touch lock-free atomics");

#if defined(_WIN32)
// Called on a thread of its own; returning TRUE keeps the process alive to close its units.
BOOL WINAPI onConsoleControl (DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    InterruptFlag::raise();
    return TRUE;
}
#else
extern "C" void onInterrupt (int)
{
    InterruptFlag::raise();
}
#endif
} // namespace

void InterruptFlag::installHandler()
{
#if defined(_WIN32)
    // A process started in a console process group of its own begins with Ctrl-C ignored; the tool
    // should still stop on the operator's Ctrl-C.
    ::SetConsoleCtrlHandler (nullptr, FALSE);
    ::SetConsoleCtrlHandler (onConsoleControl, TRUE);
#else
    std::signal (SIGINT, onInterrupt);
#endif
}

void InterruptFlag::raise() noexcept
{
    interrupted.store (true);
}

bool InterruptFlag::isRaised() noexcept
{
    return interrupted.load();
}

void InterruptFlag::clear() noexcept
{
    interrupted.store (false);
}
