#pragma once

#include "tools/simunit/SimulatedUnit.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

namespace usbredir
{

// Carries the unit's input reports from the simulated unit, which hands them out only when asked,
// to a poll() loop: a thread waits for each report and makes an eventfd readable for it.
class AnswerPump final
{
public:
    AnswerPump();
    ~AnswerPump();

    AnswerPump (const AnswerPump&) = delete;
    AnswerPump& operator= (const AnswerPump&) = delete;

    // Readable while reports wait in take(); -1 if the eventfd could not be made.
    int fd() const { return eventFd; }

    // Starts carrying the reports of `handle` (open on `unit`); stops the previous run first.
    void start (simunit::SimulatedUnit& unit, hid_device* handle);
    // Stops carrying and forgets the reports not taken; the handle stays open.
    void stop();

    // The reports that arrived since the last call, oldest first.
    std::deque<simunit::Bytes> take();

private:
    void run (simunit::SimulatedUnit& unit, hid_device* handle);

    int eventFd = -1;
    std::atomic<bool> stopping { false };
    std::thread thread;
    std::mutex mutex;
    std::deque<simunit::Bytes> reports;
};

} // namespace usbredir
