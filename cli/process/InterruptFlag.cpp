#include "cli/process/InterruptFlag.h"

#include <atomic>
#include <mutex>

#if defined(_WIN32)
 #include <windows.h>
#else
 #include <cerrno>
 #include <csignal>
 #include <fcntl.h>
 #include <unistd.h>
#endif

namespace
{
std::atomic<bool> interrupted { false };
static_assert (std::atomic<bool>::is_always_lock_free, "the signal handler may only touch lock-free atomics");

// Made once, before the handler is installed where the program installs one, and kept for the
// process's life: raise() may run at any moment, in a signal handler too.
std::once_flag wakeMade;
#if defined(_WIN32)
std::atomic<HANDLE> wakeEventHandle { nullptr };

void makeWake()
{
    std::call_once (wakeMade, [] { wakeEventHandle.store (::CreateEventW (nullptr, FALSE, FALSE, nullptr)); });
}
#else
std::atomic<int> wakeWriteEnd { -1 };
std::atomic<int> wakeReadEnd { -1 };
static_assert (std::atomic<int>::is_always_lock_free, "the signal handler may only touch lock-free atomics");

void makeWake()
{
    std::call_once (wakeMade, [] {
        int ends[2];
        if (::pipe2 (ends, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        wakeReadEnd.store (ends[0]);
        wakeWriteEnd.store (ends[1]);
    });
}
#endif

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
    makeWake();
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

InterruptFlag::WakeUp InterruptFlag::wakeUp()
{
    makeWake();
#if defined(_WIN32)
    return wakeEventHandle.load();
#else
    return wakeReadEnd.load();
#endif
}

void InterruptFlag::drainWakeUps() noexcept
{
#if ! defined(_WIN32)
    char bytes[64];
    if (const int wake = wakeReadEnd.load(); wake >= 0)
        while (::read (wake, bytes, sizeof (bytes)) > 0)
        {}
#endif
}

void InterruptFlag::raise() noexcept
{
    interrupted.store (true);
#if defined(_WIN32)
    if (const HANDLE wake = wakeEventHandle.load(); wake != nullptr)
        ::SetEvent (wake);
#else
    // A full pipe already wakes the waiter; errno is the interrupted code's own.
    const int savedErrno = errno;
    if (const int wake = wakeWriteEnd.load(); wake >= 0)
    {
        [[maybe_unused]] const ssize_t written = ::write (wake, "!", 1);
    }
    errno = savedErrno;
#endif
}

bool InterruptFlag::isRaised() noexcept
{
#if defined(_WIN32)
    if (interruptEvent.handle != nullptr && ::WaitForSingleObject (interruptEvent.handle, 0) == WAIT_OBJECT_0)
        raise();
#endif
    return interrupted.load();
}

std::wstring InterruptFlag::eventNameFor (unsigned long processId)
{
    return L"Local\\bootloader-cli-interrupt-" + std::to_wstring (processId);
}

void InterruptFlag::clear() noexcept
{
    interrupted.store (false);
#if defined(_WIN32)
    if (const HANDLE wake = wakeEventHandle.load(); wake != nullptr)
        ::ResetEvent (wake);
#else
    drainWakeUps();
#endif
}
