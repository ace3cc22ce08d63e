// The session on a clock the test drives: a whole run, the watchdog, retries, the stall limit, an
// unplug and a blocked write, each in simulated milliseconds against a scripted unit that reads the
// requests with the tests' own framing.
#include "support/BuiltInImageRecords.h"
#include "support/CaseName.h"
#include "support/RecordingSink.h"
#include "support/ReferenceFraming.h"

#include "engine/core/LinkSession.h"
#include "engine/core/StatusText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace
{

using namespace testsupport;
using Kind = EngineEvent::Kind;

// A unit that answers each request it reads, after a delay, unless told to keep quiet.
struct ScriptedUnit
{
    std::set<std::uint8_t> silentCodes;
    std::int64_t answerDelayMs = 2;
    std::optional<std::uint8_t> answerCodeFor2; // the erase answered with another code
    int programAnswersBeforeSilence = -1;       // -1: every one
    int unplugAfterRequests = -1;               // the port is gone once this many requests arrived
    std::int64_t writeBlocksMs = 0;             // each write returns this late

    std::vector<Bytes> requests; // payloads, in the order written
    std::vector<std::int64_t> requestTimes;
    std::deque<std::pair<std::int64_t, Bytes>> pending; // answers due, as frames
    int programAnswers = 0;

    bool unplugged() const
    {
        return unplugAfterRequests >= 0 && static_cast<int> (requests.size()) >= unplugAfterRequests;
    }

    void take (std::int64_t now, const std::uint8_t* report, std::size_t length)
    {
        const auto frame = firstFrame (Bytes (report + 1, report + length));
        ASSERT_TRUE (frame && frame->crcMatches);
        requests.push_back (frame->payload);
        requestTimes.push_back (now);
        const std::uint8_t code = frame->payload.at (0);
        if (silentCodes.count (code) != 0 || unplugged())
            return;
        Bytes answer { code };
        if (code == 1)
            answer = { 0x01, 0x01, 0x05 };
        if (code == 2 && answerCodeFor2)
            answer = { *answerCodeFor2 };
        if (code == 3 && programAnswersBeforeSilence >= 0 && programAnswers++ >= programAnswersBeforeSilence)
            return;
        pending.emplace_back (now + answerDelayMs, frameOf (answer));
    }
};

// Drives one session as a front end's loop does: it sleeps until the session's wake-up or the next
// answer, whichever comes first, then a receive step, advance and the transmit step.
struct SimulatedDriver
{
    LinkSession session;
    ScriptedUnit unit;
    RecordingSink statusLines;
    std::vector<EngineEvent> events;
    std::vector<std::int64_t> eventTimes;
    std::int64_t now = 1000;
    int steps = 0;
    bool unplugSeen = false;

    SimulatedDriver() { session.setStatusSink (&statusLines); }

    void collect()
    {
        std::vector<EngineEvent> taken;
        session.takeEvents (taken);
        for (auto& event : taken)
        {
            events.push_back (event);
            eventTimes.push_back (now);
        }
    }

    void step()
    {
        ++steps;
        if (unit.unplugged())
        {
            session.receive (now, nullptr, -1);
            session.portUnplugged (now);
            unplugSeen = true;
        }
        else if (! unit.pending.empty() && unit.pending.front().first <= now)
        {
            const Bytes frame = unit.pending.front().second;
            unit.pending.pop_front();
            session.receive (now, frame.data(), static_cast<int> (frame.size()));
        }
        else
        {
            session.receive (now, nullptr, 0);
        }
        session.advance (now);
        LinkSession::Report report;
        if (const auto length = session.transmit (now, report); length > 0)
        {
            unit.take (now, report.data(), length);
            now += unit.writeBlocksMs;
            session.written (now);
        }
        collect();
    }

    // Until `done` holds or `limitMs` of simulated time have passed; false on the limit.
    template <typename Done>
    bool runUntil (Done done, std::int64_t limitMs = 600000)
    {
        const auto end = now + limitMs;
        while (! done())
        {
            step();
            if (done())
                break;
            auto next = session.wakeAt();
            // A read fails at once when the unit is gone.
            if (unit.unplugged() && ! unplugSeen)
                next = now;
            if (! unit.pending.empty())
                next = std::min (next, unit.pending.front().first);
            if (next == LinkSession::never)
                return false;
            now = std::max (now, next);
            if (now > end)
                return false;
        }
        return true;
    }

    bool has (Kind kind) const
    {
        for (const auto& event : events)
            if (event.kind == kind)
                return true;
        return false;
    }

    const EngineEvent* last (Kind kind) const
    {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->kind == kind)
                return &*it;
        return nullptr;
    }

    std::int64_t timeOf (Kind kind) const
    {
        for (std::size_t i = 0; i < events.size(); ++i)
            if (events[i].kind == kind)
                return eventTimes[i];
        return -1;
    }

    bool ended() const
    {
        for (Kind kind : { Kind::completed, Kind::stalled, Kind::unplugged, Kind::invalidImage, Kind::connectTimedOut,
                           Kind::openFailed })
            if (has (kind))
                return true;
        return has (Kind::noResponse) && last (Kind::noResponse)->requestCode != 1;
    }

    void connectAndGetVersion()
    {
        session.beginConnect (now);
        session.portOpened (now);
        ASSERT_TRUE (
            runUntil ([this] { return has (Kind::version) || has (Kind::noResponse) || has (Kind::unplugged); }));
    }

    void programBuiltIn (ImageSelector which)
    {
        ASSERT_TRUE (loadBuiltIn (session, which));
        ASSERT_TRUE (session.startProgramming (now));
        runUntil ([this] { return ended(); });
    }
};

