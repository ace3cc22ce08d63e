#include "engine/WorkerRest.h"

#if defined(_WIN32)

 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>

// The handle is kept out of the header so that its users do not include windows.h.
struct WorkerRest::Handle
{
    HANDLE value = CreateEventW (nullptr, FALSE, FALSE, nullptr);
    ~Handle()
    {
        if (value != nullptr)
            CloseHandle (value);
    }
};

WorkerRest::WorkerRest()
    : event (std::make_unique<Handle>())
{}

WorkerRest::~WorkerRest() = default;

bool WorkerRest::rest (int ms)
{
    // Without an event (out of handles) the rest still lasts its time, but only a timeout ends it.
    if (event->value == nullptr)
    {
        Sleep (static_cast<DWORD> (ms));
        return false;
    }
    return WaitForSingleObject (event->value, static_cast<DWORD> (ms)) == WAIT_OBJECT_0;
}

void WorkerRest::wake()
{
    if (event->value != nullptr)
        SetEvent (event->value);
}

#else

 #include <chrono>

WorkerRest::WorkerRest() = default;

WorkerRest::~WorkerRest() = default;

bool WorkerRest::rest (int ms)
{
    std::unique_lock<std::mutex> lock (mutex);
    const bool woken = wakeGiven.wait_for (lock, std::chrono::milliseconds (ms), [this] { return wakePending; });
    wakePending = false;
    return woken;
}

void WorkerRest::wake()
{
    const std::lock_guard<std::mutex> lock (mutex);
    wakePending = true;
    wakeGiven.notify_all();
}

#endif
