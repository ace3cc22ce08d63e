/*
 * Puts one LinkSession behind a mutex so that threads can share it, and hands it the clock's time
 * where a step needs it. A request armed by sendCommand is written by transmitTask; receiveTask
 * feeds in what the port read, and the outcomes wait as events until takeEvents or
 * forwardAndRequestVersion collects them. Port reads, writes and the device search are made
 * without taking the mutex here, so a slow device need not hold up other callers.
 */
#include "engine/core/ProgrammingEngine.h"

#include "engine/core/RunPolicy.h"

namespace
{
constexpr std::size_t readBufferSize = 256;

using Kind = EngineEvent::Kind;
} // namespace

ProgrammingEngine::ProgrammingEngine (const MillisecondClock& clockToUse)
    : clock (clockToUse)
{
    session.setStatusSink (&mailboxSink);
}

void ProgrammingEngine::setLog (StatusSink* log)
{
    const std::scoped_lock held (mutex);
    session.setLog (log);
}

bool ProgrammingEngine::loadText (const void* text, std::size_t size, const std::string& loadedLine)
{
    const std::scoped_lock held (mutex);
    return session.loadText (text, size, loadedLine);
}

void ProgrammingEngine::reportConnected()
{
    const std::scoped_lock held (mutex);
    session.portOpened (clock.now());
}

void ProgrammingEngine::reportOpenFailed (const std::string& reason)
{
    const std::scoped_lock held (mutex);
    session.portOpenFailed (clock.now(), reason);
}

bool ProgrammingEngine::takeEvents (std::vector<EngineEvent>& taken)
{
    const std::scoped_lock held (mutex);
    return session.takeEvents (taken);
}

bool ProgrammingEngine::forwardAndRequestVersion (StatusSink* log, std::vector<EngineEvent>& taken)
{
    // Held across the whole step, while takeEvents and sendCommand lock it again: the mutex has to
    // be recursive.
    const std::scoped_lock held (mutex);

    std::string message;
    if (takeStatus (message) && log != nullptr)
        log->addLine (message);

    if (! takeEvents (taken))
        return false;

    for (const EngineEvent& event : taken)
        if (event.kind == Kind::connected)
            sendCommand (readVersion, runpolicy::versionAttempts, runpolicy::versionRetryMs);
    return true;
}

bool ProgrammingEngine::sendCommand (std::uint8_t code, std::uint16_t attempts, std::uint16_t delayMs)
{
    const std::scoped_lock held (mutex);
    if (! session.sendCommand (code, attempts, delayMs))
        return false;
    // Runs with the mutex held, and only for a request that was really armed.
    if (onArmed)
        onArmed();
    return true;
}

bool ProgrammingEngine::isIdle() const
{
    const std::scoped_lock held (mutex);
    return session.isIdle();
}

void ProgrammingEngine::transmitTask (LinkPort& port)
{
    LinkSession::Report report;
    std::size_t length = 0;
    {
        const std::scoped_lock held (mutex);
        length = session.transmit (clock.now(), report);
    }
    if (length == 0)
        return;

    // Never under the lock: a write the device does not take can block for seconds.
    port.write (report.data(), length);

    // A first try's retry spacing starts here: with a 500 ms delay, a write that took 300 ms is
    // repeated no sooner than 800 ms after it began.
    const std::scoped_lock held (mutex);
    session.written (clock.now());
}

void ProgrammingEngine::receiveTask (LinkPort& port)
{
    std::uint8_t buffer[readBufferSize];
    const int count = port.read (buffer, sizeof (buffer));
    // Passed on even when the count is 0 or negative, because the session's receive step also
    // reports a request that ran out of attempts.
    processChunk (buffer, count);
    if (count < 0)
        watchForUnplug (port);
}

void ProgrammingEngine::watchForUnplug (LinkPort& port)
{
    // A read also fails for a moment's fault; only a unit that is gone from the list is unplugged.
    // Listing costs a device search, so it is done at most every unplugCheckMs while reads fail.
    const auto now = clock.now();
    if (unplugReported || now < nextUnplugCheckAt)
        return;
    // Set before the search, so a unit that is still listed also waits out the interval.
    nextUnplugCheckAt = now + unplugCheckMs;
    if (port.isListed())
        return;
    unplugReported = true;
    const std::scoped_lock held (mutex);
    session.portUnplugged (now);
}

void ProgrammingEngine::processChunk (const std::uint8_t* bytes, int count)
{
    const std::scoped_lock held (mutex);
    session.receive (clock.now(), bytes, count);
}

ProgrammingEngine::TransmitFields ProgrammingEngine::getTransmitFields() const
{
    const std::scoped_lock held (mutex);
    return session.getTransmitFields();
}

std::uint32_t ProgrammingEngine::getCurrentLine() const
{
    const std::scoped_lock held (mutex);
    return session.getCurrentLine();
}

std::uint32_t ProgrammingEngine::getTotalLines() const
{
    const std::scoped_lock held (mutex);
    return session.getTotalLines();
}