TEST (LinkSession, ProgramsTheWholeImageInSimulatedTime)
{
    SimulatedDriver driver;
    driver.connectAndGetVersion();
    ASSERT_TRUE (driver.has (Kind::version));
    EXPECT_EQ (driver.last (Kind::version)->version.minor, 5);
    EXPECT_EQ (driver.statusLines.lines.at (0), statustext::deviceConnected);

    const auto started = driver.now;
    driver.programBuiltIn (ImageSelector::main);
    ASSERT_TRUE (driver.has (Kind::completed));

    // Every record went out in file order, two to a request after the erase request.
    Bytes sent;
    for (std::size_t i = 0; i < driver.unit.requests.size(); ++i)
        if (driver.unit.requests[i].at (0) == 3)
            sent.insert (sent.end(), driver.unit.requests[i].begin() + 1, driver.unit.requests[i].end());
    Bytes expected;
    for (const Bytes& record : imageRecords (ImageSelector::main))
        expected.insert (expected.end(), record.begin(), record.end());
    EXPECT_EQ (sent, expected);
    EXPECT_EQ (driver.unit.requests.size(), 1 + 1 + (imageRecords (ImageSelector::main).size() + 1) / 2);

    const UnitProgress unit = driver.session.unitProgress();
    EXPECT_EQ (unit.state, UnitState::programmed);
    EXPECT_TRUE (unit.eraseAnswered);
    EXPECT_EQ (driver.session.repeatedRequests(), 0u) << "every request was answered at its first try";
    EXPECT_EQ (driver.statusLines.lines.back(), statustext::completed);
    // 2 ms an answer, nothing else waited for.
    EXPECT_EQ (driver.now - started, 2 * static_cast<std::int64_t> (driver.unit.requests.size() - 1));
}

// ---- Faults, each ending in its own event and unit state ----

struct FaultCase
{
    const char* name;
    void (*setUp) (ScriptedUnit&);
    Kind ending;
    int requestCode;          // for a no-response ending
    std::int64_t endsAfterMs; // after the erase request went out (or the open, for the version)
    UnitState state;
    bool eraseAnswered;
    std::uint32_t repeated; // requests written again: every attempt after a request's first
    friend void PrintTo (const FaultCase& c, std::ostream* os) { *os << c.name; }
};

class LinkSessionFault : public ::testing::TestWithParam<FaultCase>
{};

TEST_P (LinkSessionFault, EndsWithItsEventAndUnitStateOnTime)
{
    const FaultCase& c = GetParam();
    SimulatedDriver driver;
    c.setUp (driver.unit);
    const auto openedAt = driver.now;
    driver.connectAndGetVersion();
    std::int64_t from = openedAt;
    if (c.requestCode != 1 && ! driver.has (Kind::unplugged))
    {
        from = driver.now;
        driver.programBuiltIn (ImageSelector::front);
    }

    ASSERT_TRUE (driver.has (c.ending)) << "events: " << driver.events.size();
    EXPECT_FALSE (driver.has (Kind::completed));
    if (c.ending == Kind::noResponse)
    {
        EXPECT_EQ (driver.last (Kind::noResponse)->requestCode, c.requestCode);
    }
    EXPECT_EQ (driver.timeOf (c.ending) - from, c.endsAfterMs);

    const UnitProgress unit = driver.session.unitProgress();
    EXPECT_EQ (unit.state, c.state);
    EXPECT_EQ (unit.eraseAnswered, c.eraseAnswered);
    EXPECT_EQ (driver.session.repeatedRequests(), c.repeated);
}

