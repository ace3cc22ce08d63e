#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

// Threads with an owner that joins them.
namespace hidraw
{

// Runs posted actions one at a time, in order, on a thread of its own. Stopping drops what was
// not begun and waits for the action under way.
class SerialWorker final
{
public:
    SerialWorker();
    ~SerialWorker();

    SerialWorker (const SerialWorker&) = delete;
    SerialWorker& operator= (const SerialWorker&) = delete;

    void post (std::function<void()> action);
    void stop();

private:
    void run();

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    bool stopping = false;
    std::thread thread;
};

// A thread for each task, for tasks that may wait long and must not hold anyone up meanwhile.
// Finished threads are joined as new ones start; the rest when this object goes, after their
// tasks end by themselves.
class TaskThreads final
{
public:
    TaskThreads() = default;
    ~TaskThreads();

    TaskThreads (const TaskThreads&) = delete;
    TaskThreads& operator= (const TaskThreads&) = delete;

    void start (std::function<void()> task);
    void joinAll();

private:
    struct Task
    {
        std::thread thread;
        bool done = false; // under the mutex
    };

    void joinFinished();

    std::mutex mutex;
    std::list<std::unique_ptr<Task>> tasks;
};

} // namespace hidraw
