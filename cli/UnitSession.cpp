#include "cli/UnitSession.h"

#include "cli/MessagePump.h"

#include "engine/StatusText.h"

namespace
{
ExitCode fromPump (MessagePump::Result result, ExitCode otherwise)
{
    return result == MessagePump::Result::interrupted ? ExitCode::interrupted : otherwise;
}

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

std::string describe (const EngineEvent& event)
{
    switch (event.kind)
    {
        case EngineEvent::Kind::connected: return "nothing since the connection opened";
        case EngineEvent::Kind::version:
            return "the version answer " + std::to_string (event.first) + "." + std::to_string (event.second);
        case EngineEvent::Kind::erased: return "the erase answer";
        case EngineEvent::Kind::progress:
            return "a program answer (" + std::to_string (event.first) + " of " + std::to_string (event.second)
                   + " records)";
        case EngineEvent::Kind::crc:
            return "a CRC answer " + std::to_string (event.first) + "." + std::to_string (event.second);
        case EngineEvent::Kind::unknownAnswer: return "an answer with the unknown code " + std::to_string (event.first);
        default: return eventName (event.kind);
    }
}
} // namespace

UnitSession::UnitSession (const DeviceSelector& target, Console& consoleToUse, bool echoLines)
    : console (consoleToUse),
      log (consoleToUse, echoLines),
      bootLoader (std::make_unique<BootLoader> (target))
{
    bootLoader->setLog (&log);
    bootLoader->addListener (this);
}

UnitSession::~UnitSession()
{
    bootLoader->removeListener (this);
    bootLoader.reset();
    console.endProgress();
}

void UnitSession::engineEvent (const EngineEvent& event)
{
    using Kind = EngineEvent::Kind;
    if (json != nullptr)
        json->event (event);
    lastEvent = event;
    lastProgressAt = nowMs();
    switch (event.kind)
    {
        case Kind::version:
            if (! version)
                version = event;
            break;
        case Kind::erased: erased = true; break;
        case Kind::progress:
            acknowledged = static_cast<std::uint32_t> (event.first);
            recordsInImage = static_cast<std::uint32_t> (event.second);
            break;
        case Kind::completed: completed = true; break;
        case Kind::noResponse: noResponse = true; break;
        case Kind::invalidImage:
        case Kind::rewindFailed: invalidImage = true; break;
        case Kind::connected:
        case Kind::crc:
        case Kind::unknownAnswer: break;
    }
}

ExitCode UnitSession::connect()
{
    const auto result =
        MessagePump::runUntil ([this] { return bootLoader->isConnected(); }, connectTicks * connectTickMs);
    lastProgressAt = nowMs();
    if (result == MessagePump::Result::done)
        return ExitCode::ok;
    if (result == MessagePump::Result::timedOut)
        console.error (statustext::unableToConnect);
    return fromPump (result, ExitCode::noUnit);
}

bool UnitSession::stalled()
{
    // The bound runs only while the run is idle: a request being repeated, or a no-response about to
    // be reported, counts as activity, so its own outcome always arrives first.
    const auto tx = bootLoader->getEngine().getTransmitFields();
    const double now = nowMs();
    if (tx.attemptsLeft > 0 || tx.txState == retry || tx.noResponse)
    {
        lastBusyAt = now;
        return false;
    }
    if (now - juce::jmax (lastProgressAt, lastBusyAt) < stallLimitMs)
        return false;
    console.endProgress();
    stallReported = true;
    console.error ("No progress for " + std::to_string (static_cast<int> (stallLimitMs / 1000))
                   + " s; the unit last sent " + (lastEvent ? describe (*lastEvent) : std::string ("nothing")));
    return true;
}

bool UnitSession::finished (ExitCode& code) const
{
    // Only what this run's own request led to counts: the version step's events came before.
    if (completed)
        code = ExitCode::ok;
    else if (noResponse)
        code = ExitCode::noResponse;
    else if (invalidImage)
        code = ExitCode::invalidImage;
    else
        return false;
    return true;
}

ExitCode UnitSession::awaitVersion (juce::String& versionLine)
{
    // No time limit of our own: the request's retries end in the no-response event, and a unit
    // whose answers move nothing on ends in the stall bound.
    bool stuck = false;
    const auto answeredOrStuck = [&] {
        stuck = ! version && ! noResponse && stalled();
        return version || noResponse || stuck;
    };
    const auto result = MessagePump::runUntil (answeredOrStuck, -1);
    if (result == MessagePump::Result::interrupted)
        return ExitCode::interrupted;
    if (! version)
        return ExitCode::noResponse;
    versionLine =
        statustext::version (static_cast<std::uint8_t> (version->first), static_cast<std::uint8_t> (version->second));
    return ExitCode::ok;
}

ExitCode UnitSession::program (const CliImage& image)
{
    const auto builtIn = image.getBuiltIn();
    const bool loaded =
        builtIn ? bootLoader->loadImage (*builtIn)
                : bootLoader->loadText (image.data(), image.size(), statustext::fileLoaded (image.getFileName()));
    if (! loaded)
        return ExitCode::invalidImage;
    return programLoaded();
}

ExitCode UnitSession::programLoaded()
{
    log.addLine (statustext::programming);
    // A run's outcome is judged only by what follows its own erase request.
    completed = noResponse = invalidImage = erased = false;
    acknowledged = 0;
    lastProgressAt = nowMs();
    if (! bootLoader->startProgramming())
        return ExitCode::invalidImage;

    ExitCode code = ExitCode::ok;
    bool stuck = false;
    const auto finishedOrStuck = [&] {
        if (finished (code))
            return true;
        stuck = stalled();
        return stuck;
    };
    const auto showProgress = [&] {
        if (erased && recordsInImage > 0)
            console.progress (acknowledged, recordsInImage);
    };
    const auto result = MessagePump::runUntil (finishedOrStuck, -1, showProgress);
    console.endProgress();
    if (result == MessagePump::Result::interrupted)
        return ExitCode::interrupted;
    return stuck ? ExitCode::noResponse : code;
}