// Retries go out once the clock is strictly past their deadline, so each spacing is one more
// millisecond than the policy's figure; the last attempt is followed at once by the no-response.
INSTANTIATE_TEST_SUITE_P (
    Cases, LinkSessionFault,
    ::testing::Values (
        FaultCase { "SilentUnitAnswersNoVersion", [] (ScriptedUnit& u) { u.silentCodes = { 1 }; }, Kind::noResponse, 1,
                    29 * 201, UnitState::untouched, false, 29 },
        FaultCase { "EraseNeverAnswered", [] (ScriptedUnit& u) { u.silentCodes = { 2 }; }, Kind::noResponse, 2,
                    2 * 5001, UnitState::erased, false, 2 },
        FaultCase { "ProgramAnswersStopAfterTen", [] (ScriptedUnit& u) { u.programAnswersBeforeSilence = 10; },
                    Kind::noResponse, 3, 2 * 11 + 2 * 5001, UnitState::partlyProgrammed, true, 2 },
        FaultCase { "EraseAnsweredWithAnUnknownCodeStalls", [] (ScriptedUnit& u) { u.answerCodeFor2 = 0x7E; },
                    Kind::stalled, 0, 2 + 10000, UnitState::erased, false, 0 },
        FaultCase { "UnpluggedBeforeTheVersionAnswer", [] (ScriptedUnit& u) { u.unplugAfterRequests = 1; },
                    Kind::unplugged, 1, 0, UnitState::untouched, false, 0 },
        FaultCase { "UnpluggedAfterTheEraseRequest", [] (ScriptedUnit& u) { u.unplugAfterRequests = 2; },
                    Kind::unplugged, 0, 0, UnitState::erased, false, 0 },
        FaultCase { "UnpluggedMidProgram", [] (ScriptedUnit& u) { u.unplugAfterRequests = 40; }, Kind::unplugged, 0,
                    2 * 38, UnitState::partlyProgrammed, true, 0 },
        FaultCase { "EveryWriteBlocksSixSecondsAndEraseIsLost",
                    [] (ScriptedUnit& u) {
                        u.writeBlocksMs = 6000;
                        u.silentCodes = { 2 };
                    },
                    // Only the first try's spacing runs from its write's end; the later ones are due
                    // by the time their blocked writes return.
                    Kind::noResponse, 2, 6000 + 5001 + 6000 + 6000, UnitState::erased, false, 2 }),
    CaseName());

TEST (LinkSession, TheFirstRetryIsSpacedFromTheEndOfABlockedWrite)
{
    SimulatedDriver driver;
    driver.unit.silentCodes = { 1 };
    driver.unit.writeBlocksMs = 6000;
    driver.session.portOpened (driver.now);
    driver.runUntil ([&] { return driver.unit.requests.size() >= 3; });
    ASSERT_EQ (driver.unit.requestTimes.size(), 3u);
    EXPECT_EQ (driver.unit.requestTimes[1] - driver.unit.requestTimes[0], 6000 + 201);
    // A retry's deadline is set as it goes out, so the next one is already due when its write returns.
    EXPECT_EQ (driver.unit.requestTimes[2] - driver.unit.requestTimes[1], 6000);
}

// ---- The connection watchdog: 40 ticks of 50 ms, counting down first ----

struct WatchdogCase
{
    const char* name;
    std::int64_t openAfterMs; // -1: never opens
    Kind event;               // connected or connectTimedOut
    std::int64_t verdictAfterMs;
    LinkSession::Phase phase;
    friend void PrintTo (const WatchdogCase& c, std::ostream* os) { *os << c.name; }
};

class LinkSessionWatchdog : public ::testing::TestWithParam<WatchdogCase>
{};

TEST_P (LinkSessionWatchdog, GivesItsVerdictOnATick)
{
    const WatchdogCase& c = GetParam();
    LinkSession session (LinkSession::Options { false, 0 });
    const std::int64_t start = 5000;
    session.beginConnect (start);
    std::int64_t now = start;
    std::int64_t verdictAt = -1;
    std::vector<EngineEvent> events;
    std::vector<Kind> kinds;
    while (now < start + 3000 && verdictAt < 0)
    {
        auto next = session.wakeAt();
        if (c.openAfterMs >= 0 && ! session.isOpen() && start + c.openAfterMs < next)
        {
            now = start + c.openAfterMs;
            session.portOpened (now);
        }
        else
        {
            now = std::max (now, next);
            session.advance (now);
        }
        session.takeEvents (events);
        for (const auto& e : events)
            kinds.push_back (e.kind);
        if (session.phase() == LinkSession::Phase::connected || session.phase() == LinkSession::Phase::ended)
            verdictAt = now;
    }
    EXPECT_EQ (session.phase(), c.phase);
    EXPECT_EQ (verdictAt - start, c.verdictAfterMs);
    EXPECT_NE (std::find (kinds.begin(), kinds.end(), c.event), kinds.end());
}

