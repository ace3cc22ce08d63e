#include "cli/InterruptFlag.h"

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
// The event the parent of `program --all` sets to interrupt this process, if it made one.
struct InterruptEvent
{
    HANDLE handle = nullptr;
    ~InterruptEvent()
    {
        if (handle != nullptr)
            ::CloseHandle (handle);
    }
};
InterruptEvent interruptEvent;

// Called on a thread of its own; returning TRUE keeps the process alive to close its unit.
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
    // A process started in a console process group of its own begins with Ctrl-C ignored; a child
    // of `program --all` should still stop on the operator's Ctrl-C like its parent.
    ::SetConsoleCtrlHandler (nullptr, FALSE);
    ::SetConsoleCtrlHandler (onConsoleControl, TRUE);
    if (interruptEvent.handle == nullptr)
        interruptEvent.handle = ::OpenEventW (SYNCHRONIZE, FALSE, eventNameFor (::GetCurrentProcessId()).c_str());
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
#if defined(_WIN32)
    if (interruptEvent.handle != nullptr && ::WaitForSingleObject (interruptEvent.handle, 0) == WAIT_OBJECT_0)
        raise();
#endif
    return interrupted.load();
}

#if defined(_WIN32)
std::wstring InterruptFlag::eventNameFor (unsigned long processId)
{
    return L"Local\\bootloader-cli-interrupt-" + std::to_wstring (processId);
}
#endif

void InterruptFlag::clear() noexcept
{
    interrupted.store (false);
}
