#include "engine/core/LinkSession.h"

#include "engine/core/StatusSink.h"
#include "engine/core/StatusText.h"

#include <algorithm>

namespace
{
using Kind = EngineEvent::Kind;
} // namespace

LinkSession::LinkSession()
    : LinkSession (Options {})
{}

LinkSession::LinkSession (const Options& optionsToUse)
    : options (optionsToUse)
{}

void LinkSession::postStatus (const std::string& line)
{
    if (statusSink != nullptr)
        statusSink->addLine (line);
}

void LinkSession::report (const EngineEvent& event, const std::string& line)
{
    events.push_back (event);
    if (! line.empty())
        alsoPost (line);
}

void LinkSession::alsoPost (const std::string& line)
{
    if (! events.empty())
        events.back().lines.push_back (line);
    postStatus (line);
}

bool LinkSession::takeEvents (std::vector<EngineEvent>& taken)
{
    taken.clear();
    taken.swap (events);
    return ! taken.empty();
}

void LinkSession::beginConnect (std::int64_t now)
{
    currentPhase = Phase::connecting;
    watchdog = {};
    nextTickAt = now + runpolicy::connectTickMs;
}

void LinkSession::portOpened (std::int64_t now)
{
    // Ticks that came before the open see the port closed, however late the caller reports them.
    advance (now);
    if (currentPhase == Phase::ended || opened)
        return;
    opened = true;
    if (currentPhase == Phase::idle)
        currentPhase = Phase::connected;
    lastActivityAt = now;
    report ({ Kind::connected }, statustext::deviceConnected);
    if (options.versionOnOpen)
        sendCommand (readVersion, runpolicy::versionAttempts, runpolicy::versionRetryMs);
}

void LinkSession::portOpenFailed (std::int64_t, const std::string& reason)
{
    // No status line: the window reports a failed connection from its own watchdog.
    EngineEvent event { Kind::openFailed };
    event.detail = reason;
    report (event, {});
    currentPhase = Phase::ended;
    awaitingVersion = running = false;
}

void LinkSession::portUnplugged (std::int64_t)
{
    if (unplugReported)
        return;
    unplugReported = true;
    report ({ Kind::unplugged }, {});
    currentPhase = Phase::ended;
    awaitingVersion = running = false;
}

void LinkSession::advance (std::int64_t now)
{
    // The watchdog counts down first: a port that opens only by the last tick still counts as failed.
    while (currentPhase == Phase::connecting && now >= nextTickAt)
    {
        const auto verdict = watchdog.tick (opened);
        nextTickAt += runpolicy::connectTickMs;
        if (verdict == runpolicy::ConnectWatchdog::Verdict::gaveUp)
        {
            currentPhase = Phase::ended;
            awaitingVersion = running = false;
            report ({ Kind::connectTimedOut }, {});
        }
        else if (verdict == runpolicy::ConnectWatchdog::Verdict::connected)
        {
            currentPhase = Phase::connected;
        }
    }

    noteBusy (now);
    if (awaitingOutcome() && ! stallReported && now >= stallAt())
    {
        stallReported = true;
        awaitingVersion = running = false;
        report ({ Kind::stalled }, {});
    }
}

bool LinkSession::awaitingOutcome() const noexcept
{
    return options.stallLimitMs > 0 && (awaitingVersion || running);
}

std::int64_t LinkSession::stallAt() const noexcept
{
    // The limit runs only while nothing is outstanding: a request being repeated, or a no-response
    // about to be reported, is activity, so its own outcome always comes first.
    if (! awaitingOutcome() || stallReported || ! isIdle())
        return never;
    return lastActivityAt + options.stallLimitMs;
}

void LinkSession::noteBusy (std::int64_t now) noexcept
{
    if (! isIdle())
        lastActivityAt = std::max (lastActivityAt, now);
}

bool LinkSession::loadText (const void* text, std::size_t size, const std::string& loadedLine)
{
    tx.endOfFileSent = false;
    return reader.loadText (text, size, loadedLine);
}

bool LinkSession::startProgramming (std::int64_t now)
{
    // A run is judged only by what follows its own erase request.
    running = false;
    programStarted = eraseAnswered = completed = false;
    acknowledged = 0;
    stallReported = false;
    lastActivityAt = now;
    if (! sendCommand (eraseFlash, runpolicy::eraseAttempts, runpolicy::eraseRetryMs))
        return false;
    programStarted = running = true;
    return true;
}

bool LinkSession::sendCommand (std::uint8_t code, std::uint16_t attempts, std::uint16_t delayMs)
{
    tx.txLen = 0;
    tx.lastCommand = code;
    requestBuffer[0] = code;
    std::size_t payloadLength = 1;

    if (code == programFlash && ! armProgramRequest (payloadLength))
        return false;

    tx.retryDelayMs = delayMs;
    tx.attemptsInit = attempts;
    tx.attemptsLeft = attempts;

    tx.txLen = bootlink::encodeReport (requestBuffer.data(), payloadLength, tx.txReport.data(), tx.txReport.size());
    if (tx.txLen == 0)
    {
        // Only a line far longer than any record can get here; send nothing rather than part of it.
        tx.attemptsLeft = 0;
        report ({ Kind::invalidImage }, statustext::invalidImage);
        running = false;
        return false;
    }

    if (code == programFlash && reader.hasReadEndOfFile())
        tx.endOfFileSent = true;
    if (code == readVersion)
    {
        awaitingVersion = true;
        stallReported = false;
    }
    return true;
}

