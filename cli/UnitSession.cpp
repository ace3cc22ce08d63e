/*
 * Takes one unit through connecting, the version answer and programming by way of the BootLoader
 * engine, and judges each step from the engine's events. engineEvent records them in fields; the
 * steps wait on conditions that read those fields. ended() turns the fields into an outcome,
 * stalled() ends a run in which nothing happens any more, and withUnitState adds what the unit
 * holds. The steps are called in the order connect, awaitVersion, then program or programLoaded.
 */
#include "cli/UnitSession.h"

#include "cli/InterruptibleWait.h"
#include "cli/OpenFailure.h"

#include "engine/core/StatusText.h"

namespace
{
// A running counter with fractions of a millisecond, used here only for differences between two
// readings, not as a time of day.
double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

// Completes the stall message's "the unit last sent ...": a progress event with 120 of 300 gives
// "a program answer (120 of 300 records)". Kinds without wording of their own fall back to their
// event name.
std::string describe (const EngineEvent& event)
{
    switch (event.kind)
    {
        case EngineEvent::Kind::connected: return "nothing since the connection opened";
        case EngineEvent::Kind::version:
            return "the version answer " + std::to_string (event.version.major) + "."
                   + std::to_string (event.version.minor);
        case EngineEvent::Kind::erased: return "the erase answer";
        case EngineEvent::Kind::progress:
            return "a program answer (" + std::to_string (event.progress.acknowledged) + " of "
                   + std::to_string (event.progress.total) + " records)";
        case EngineEvent::Kind::crc:
            return "a CRC answer " + std::to_string (event.crc.high) + "." + std::to_string (event.crc.low);
        case EngineEvent::Kind::unknownAnswer:
            return "an answer with the unknown code " + std::to_string (event.answerCode);
        default: return eventName (event.kind);
    }
}

// 2000 gives "2 s" and 1500 gives "1500 ms": only whole seconds are shortened, so nothing is
// rounded away.
std::string secondsText (int ms)
{
    return ms % 1000 == 0 ? std::to_string (ms / 1000) + " s" : std::to_string (ms) + " ms";
}

const Outcome interrupted = Outcome::failed (Reason::interrupted, "Interrupted");
} // namespace

// `json` is still null here, so reportTo must be called before connect() for the JSON output to
// hold the connection's first events.
UnitSession::UnitSession (const DeviceSelector& target, const std::string& path, Console& consoleToUse, bool echoLines)
    : console (consoleToUse),
      unitPath (path),
      log (consoleToUse, echoLines),
      bootLoader (std::make_unique<BootLoader> (target))
{
    // The image's own line comes straight from the reader; the others come with the events, so the
    // forwarder's one-line mailbox, which may drop lines between ticks, is not shown.
    bootLoader->getEngine().setLog (&log);
    bootLoader->addListener (this);
}

// The listener goes first, so no event reaches a session being taken down. The engine, which holds
// a pointer to `log`, is then deleted while `log` still exists, and the progress line is ended
// last.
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
    for (const std::string& line : event.lines)
        log.addLine (line);
    lastEvent = event;
    // Any event restarts the stall limit, even an unknown answer that changes no other state of
    // the run.
    lastProgressAt = nowMs();
    switch (event.kind)
    {
        case Kind::version:
            // The first version answer is kept; later ones do not replace it.
            if (! version)
                version = event.version;
            break;
        case Kind::erased: erased = true; break;
        case Kind::progress:
            acknowledged = static_cast<std::uint32_t> (event.progress.acknowledged);
            recordsInImage = static_cast<std::uint32_t> (event.progress.total);
            break;
        case Kind::completed: completed = true; break;
        // The whole event is kept because ended() names the request and its attempts from it.
        case Kind::noResponse: unanswered = event; break;
        case Kind::invalidImage:
        // A failed rewind ends the run with the same outcome as an invalid image.
        case Kind::rewindFailed: invalidImage = true; break;
        case Kind::openFailed: openFailed = event; break;
        case Kind::unplugged: unplugged = true; break;
        case Kind::connected:
        case Kind::crc:
        case Kind::unknownAnswer: break;
    }
}

