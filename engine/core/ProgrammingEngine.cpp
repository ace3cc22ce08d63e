#include "engine/core/ProgrammingEngine.h"

#include "engine/core/RunPolicy.h"
#include "engine/core/StatusSink.h"
#include "engine/core/StatusText.h"

#include <algorithm>

namespace
{
// Where requests are assembled. One for the whole program: only one connection exists at a time,
// and every use is under that connection's engine lock.
constexpr std::size_t requestBufferSize = 1000;
std::uint8_t requestBuffer[requestBufferSize];

constexpr std::size_t readBufferSize = 256;

using Kind = EngineEvent::Kind;
} // namespace

ProgrammingEngine::ProgrammingEngine (const MillisecondClock& clockToUse)
    : clock (clockToUse)
{}

bool ProgrammingEngine::loadText (const void* text, std::size_t size, const std::string& loadedLine)
{
    const std::scoped_lock held (mutex);
    tx.endOfFileSent = false;
    return reader.loadText (text, size, loadedLine);
}

void ProgrammingEngine::report (const EngineEvent& event, const std::string& line)
{
    const std::scoped_lock held (mutex);
    events.push_back (event);
    if (! line.empty())
        alsoPost (line);
}

void ProgrammingEngine::alsoPost (const std::string& line)
{
    const std::scoped_lock held (mutex);
    if (! events.empty())
        events.back().lines.push_back (line);
    postStatus (line);
}

void ProgrammingEngine::reportConnected()
{
    report ({ Kind::connected }, statustext::deviceConnected);
}

void ProgrammingEngine::reportOpenFailed (const std::string& reason)
{
    // No status line: the window reports a failed connection from its own watchdog.
    EngineEvent event { Kind::openFailed };
    event.detail = reason;
    report (event, {});
}

bool ProgrammingEngine::takeEvents (std::vector<EngineEvent>& taken)
{
    const std::scoped_lock held (mutex);
    taken.clear();
    taken.swap (events);
    return ! taken.empty();
}

bool ProgrammingEngine::forwardAndRequestVersion (StatusSink* log, std::vector<EngineEvent>& taken)
{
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

    tx.txLen = 0;
    tx.lastCommand = code;
    requestBuffer[0] = code;
    std::size_t payloadLength = 1;

    if (code == programFlash && ! armProgramRequest (payloadLength))
        return false;

    tx.retryDelayMs = delayMs;
    tx.attemptsInit = attempts;
    tx.attemptsLeft = attempts;

    tx.txLen = bootlink::encodeReport (requestBuffer, payloadLength, tx.txReport.data(), tx.txReport.size());
    if (tx.txLen == 0)
    {
        // Only a line far longer than any record can get here; send nothing rather than part of it.
        tx.attemptsLeft = 0;
        report ({ Kind::invalidImage }, statustext::invalidImage);
        return false;
    }

    if (code == programFlash && reader.hasReadEndOfFile())
        tx.endOfFileSent = true;
    if (onArmed)
        onArmed();
    return true;
}

bool ProgrammingEngine::isIdle() const
{
    const std::scoped_lock held (mutex);
    return tx.txState == firstTry && tx.attemptsLeft == 0 && ! tx.noResponse;
}

std::int64_t ProgrammingEngine::msUntilNextStep() const
{
    const std::scoped_lock held (mutex);
    if (tx.noResponse)
        return 0;
    if (tx.txState == firstTry)
        return tx.attemptsLeft > 0 ? 0 : -1;
    if (tx.attemptsLeft == 0)
        return 0;
    // The transmit step sends again only once the clock is past the deadline.
    return std::max<std::int64_t> (tx.nextAttemptAt + 1 - clock.now(), 0);
}

std::uint8_t ProgrammingEngine::lastRequest() const
{
    const std::scoped_lock held (mutex);
    return tx.lastCommand;
}

bool ProgrammingEngine::armProgramRequest (std::size_t& payloadLength)
{
    if (tx.resetImageOnNextProgram)
    {
        tx.progressTenths = 0;
        tx.endOfFileSent = false;
        if (! reader.rewind())
        {
            report ({ Kind::rewindFailed }, statustext::rewindFailed);
            return false;
        }
    }

    // Room after the code byte, less the CRC that the encoder appends.
    const std::size_t room = requestBufferSize - 1 - 2;
    const auto firstCount = reader.nextRecord (requestBuffer + 1, room);
    if (firstCount == 0)
    {
        // Once the end-of-file record has gone out this is the image's end: the completion line
        // that follows replaces this one in the mailbox, and no fault is reported.
        if (tx.endOfFileSent)
            postStatus (statustext::invalidImage);
        else
            report ({ Kind::invalidImage }, statustext::invalidImage);
        return false;
    }

    const auto secondCount = reader.nextRecord (requestBuffer + 1 + firstCount, room - firstCount);
    payloadLength = 1u + firstCount + secondCount;
    return true;
}

