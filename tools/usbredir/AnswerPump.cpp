/*
 * Runs one thread that reads a simulated unit's input reports into a queue and signals an eventfd
 * for each. A poll() loop collects them with take(), under the mutex that guards the queue.
 * start() and stop() both join the previous thread first, so at most one runs at a time.
 */
#include "AnswerPump.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace usbredir
{

namespace
{

constexpr std::size_t maxInputReport = 4096;
constexpr int readTimeoutMs = 50; // how soon the thread sees that it is to stop

} // namespace

AnswerPump::AnswerPump()
    : eventFd (eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC))
{}

AnswerPump::~AnswerPump()
{
    stop();
    if (eventFd >= 0)
        ::close (eventFd);
}

void AnswerPump::start (simunit::SimulatedUnit& unit, hid_device* handle)
{
    stop();
    stopping = false;
    thread = std::thread ([this, &unit, handle] { run (unit, handle); });
}

void AnswerPump::stop()
{
    stopping = true;
    if (thread.joinable())
        thread.join();
    take();
}

std::deque<simunit::Bytes> AnswerPump::take()
{
    // One read sets the eventfd's counter back to 0, so three signalled reports need a single
    // take(). Clearing it before the queue is emptied means a late report can cause a needless
    // wake-up but not a missed one.
    std::uint64_t count = 0;
    if (eventFd >= 0 && ::read (eventFd, &count, sizeof count) < 0)
        count = 0; // nothing was signalled
    const std::lock_guard<std::mutex> lock (mutex);
    return std::exchange (reports, {});
}

void AnswerPump::run (simunit::SimulatedUnit& unit, hid_device* handle)
{
    std::vector<std::uint8_t> buffer (maxInputReport);
    while (! stopping)
    {
        const int count = unit.read (handle, buffer.data(), buffer.size(), readTimeoutMs);
        if (count < 0)
            return; // pulled out or closed: the loop sees that through the unit
        if (count == 0)
            continue;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            reports.emplace_back (buffer.begin(), buffer.begin() + count);
        }
        const std::uint64_t one = 1;
        if (::write (eventFd, &one, sizeof one) < 0)
            return; // cannot happen below 2^64 - 1 reports
    }
}

} // namespace usbredir
