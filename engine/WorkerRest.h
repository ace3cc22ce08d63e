#pragma once

#if defined(_WIN32)
 #include <memory>
#else
 #include <condition_variable>
 #include <mutex>
#endif

// The worker's rest between two polls of the unit: it lasts up to the time asked for, and a wake
// ends it at once. A wake given while the worker is busy ends its next rest at once instead, and
// one rest uses up any number of wakes given before it. No busy waiting.
//
// On Windows it waits on a native auto-reset event: a condition variable's timed wait there goes
// through winpthreads and lasts more than twice the millisecond the worker asks for.
class WorkerRest final
{
public:
    WorkerRest();
    ~WorkerRest();

    /// Returns when `ms` milliseconds have passed, or earlier on a wake; true when woken.
    bool rest (int ms);
    /// Any thread.
    void wake();

    WorkerRest (const WorkerRest&) = delete;
    WorkerRest& operator= (const WorkerRest&) = delete;

private:
#if defined(_WIN32)
    struct Handle;
    std::unique_ptr<Handle> event;
#else
    std::mutex mutex;
    std::condition_variable wakeGiven;
    bool wakePending = false;
#endif
};