void ProgrammingEngine::transmitTask (LinkPort& port)
{
    std::array<std::uint8_t, bootlink::reportCapacity> report;
    std::uint16_t length = 0;
    bool deadlineAfterWrite = false;

    {
        const std::scoped_lock held (mutex);

        if (tx.txState == firstTry)
        {
            if (tx.attemptsLeft == 0)
                return;

            deadlineAfterWrite = true;
            tx.txState = retry;
        }
        else
        {
            if (tx.attemptsLeft == 0)
            {
                tx.noResponse = true;
                tx.txState = firstTry;
                return;
            }

            const auto now = clock.now();
            if (now <= tx.nextAttemptAt)
                return;

            tx.nextAttemptAt = now + tx.retryDelayMs;
        }

        report = tx.txReport;
        length = tx.txLen;
        --tx.attemptsLeft;
    }

    // Never under the lock: a write the device does not take can block for seconds.
    if (length > 0)
        port.write (report.data(), length);

    if (deadlineAfterWrite)
    {
        const std::scoped_lock held (mutex);
        tx.nextAttemptAt = clock.now() + tx.retryDelayMs;
    }
}

void ProgrammingEngine::receiveTask (LinkPort& port)
{
    std::uint8_t buffer[readBufferSize];
    const int count = port.read (buffer, sizeof (buffer));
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
    nextUnplugCheckAt = now + unplugCheckMs;
    if (port.isListed())
        return;
    unplugReported = true;
    report ({ Kind::unplugged }, {});
}

void ProgrammingEngine::processChunk (const std::uint8_t* bytes, int count)
{
    const std::scoped_lock held (mutex);

    // A read error (-1) becomes 65535 here, which the decoder ignores like any oversized report.
    decoder.decodeChunk (bytes, static_cast<std::uint16_t> (count));

    if (decoder.rxFrameValid)
    {
        tx.txState = firstTry;
        tx.attemptsLeft = 0;
        decoder.rxFrameValid = false;
        handleResponse();
        return;
    }

    if (tx.noResponse)
    {
        tx.noResponse = false;
        const bool known = tx.lastCommand >= readVersion && tx.lastCommand <= crcAnswer;
        report (EngineEvent::ofNoResponse (tx.lastCommand, tx.attemptsInit, tx.retryDelayMs),
                known ? std::string (statustext::noResponse) : std::string());
    }
}

void ProgrammingEngine::handleResponse()
{
    // Bytes 1 and 2 always belong to this frame: a frame has at least three body bytes.
    const auto& answer = decoder.rxBuffer;

    switch (answer[0])
    {
        case readVersion:
            report (EngineEvent::ofVersion (answer[1], answer[2]), statustext::version (answer[1], answer[2]));
            break;

        case eraseFlash:
            report ({ Kind::erased }, statustext::flashErased);
            sendCommand (programFlash, runpolicy::programAttempts, runpolicy::programRetryMs);
            break;

        case programFlash:
        {
            tx.resetImageOnNextProgram = false;

            const auto totalLines = reader.getTotalLines();
            const auto acknowledged = reader.getCurrentLine();
            std::string line;
            if (totalLines != 0)
            {
                const double share = static_cast<double> (acknowledged) / static_cast<double> (totalLines);
                const auto tenths = static_cast<std::int32_t> (share * 10.0);
                if (tenths > tx.progressTenths)
                {
                    tx.progressTenths = tenths;
                    line = statustext::progress (tx.progressTenths * 10);
                }
            }
            report (EngineEvent::ofProgress (static_cast<int> (acknowledged), static_cast<int> (totalLines)), line);

            // Completion is claimed only once this run has sent a request carrying the image's
            // end-of-file record; any other reason for having no next request (an image chosen
            // again mid-run, a line that is no record, a request too long to encode) keeps the
            // failure as the last word.
            if (! sendCommand (programFlash, tx.attemptsInit, tx.retryDelayMs) && tx.endOfFileSent)
                report ({ Kind::completed }, statustext::completed);

            tx.resetImageOnNextProgram = true;
            break;
        }

        case crcAnswer:
            report (EngineEvent::ofCrc (answer[1], answer[2]), statustext::crc (answer[1], answer[2]));
            if (answer[1] == 0 && answer[2] == 0)
                alsoPost (statustext::verificationPassed);
            break;

        default: report (EngineEvent::ofUnknownAnswer (answer[0]), {}); break;
    }
}

ProgrammingEngine::TransmitFields ProgrammingEngine::getTransmitFields() const
{
    const std::scoped_lock held (mutex);
    return tx;
}

std::uint32_t ProgrammingEngine::getCurrentLine() const
{
    const std::scoped_lock held (mutex);
    return reader.getCurrentLine();
}

std::uint32_t ProgrammingEngine::getTotalLines() const
{
    const std::scoped_lock held (mutex);
    return reader.getTotalLines();
}