bool LinkSession::isIdle() const noexcept
{
    return tx.txState == firstTry && tx.attemptsLeft == 0 && ! tx.noResponse;
}

std::int64_t LinkSession::wakeAt() const
{
    std::int64_t at = never;
    if (tx.noResponse)
        at = 0;
    else if (tx.txState == firstTry)
        at = tx.attemptsLeft > 0 ? 0 : never;
    else if (tx.attemptsLeft == 0)
        at = 0;
    else
        at = tx.nextAttemptAt + 1; // the transmit step sends again only once the clock is past it
    if (currentPhase == Phase::connecting)
        at = std::min (at, nextTickAt);
    return std::min (at, stallAt());
}

bool LinkSession::armProgramRequest (std::size_t& payloadLength)
{
    if (tx.resetImageOnNextProgram)
    {
        tx.progressTenths = 0;
        tx.endOfFileSent = false;
        if (! reader.rewind())
        {
            report ({ Kind::rewindFailed }, statustext::rewindFailed);
            running = false;
            return false;
        }
    }

    // Room after the code byte, less the CRC that the encoder appends.
    const std::size_t room = requestBuffer.size() - 1 - 2;
    const auto firstCount = reader.nextRecord (requestBuffer.data() + 1, room);
    if (firstCount == 0)
    {
        // Once the end-of-file record has gone out this is the image's end: the completion line
        // that follows replaces this one in the mailbox, and no fault is reported.
        if (tx.endOfFileSent)
            postStatus (statustext::invalidImage);
        else
        {
            report ({ Kind::invalidImage }, statustext::invalidImage);
            running = false;
        }
        return false;
    }

    const auto secondCount = reader.nextRecord (requestBuffer.data() + 1 + firstCount, room - firstCount);
    payloadLength = 1u + firstCount + secondCount;
    return true;
}

std::size_t LinkSession::transmit (std::int64_t now, Report& out)
{
    deadlineAfterWrite = false;
    if (tx.txState == firstTry)
    {
        if (tx.attemptsLeft == 0)
            return 0;
        deadlineAfterWrite = true;
        tx.txState = retry;
    }
    else
    {
        if (tx.attemptsLeft == 0)
        {
            tx.noResponse = true;
            tx.txState = firstTry;
            return 0;
        }
        if (now <= tx.nextAttemptAt)
            return 0;
        tx.nextAttemptAt = now + tx.retryDelayMs;
    }

    const bool again = tx.attemptsLeft < tx.attemptsInit;
    --tx.attemptsLeft;
    noteBusy (now);
    out = tx.txReport;
    if (tx.txLen == 0)
    {
        // An attempt spent on a request that could not be built: nothing to write.
        written (now);
        return 0;
    }
    if (again)
        ++repeated;
    return tx.txLen;
}

void LinkSession::written (std::int64_t now)
{
    if (deadlineAfterWrite)
        tx.nextAttemptAt = now + tx.retryDelayMs;
    deadlineAfterWrite = false;
    noteBusy (now);
}

void LinkSession::receive (std::int64_t now, const std::uint8_t* bytes, int count)
{
    noteBusy (now);

    // A read error (-1) becomes 65535 here, which the decoder ignores like any oversized report.
    decoder.decodeChunk (bytes, static_cast<std::uint16_t> (count));

    if (decoder.rxFrameValid)
    {
        tx.txState = firstTry;
        tx.attemptsLeft = 0;
        decoder.rxFrameValid = false;
        lastActivityAt = std::max (lastActivityAt, now);
        handleResponse();
        return;
    }

    if (tx.noResponse)
    {
        tx.noResponse = false;
        lastActivityAt = std::max (lastActivityAt, now);
        const bool known = tx.lastCommand >= readVersion && tx.lastCommand <= crcAnswer;
        report (EngineEvent::ofNoResponse (tx.lastCommand, tx.attemptsInit, tx.retryDelayMs),
                known ? std::string (statustext::noResponse) : std::string());
        if (tx.lastCommand == readVersion)
            awaitingVersion = false;
        else
            running = false;
    }
}

void LinkSession::handleResponse()
{
    // Bytes 1 and 2 always belong to this frame: a frame has at least three body bytes.
    const auto& answer = decoder.rxBuffer;

    switch (answer[0])
    {
        case readVersion:
            awaitingVersion = false;
            report (EngineEvent::ofVersion (answer[1], answer[2]), statustext::version (answer[1], answer[2]));
            break;

        case eraseFlash:
            eraseAnswered = true;
            report ({ Kind::erased }, statustext::flashErased);
            sendCommand (programFlash, runpolicy::programAttempts, runpolicy::programRetryMs);
            break;

        case programFlash:
        {
            tx.resetImageOnNextProgram = false;

            const auto totalLines = reader.getTotalLines();
            acknowledged = reader.getCurrentLine();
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
            {
                completed = true;
                running = false;
                report ({ Kind::completed }, statustext::completed);
            }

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

UnitProgress LinkSession::unitProgress() const noexcept
{
    // A program request out counts as an answered erase: the erase answer is what sends it.
    const bool programRequestSent = programStarted && tx.lastCommand == programFlash;
    UnitProgress progress;
    progress.eraseAnswered = eraseAnswered || programRequestSent;
    progress.acknowledged = acknowledged;
    progress.total = reader.getTotalLines();
    if (completed)
        progress.state = UnitState::programmed;
    else if (acknowledged > 0 || programRequestSent)
        progress.state = UnitState::partlyProgrammed;
    else if (programStarted)
        progress.state = UnitState::erased;
    return progress;
}
