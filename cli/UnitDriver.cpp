/*
 * Runs one unit's connection as a loop on the calling thread: each pass reads the port, hands
 * bytes and time to the session, writes what the session wants sent, then passes the session's
 * events to the JSON output, the log and the verdict. The public steps turn that loop until the
 * verdict holds the answer or end they wait for, or Ctrl-C is seen. They build on each other in
 * the order connect, awaitVersion, program, which is how connectAndProgram calls them.
 */
#include "cli/UnitDriver.h"

#include "cli/OpenFailure.h"
#include "cli/SteadyClock.h"
#include "cli/process/InterruptFlag.h"
#include "engine/core/MillisecondClock.h"
#include "engine/core/StatusText.h"
#include "resources/BuiltInImageText.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

namespace
{
// Handed out by value, so withUnitState adds the unit's state to a copy and this one stays
// unchanged.
const Outcome interrupted = Outcome::failed (Reason::interrupted, "Interrupted");
} // namespace

// The session keeps a pointer to `log`, so `log` must stay declared before `session`: members are
// destroyed in reverse order.
UnitDriver::UnitDriver (const DeviceSelector& target, const std::string& path, Console& consoleToUse,
                        JsonLines* jsonLines, bool echoLines)
    : console (consoleToUse),
      unitPath (path),
      log (consoleToUse, echoLines),
      json (jsonLines),
      port (target),
      verdict (path)
{
    // The image's own line comes straight from the reader; the others come with the events.
    session.setLog (&log);
}

UnitDriver::~UnitDriver()
{
    port.close();
    console.endProgress();
}

// Every time given to the session comes from this one steady clock, so its deadlines compare with
// `now`; UTC time is used only for the run record.
std::int64_t UnitDriver::nowMs()
{
    return SteadyMillisecondClock::instance().now();
}

void UnitDriver::deliverEvents()
{
    if (! session.takeEvents (taken))
        return;
    for (const EngineEvent& event : taken)
    {
        if (json != nullptr)
            json->event (event);
        for (const std::string& line : event.lines)
            log.addLine (line);
        // The verdict comes last: once a wait sees the end, that event's lines and JSON are
        // already out.
        verdict.note (event);
    }
}

// A check at 1000 sets the next one to 1200, so failed reads at 1005 or 1195 return without a
// device search.
void UnitDriver::watchForUnplug (std::int64_t now)
{
    if (now < nextUnplugCheckAt)
        return;
    nextUnplugCheckAt = now + unplugCheckMs;
    if (! port.isListed())
        session.portUnplugged (now);
}

void UnitDriver::step()
{
    std::array<std::uint8_t, HidPort::maxReadBytes> buffer {};
    const int count = port.read (buffer.data());
    const std::int64_t now = nowMs();
    // A negative count, a failed read, is passed on too. Receiving comes before advance(), so
    // bytes just read reach the session before its clock moves on.
    session.receive (now, buffer.data(), count);
    lastReadFailed = count < 0;
    if (lastReadFailed)
        watchForUnplug (now);
    session.advance (now);

    LinkSession::Report report;
    if (const std::size_t length = session.transmit (now, report); length > 0)
    {
        // A report the unit does not take holds this thread alone, for up to 6 s.
        port.write (report.data(), length);
        // The time is read afresh because the write may have blocked for seconds, which would
        // leave `now` stale.
        session.written (nowMs());
    }
    deliverEvents();
}

void UnitDriver::rest()
{
    if (lastReadFailed)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (failedReadRestMs));
        return;
    }
    // With the deadline 500 ms away the wait is cut to 50 ms, with 20 ms left it is 20 ms; the cut
    // also keeps the value within int.
    const std::int64_t wake = session.wakeAt();
    const std::int64_t now = nowMs();
    if (wake <= now)
        return;
    // The port's wait ends as the answer arrives, which is kept for the next read.
    const int waitMs = static_cast<int> (std::min<std::int64_t> (wake - now, longestWaitMs));
    if (port.awaitInput (waitMs) < 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (failedReadRestMs));
}