INSTANTIATE_TEST_SUITE_P (
    Cases, LinkSessionWatchdog,
    ::testing::Values (
        WatchdogCase { "OpensAtOnce", 0, Kind::connected, 50, LinkSession::Phase::connected },
        WatchdogCase { "OpensBeforeTheLastButOneTick", 1949, Kind::connected, 1950, LinkSession::Phase::connected },
        WatchdogCase { "OpensAfterTheLastButOneTick", 1951, Kind::connectTimedOut, 2000, LinkSession::Phase::ended },
        WatchdogCase { "NeverOpens", -1, Kind::connectTimedOut, 2000, LinkSession::Phase::ended }),
    CaseName());

// A driver blocked in the open reports it late: the ticks it missed still see the port closed.
TEST (LinkSession, AnOpenReportedAfterTheLimitHasGivenUp)
{
    LinkSession session;
    session.beginConnect (0);
    session.portOpened (2600);
    std::vector<EngineEvent> events;
    session.takeEvents (events);
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].kind, Kind::connectTimedOut);
    EXPECT_EQ (session.phase(), LinkSession::Phase::ended);
    EXPECT_FALSE (session.isOpen());
    EXPECT_EQ (session.wakeAt(), LinkSession::never);
}

TEST (LinkSession, AFailedOpenEndsWithTheLibrarysReason)
{
    LinkSession session;
    session.beginConnect (0);
    session.portOpenFailed (30, "Permission denied");
    std::vector<EngineEvent> events;
    ASSERT_TRUE (session.takeEvents (events));
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].kind, Kind::openFailed);
    EXPECT_EQ (events[0].detail, "Permission denied");
    EXPECT_EQ (session.phase(), LinkSession::Phase::ended);
    EXPECT_EQ (session.wakeAt(), LinkSession::never);
}

// An escape left pending when one connection ends must not change the first frame of the next.
TEST (LinkSession, AnEscapeLeftByOneConnectionDoesNotReachTheNext)
{
    {
        LinkSession first;
        first.portOpened (0);
        const Bytes endsInEscape { 0x01, 0x41, 0x10 };
        first.receive (1, endsInEscape.data(), static_cast<int> (endsInEscape.size()));
    }
    LinkSession next;
    next.portOpened (10);
    next.receive (11, versionAnswerFrame.data(), static_cast<int> (versionAnswerFrame.size()));
    std::vector<EngineEvent> events;
    next.takeEvents (events);
    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[1].kind, Kind::version);
    EXPECT_EQ (events[1].version.major, 1);
    EXPECT_EQ (events[1].version.minor, 5);
}

// Two sessions at once, one stepped between the other's steps, each keep their own requests and
// partial frames.
TEST (LinkSession, TwoSessionsInterleavedKeepTheirOwnLinkState)
{
    SimulatedDriver a;
    SimulatedDriver b;
    b.unit.answerDelayMs = 3;
    a.session.portOpened (a.now);
    b.session.portOpened (b.now);
    ASSERT_TRUE (loadBuiltIn (a.session, ImageSelector::main));
    ASSERT_TRUE (loadBuiltIn (b.session, ImageSelector::front));
    bool aStarted = false;
    bool bStarted = false;
    for (int i = 0; i < 100000 && ! (a.has (Kind::completed) && b.has (Kind::completed)); ++i)
    {
        for (SimulatedDriver* d : { &a, &b })
        {
            if (d->has (Kind::version) && ! (d == &a ? aStarted : bStarted))
            {
                ASSERT_TRUE (d->session.startProgramming (d->now));
                (d == &a ? aStarted : bStarted) = true;
            }
            d->step();
            ++d->now;
        }
    }
    EXPECT_TRUE (a.has (Kind::completed));
    EXPECT_TRUE (b.has (Kind::completed));
    EXPECT_EQ (a.unit.requests.size(), 2 + (imageRecords (ImageSelector::main).size() + 1) / 2);
    EXPECT_EQ (b.unit.requests.size(), 2 + (imageRecords (ImageSelector::front).size() + 1) / 2);
}

} // namespace