Outcome UnitSession::openFailure() const
{
    const std::string reason = openFailed ? openFailed->detail : std::string();
    Outcome outcome = Outcome::failed (Reason::openFailed, OpenFailure::message (unitPath, reason));
    // The cause first, then what to do about it.
    console.error (outcome.message);
    for (const std::string& line : OpenFailure::advice (unitPath, reason))
        console.error (line);
    // Message and advice are already printed at this point, which the flag records for whoever
    // handles the outcome.
    outcome.shown = true;
    return outcome;
}

Outcome UnitSession::connect()
{
    const auto openedOrFailed = [this] { return bootLoader->isConnected() || openFailed.has_value(); };
    // 40 ticks of 50 ms make 2000 ms, so the time-out message below reads "did not open within 2
    // s".
    const auto result = InterruptibleWait::until (openedOrFailed, connectTicks * connectTickMs);
    // Idle time for the version step counts from here, so time spent opening the unit is not held
    // against it.
    lastProgressAt = nowMs();
    if (result == InterruptibleWait::Result::interrupted)
        return interrupted;
    // A failed open also ends the wait, so it is told apart from success here, with the engine's
    // own reason in the message.
    if (openFailed)
        return openFailure();
    if (result == InterruptibleWait::Result::timedOut)
        return Outcome::failed (Reason::openFailed, std::string (statustext::unableToConnect) + " (" + unitPath
                                                        + " did not open within "
                                                        + secondsText (connectTicks * connectTickMs) + ")");
    return Outcome::done();
}

// Besides answering, this notes when the engine was last busy, so a wait has to call it on every
// poll; otherwise busy time would be counted as idle.
std::optional<Outcome> UnitSession::stalled()
{
    // The bound runs only while the run is idle: a request being repeated, or a no-response about to
    // be reported, counts as activity, so its own outcome always arrives first.
    const double now = nowMs();
    if (! bootLoader->getEngine().isIdle())
    {
        lastBusyAt = now;
        return std::nullopt;
    }
    // The later of the two times counts: with the last event at 1000 and the engine last seen busy
    // at 4000, the limit runs from 4000.
    if (now - juce::jmax (lastProgressAt, lastBusyAt) < stallLimitMs)
        return std::nullopt;
    return Outcome::failed (Reason::stalled, "No progress for "
                                                 + std::to_string (static_cast<int> (stallLimitMs / 1000))
                                                 + " s; the unit last sent "
                                                 + (lastEvent ? describe (*lastEvent) : std::string ("nothing")));
}

// The order decides when several fields are set: a completed run stays a success even if the unit
// is unplugged right after, and an unplugged unit is reported as such rather than as not
// answering.
std::optional<Outcome> UnitSession::ended() const
{
    // Only what this run's own request led to counts: the version step's events came before.
    if (completed)
        return Outcome::done (statustext::completed);
    if (unplugged)
        return Outcome::failed (Reason::unplugged, "The unit was unplugged (" + unitPath
                                                       + " is no longer listed); plug it in again and start again");
    if (unanswered)
    {
        const int code = unanswered->requestCode;
        // A request without a name is shown by number, so code 9 would read "code 9".
        const char* name = requestName (code);
        return Outcome::failed (Reason::noResponse,
                                std::string (statustext::noResponse) + ": the unit did not answer the "
                                    + (name != nullptr ? std::string (name) : "code " + std::to_string (code))
                                    + " request (" + std::to_string (unanswered->attempts.count) + " attempts, "
                                    + secondsText (unanswered->attempts.spacingMs) + " apart)");
    }
    if (invalidImage)
        return Outcome::failed (Reason::invalidImage, statustext::invalidImage);
    return std::nullopt;
}

