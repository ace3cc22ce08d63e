/*
 * Collects one connection's events through note() and answers from them how the open, the version
 * request and a programming run went. startRun() clears what belongs to a single run, while facts
 * about the connection, such as the version or an unplugging, stay. It has to come before the
 * run's own events, or an earlier run's end would be taken for this one's. The questions change
 * nothing, so they can be asked after each event.
 */
#include "cli/RunVerdict.h"

#include "engine/core/RunPolicy.h"
#include "engine/core/StatusText.h"

namespace
{
using Kind = EngineEvent::Kind;

// Words that complete "the unit last sent ..." in the stall message; kinds without a phrase here
// fall back to their event name.
std::string describe (const EngineEvent& event)
{
    switch (event.kind)
    {
        case Kind::connected: return "nothing since the connection opened";
        case Kind::version:
            return "the version answer " + std::to_string (event.version.major) + "."
                   + std::to_string (event.version.minor);
        case Kind::erased: return "the erase answer";
        case Kind::progress:
            return "a program answer (" + std::to_string (event.progress.acknowledged) + " of "
                   + std::to_string (event.progress.total) + " records)";
        case Kind::crc: return "a CRC answer " + std::to_string (event.crc.high) + "." + std::to_string (event.crc.low);
        case Kind::unknownAnswer: return "an answer with the unknown code " + std::to_string (event.answerCode);
        default: return eventName (event.kind);
    }
}

// Whole seconds are given in seconds and the rest in milliseconds: 3000 gives "3 s", 1500 gives
// "1500 ms".
std::string secondsText (int ms)
{
    return ms % 1000 == 0 ? std::to_string (ms / 1000) + " s" : std::to_string (ms) + " ms";
}
} // namespace

RunVerdict::RunVerdict (std::string path)
    : unitPath (std::move (path))
{}

void RunVerdict::note (const EngineEvent& event)
{
    switch (event.kind)
    {
        case Kind::version:
            // The first version answer stands; a later one changes nothing but `lastEvent`.
            if (! version)
                version = event.version;
            break;
        case Kind::erased: erased = true; break;
        case Kind::progress:
            acknowledged = static_cast<std::uint32_t> (event.progress.acknowledged);
            recordsInImage = static_cast<std::uint32_t> (event.progress.total);
            break;
        case Kind::completed: completed = true; break;
        case Kind::noResponse: unanswered = event; break;
        case Kind::invalidImage:
        case Kind::rewindFailed: invalidImage = true; break;
        case Kind::openFailed: openFailure = event; break;
        case Kind::unplugged: unplugged = true; break;
        case Kind::connectTimedOut: connectTimedOut = true; break;
        case Kind::stalled:
            // What the unit sent last is what the message names; the stall itself is no answer.
            stall = lastEvent.value_or (EngineEvent { Kind::stalled });
            // Leaves before `lastEvent` is set, so a second stall would still name what came
            // before the first. Progress of 120 of 240 followed by a stall is reported as "a
            // program answer (120 of 240 records)".
            return;
        case Kind::connected:
        case Kind::crc:
        case Kind::unknownAnswer: break;
    }
    lastEvent = event;
}

void RunVerdict::startRun()
{
    // `unplugged` is left alone because it outlasts a run: once set, a new run ends at once.
    // `lastEvent` and `recordsInImage` stay too, so a stall before any new event names the last
    // one from before the run.
    completed = invalidImage = erased = false;
    unanswered.reset();
    stall.reset();
    acknowledged = 0;
}

Outcome RunVerdict::connected() const
{
    // Done here means just that the watchdog did not give up. An open that failed does not show in
    // this answer, so the caller has to look at openFailed() as well.
    if (connectTimedOut)
    {
        const int limitMs = runpolicy::connectTicks * runpolicy::connectTickMs;
        return Outcome::failed (Reason::openFailed, std::string (statustext::unableToConnect) + " (" + unitPath
                                                        + " did not open within " + secondsText (limitMs) + ")");
    }
    return Outcome::done();
}

std::optional<std::string> RunVerdict::versionLine() const
{
    if (! version)
        return std::nullopt;
    return statustext::version (static_cast<std::uint8_t> (version->major), static_cast<std::uint8_t> (version->minor));
}

std::optional<Outcome> RunVerdict::ended() const
{
    // The order decides which of several facts is told. A completed run stays a success even if
    // the unit is pulled out afterwards, and an unplugging comes before the unanswered request it
    // may have caused. No value means that the run is still under way.
    if (completed)
        return Outcome::done (statustext::completed);
    if (unplugged)
        return Outcome::failed (Reason::unplugged, "The unit was unplugged (" + unitPath
                                                       + " is no longer listed); plug it in again and start again");
    if (unanswered)
    {
        const int code = unanswered->requestCode;
        // A request code without a name is given as its number.
        const char* name = requestName (code);
        return Outcome::failed (Reason::noResponse,
                                std::string (statustext::noResponse) + ": the unit did not answer the "
                                    + (name != nullptr ? std::string (name) : "code " + std::to_string (code))
                                    + " request (" + std::to_string (unanswered->attempts.count) + " attempts, "
                                    + secondsText (unanswered->attempts.spacingMs) + " apart)");
    }
    if (invalidImage)
        return Outcome::failed (Reason::invalidImage, statustext::invalidImage);
    if (stall)
    {
        // A `stall` whose own kind is stalled is the mark note() sets when no event came before
        // it, hence "nothing".
        const int limitSeconds = static_cast<int> (runpolicy::stallLimitMs / 1000);
        return Outcome::failed (Reason::stalled,
                                "No progress for " + std::to_string (limitSeconds) + " s; the unit last sent "
                                    + (stall->kind == Kind::stalled ? std::string ("nothing") : describe (*stall)));
    }
    return std::nullopt;
}
