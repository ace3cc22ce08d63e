/*
 * Runs work on background threads and joins them before their owner goes. SerialWorker feeds one
 * thread from a queue under its mutex; TaskThreads gives each task a thread and a done flag, by
 * which later starts find the threads to join.
 */
#include "Workers.h"

#include <vector>

namespace hidraw
{

// run() uses the other members at once, so thread must stay the last one declared.
SerialWorker::SerialWorker()
    : thread ([this] { run(); })
{}

SerialWorker::~SerialWorker()
{
    stop();
}

void SerialWorker::post (std::function<void()> action)
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        queue.push_back (std::move (action));
    }
    wake.notify_all();
}

void SerialWorker::stop()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        stopping = true;
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
}

void SerialWorker::run()
{
    std::unique_lock<std::mutex> lock (mutex);
    for (;;)
    {
        wake.wait (lock, [this] { return stopping || ! queue.empty(); });
        if (stopping)
            return;
        std::function<void()> action = std::move (queue.front());
        queue.pop_front();
        // Unlocked while the action runs, so that it can post() further actions without deadlock.
        lock.unlock();
        action();
        lock.lock();
    }
}

TaskThreads::~TaskThreads()
{
    joinAll();
}

void TaskThreads::start (std::function<void()> task)
{
    // Before the lock below, as it takes the same non-recursive mutex.
    joinFinished();
    auto made = std::make_unique<Task>();
    Task* const raw = made.get();
    const std::lock_guard<std::mutex> lock (mutex);
    // Started under the lock, so that the task cannot mark itself done before it is listed.
    raw->thread = std::thread ([this, raw, task = std::move (task)] {
        task();
        const std::lock_guard<std::mutex> doneLock (mutex);
        raw->done = true;
    });
    tasks.push_back (std::move (made));
}

void TaskThreads::joinFinished()
{
    std::vector<std::unique_ptr<Task>> finished;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        for (auto it = tasks.begin(); it != tasks.end();)
            if ((*it)->done)
                finished.push_back (std::move (*it)), it = tasks.erase (it);
            else
                ++it;
    }
    for (const auto& task : finished)
        task->thread.join();
}

void TaskThreads::joinAll()
{
    std::list<std::unique_ptr<Task>> all;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        all.swap (tasks);
    }
    // Joined without the mutex: a task still running needs it to mark itself done, and holding it
    // here would deadlock.
    for (const auto& task : all)
        task->thread.join();
}

} // namespace hidraw