Outcome UnitSession::awaitVersion (juce::String& versionLine)
{
    // No time limit of our own: the request's retries end in the no-response event, and a unit
    // whose answers move nothing on ends in the stall bound.
    std::optional<Outcome> failure;
    const auto answeredOrEnded = [&] {
        // The version is looked at first, so an answer that is already there wins over a failure
        // recorded by the same poll.
        if (version)
            return true;
        failure = ended();
        if (! failure)
            failure = stalled();
        return failure.has_value();
    };
    // -1 sets no time limit; the wait ends through the condition or Ctrl-C.
    if (InterruptibleWait::until (answeredOrEnded, -1) == InterruptibleWait::Result::interrupted)
        return interrupted;
    // The wait was not interrupted and there is no version, so the condition must have filled in
    // `failure`.
    if (! version)
        return *failure;
    const std::string line =
        statustext::version (static_cast<std::uint8_t> (version->major), static_cast<std::uint8_t> (version->minor));
    versionLine = juce::String (line);
    return Outcome::done (line);
}

Outcome UnitSession::program (const CliImage& image)
{
    const auto builtIn = image.getBuiltIn();
    // A built-in image is loaded by its identifier, a file by its text together with the log line
    // that names it.
    const bool loaded = builtIn ? bootLoader->loadImage (*builtIn)
                                : bootLoader->loadText (image.data(), image.size(),
                                                        juce::String (statustext::fileLoaded (image.getFileName())));
    if (! loaded)
        return withUnitState (Outcome::failed (Reason::invalidImage, statustext::invalidImage));
    return programLoaded();
}

Outcome UnitSession::withUnitState (Outcome outcome) const
{
    // The engine knows more than the events delivered so far: a run that ends between two forwarder
    // ticks may have sent program requests whose answers were not passed on yet.
    const bool programRequestSent = programStarted && bootLoader->getEngine().lastRequest() == programFlash;
    UnitProgress progress;
    progress.eraseAnswered = erased || programRequestSent;
    progress.acknowledged = acknowledged;
    // Until a progress event has brought a total, the engine's own line count stands in.
    progress.total = recordsInImage != 0 ? recordsInImage : bootLoader->getEngine().getTotalLines();
    // Checked from the most to the least complete: a program request sent with 0 records
    // acknowledged already counts as partly programmed. A started run without one counts as erased
    // even before the erase answer, which `eraseAnswered` reports separately.
    if (outcome.ok())
        progress.state = UnitState::programmed;
    else if (acknowledged > 0 || programRequestSent)
        progress.state = UnitState::partlyProgrammed;
    else if (programStarted)
        progress.state = UnitState::erased;
    outcome.unit = progress;
    return outcome;
}

Outcome UnitSession::programLoaded()
{
    log.addLine (statustext::programming);
    // A run's outcome is judged only by what follows its own erase request.
    completed = invalidImage = erased = false;
    unanswered.reset();
    acknowledged = 0;
    lastProgressAt = nowMs();
    if (! bootLoader->startProgramming())
        return withUnitState (Outcome::failed (Reason::invalidImage, statustext::invalidImage));
    // Set only after the start succeeded, so a refused first run does not report the unit as
    // erased.
    programStarted = true;

    std::optional<Outcome> outcome;
    const auto endedOrStuck = [&] {
        // A real end is looked for first, so it wins over a stall found in the same poll.
        outcome = ended();
        if (! outcome)
            outcome = stalled();
        return outcome.has_value();
    };
    const auto showProgress = [&] {
        // Progress appears only after the erase answer and once the total is known, so it is not
        // drawn against a total of 0.
        if (erased && recordsInImage > 0)
            console.progress (acknowledged, recordsInImage);
    };
    const auto result = InterruptibleWait::until (endedOrStuck, -1, showProgress);
    console.endProgress();
    if (result == InterruptibleWait::Result::interrupted)
        return withUnitState (interrupted);
    // An uninterrupted wait without a time limit ends only when the condition has filled in
    // `outcome`.
    return withUnitState (*outcome);
}