// `done` is asked before the interrupt flag, so a result already there wins over Ctrl-C. It runs
// up to twice a pass and must therefore have no side effects.
bool UnitDriver::runUntil (const std::function<bool()>& done, const std::function<void()>& eachStep)
{
    for (;;)
    {
        if (done())
            return true;
        if (InterruptFlag::isRaised())
            return false;
        step();
        if (eachStep)
            eachStep();
        // Asked again so that a run which ended in this step returns without one more wait on the
        // port.
        if (! done())
            rest();
    }
}

Outcome UnitDriver::openFailure() const
{
    const std::string reason = verdict.openFailed() ? verdict.openFailed()->detail : std::string();
    Outcome outcome = Outcome::failed (Reason::openFailed, OpenFailure::message (unitPath, reason));
    // The cause first, then what to do about it.
    console.error (outcome.message);
    for (const std::string& line : OpenFailure::advice (unitPath, reason))
        console.error (line);
    outcome.shown = true;
    return outcome;
}

Outcome UnitDriver::connect()
{
    session.beginConnect (nowMs());
    if (port.open())
        session.portOpened (nowMs());
    else
        session.portOpenFailed (nowMs(), port.getOpenError());
    // No step has run yet, so the verdict learns of a failed open only through this delivery; it
    // must come before the test below.
    deliverEvents();
    if (verdict.openFailed())
        return openFailure();
    return verdict.connected();
}

Outcome UnitDriver::awaitVersion (std::string& versionLine)
{
    // No time limit of our own: the request's retries end in the no-response event, and a unit
    // whose answers move nothing on ends in the session's stall limit.
    if (! runUntil ([this] { return verdict.versionLine() || verdict.ended(); }))
        return interrupted;
    if (const auto line = verdict.versionLine())
    {
        versionLine = *line;
        return Outcome::done (*line);
    }
    // Without a version line the wait can only have stopped because the verdict has ended, so
    // there is a value here.
    return *verdict.ended();
}

Outcome UnitDriver::connectAndProgram (const CliImage& image)
{
    RunRecord run;
    run.image = image.identity();
    run.startedUtcMs = utcMillisecondsNow();
    // The duration is taken from the steady clock, so setting the system clock during a run does
    // not distort it.
    const double startedMs = steadyMilliseconds();

    Outcome outcome = connect();
    std::string versionLine;
    if (outcome.ok())
        outcome = awaitVersion (versionLine);
    if (outcome.ok())
        outcome = program (image);
    else
        outcome.unit = UnitProgress {};

    run.endedUtcMs = utcMillisecondsNow();
    run.durationMs = steadyMilliseconds() - startedMs;
    run.bootLoaderVersion = verdict.bootLoaderVersion();
    run.repeatedRequests = session.repeatedRequests();
    outcome.run = run;
    return outcome;
}

Outcome UnitDriver::program (const CliImage& image)
{
    const auto builtIn = image.getBuiltIn();
    const BuiltInImageText text = builtIn ? builtInImageText (*builtIn) : BuiltInImageText {};
    const bool loaded =
        builtIn ? session.loadText (text.data, text.size, text.loadedLine)
                : session.loadText (image.data(), image.size(), statustext::fileLoaded (image.getFileName()));
    if (! loaded)
        return withUnitState (Outcome::failed (Reason::invalidImage, statustext::invalidImage));
    return programLoaded();
}

Outcome UnitDriver::withUnitState (Outcome outcome) const
{
    outcome.unit = session.unitProgress();
    return outcome;
}

Outcome UnitDriver::programLoaded()
{
    log.addLine (statustext::programming);
    // The verdict is told of the new run before the session can produce events for it.
    verdict.startRun();
    if (! session.startProgramming (nowMs()))
        return withUnitState (Outcome::failed (Reason::invalidImage, statustext::invalidImage));

    const auto showProgress = [this] {
        if (verdict.isErased() && verdict.getTotal() > 0)
            console.progress (verdict.getAcknowledged(), verdict.getTotal());
    };
    // After Ctrl-C the outcome still carries how far the unit got.
    const bool ended = runUntil ([this] { return verdict.ended().has_value(); }, showProgress);
    console.endProgress();
    return withUnitState (ended ? *verdict.ended() : interrupted);
}
