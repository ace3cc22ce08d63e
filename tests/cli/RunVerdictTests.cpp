// How the command line words the end of each step from a session's events alone, with no port and
// no clock: sequences of events against the messages and reasons a technician and a script read.
#include "support/CaseName.h"

#include "cli/RunVerdict.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using Kind = EngineEvent::Kind;

// For events that carry nothing but their kind; the other fields keep their defaults.
EngineEvent plain (Kind kind)
{
    return EngineEvent { kind };
}

// The reason travels in the event's detail, which the verdict hands back unchanged in the open
// test below.
EngineEvent openFailedWith (const std::string& reason)
{
    EngineEvent event { Kind::openFailed };
    event.detail = reason;
    return event;
}

// ---- The end of a step ----

struct EndCase
{
    const char* name;
    std::vector<EngineEvent> beforeRun; // noted before the programming run starts
    // When false, startRun is not called and the verdict is judged on the connection step alone.
    bool runStarts;
    std::vector<EngineEvent> inRun;
    const char* reason;  // nullptr: the step has not ended
    const char* message; // what the tool prints
};

void PrintTo (const EndCase& row, std::ostream* os)
{
    *os << row.name;
}

class RunVerdictEnd : public ::testing::TestWithParam<EndCase>
{};

// Replays one row: the early events, the start of a run if the row has one, then the run's events.
// The verdict is asked only after the last of them, so a row checks where a sequence ends up and
// not the states on the way.
TEST_P (RunVerdictEnd, NamesTheReasonAndWordsTheMessage)
{
    const EndCase& row = GetParam();
    RunVerdict verdict ("sim:0");
    for (const EngineEvent& event : row.beforeRun)
        verdict.note (event);
    if (row.runStarts)
        verdict.startRun();
    for (const EngineEvent& event : row.inRun)
        verdict.note (event);

    const std::optional<Outcome> ended = verdict.ended();
    // A step still under way has no outcome, so there is no message to compare. The message
    // streamed here is read only when the expectation fails, that is, when an outcome exists.
    if (row.reason == nullptr)
    {
        EXPECT_FALSE (ended.has_value()) << ended->message;
        return;
    }
    // Has to stop the test, because the lines below dereference the optional.
    ASSERT_TRUE (ended.has_value());
    // Both sides are C strings, so the text is compared; EXPECT_EQ would compare the pointers.
    EXPECT_STREQ (reasonWord (ended->reason), row.reason);
    EXPECT_EQ (ended->message, row.message);
}

// The usual opening of a session, a connection and version 1.5, shared by the rows that are about
// what happens afterwards.
const std::vector<EngineEvent> connectedAndVersion { plain (Kind::connected), EngineEvent::ofVersion (1, 5) };

// Several rows differ only in what startRun keeps: an unanswered version request or a stall noted
// before it no longer ends the step, but an unplugging still does, and it also outranks a later
// missing response. The wording varies with the numbers: an interval of 5000 ms reads "5 s" while
// 200 and 1500 stay in milliseconds, and request codes 1, 2 and 3 are named while 9 appears as
// "code 9". A stall's message describes the last answer noted, or says that there was none since
// the connection opened.
INSTANTIATE_TEST_SUITE_P (
    Events, RunVerdictEnd,
    ::testing::Values (
        EndCase { "CompletedRun",
                  connectedAndVersion,
                  true,
                  { plain (Kind::erased), EngineEvent::ofProgress (2, 4), EngineEvent::ofProgress (4, 4),
                    plain (Kind::completed) },
                  "completed",
                  "Programming completed. Verification passed successfully." },
        EndCase { "RunUnderWay",
                  connectedAndVersion,
                  true,
                  { plain (Kind::erased), EngineEvent::ofProgress (2, 4) },
                  nullptr,
                  "" },
        EndCase { "VersionUnanswered",
                  { plain (Kind::connected), EngineEvent::ofNoResponse (1, 30, 200) },
                  false,
                  {},
                  "no_response",
                  "There was no response from device: the unit did not answer the version request (30 attempts, "
                  "200 ms apart)" },
        EndCase { "EraseUnanswered",
                  connectedAndVersion,
                  true,
                  { EngineEvent::ofNoResponse (2, 3, 5000) },
                  "no_response",
                  "There was no response from device: the unit did not answer the erase request (3 attempts, 5 s "
                  "apart)" },
        EndCase { "ProgramUnanswered",
                  connectedAndVersion,
                  true,
                  { plain (Kind::erased), EngineEvent::ofProgress (2, 4), EngineEvent::ofNoResponse (3, 3, 5000) },
                  "no_response",
                  "There was no response from device: the unit did not answer the program request (3 attempts, 5 s "
                  "apart)" },
        EndCase { "RequestOfAnotherCodeUnanswered",
                  connectedAndVersion,
                  true,
                  { EngineEvent::ofNoResponse (9, 2, 1500) },
                  "no_response",
                  "There was no response from device: the unit did not answer the code 9 request (2 attempts, 1500 "
                  "ms apart)" },
        EndCase { "UnansweredVersionIsNotTheRunsEnd",
                  { plain (Kind::connected), EngineEvent::ofNoResponse (1, 30, 200) },
                  true,
                  { plain (Kind::erased) },
                  nullptr,
                  "" },
        EndCase { "Unplugged",
                  connectedAndVersion,
                  true,
                  { plain (Kind::erased), plain (Kind::unplugged) },
                  "unplugged",
                  "The unit was unplugged (sim:0 is no longer listed); plug it in again and start again" },
        EndCase { "UnpluggedBeforeTheRunStillCounts",
                  { plain (Kind::connected), plain (Kind::unplugged) },
                  true,
                  {},
                  "unplugged",
                  "The unit was unplugged (sim:0 is no longer listed); plug it in again and start again" },
        EndCase { "UnpluggedOutranksNoResponse",
                  connectedAndVersion,
                  true,
                  { plain (Kind::unplugged), EngineEvent::ofNoResponse (2, 3, 5000) },
                  "unplugged",
                  "The unit was unplugged (sim:0 is no longer listed); plug it in again and start again" },
        EndCase { "InvalidImage",
                  connectedAndVersion,
                  true,
                  { plain (Kind::erased), plain (Kind::invalidImage) },
                  "invalid_image",
                  "Not a valid hex file." },
        EndCase { "RewindFailed",
                  connectedAndVersion,
                  true,
                  { plain (Kind::erased), plain (Kind::rewindFailed) },
                  "invalid_image",
                  "Not a valid hex file." },
        EndCase { "StalledAfterAnUnknownAnswer",
                  connectedAndVersion,
                  true,
                  { EngineEvent::ofUnknownAnswer (126), plain (Kind::stalled) },
                  "stalled",
                  "No progress for 10 s; the unit last sent an answer with the unknown code 126" },
        EndCase { "StalledAfterAProgramAnswer",
                  connectedAndVersion,
                  true,
                  { plain (Kind::erased), EngineEvent::ofProgress (6, 3120), plain (Kind::stalled) },
                  "stalled",
                  "No progress for 10 s; the unit last sent a program answer (6 of 3120 records)" },
        EndCase { "StalledAfterTheEraseAnswer",
                  connectedAndVersion,
                  true,
                  { plain (Kind::erased), plain (Kind::stalled) },
                  "stalled",
                  "No progress for 10 s; the unit last sent the erase answer" },
        EndCase { "StalledAfterACrcAnswer",
                  connectedAndVersion,
                  true,
                  { EngineEvent::ofCrc (1, 2), plain (Kind::stalled) },
                  "stalled",
                  "No progress for 10 s; the unit last sent a CRC answer 1.2" },
        EndCase { "StalledWaitingForTheVersion",
                  { plain (Kind::connected), plain (Kind::stalled) },
                  false,
                  {},
                  "stalled",
                  "No progress for 10 s; the unit last sent nothing since the connection opened" },
        EndCase { "StalledAfterTheVersionAnswer",
                  { plain (Kind::connected), EngineEvent::ofVersion (2, 7), plain (Kind::stalled) },
                  false,
                  {},
                  "stalled",
                  "No progress for 10 s; the unit last sent the version answer 2.7" },
        EndCase { "StallBeforeTheRunIsNotItsEnd",
                  { plain (Kind::connected), EngineEvent::ofUnknownAnswer (126), plain (Kind::stalled) },
                  true,
                  { plain (Kind::erased) },
                  nullptr,
                  "" }),
    testsupport::CaseName());

// ---- The open and the version ----

TEST (RunVerdictOpen, AWatchdogThatGaveUpNamesThePathAndTheTwoSeconds)
{
    // The path given here comes back inside the message, so the person reading it knows which port
    // was tried.
    RunVerdict verdict ("/dev/hidraw3");
    // With no event noted yet the outcome is already ok, so ok() means that no failure has been
    // seen, not that a connection was reported.
    EXPECT_TRUE (verdict.connected().ok());
    verdict.note (plain (Kind::connectTimedOut));
    const Outcome outcome = verdict.connected();
    EXPECT_STREQ (reasonWord (outcome.reason), "open_failed");
    EXPECT_EQ (outcome.message,
               "Unable to connect, please check USB connection (/dev/hidraw3 did not open within 2 s)");
    // A timeout and a failed open are kept apart: the timeout shows in connected() and leaves
    // openFailed() empty.
    EXPECT_FALSE (verdict.openFailed().has_value());
}

TEST (RunVerdictOpen, AFailedOpenKeepsTheLibrarysReason)
{
    RunVerdict verdict ("sim:0");
    // Unlike the timeout, this event is handed back through openFailed(), with the library's text
    // as it came and no wording added.
    verdict.note (openFailedWith ("Permission denied"));
    // Guards the dereference on the next line.
    ASSERT_TRUE (verdict.openFailed().has_value());
    EXPECT_EQ (verdict.openFailed()->detail, "Permission denied");
    // A caller that looks only at ended() would not learn of a failed open; it has to ask
    // openFailed() as well.
    EXPECT_FALSE (verdict.ended().has_value()) << "the open's failure is worded with its advice by the caller";
}

TEST (RunVerdictVersion, TheFirstAnswerGivesTheLineWithTheMinorAsASignedByte)
{
    RunVerdict verdict ("sim:0");
    // Empty until an answer arrives, which lets a caller tell "not yet" from a version.
    EXPECT_FALSE (verdict.versionLine().has_value());
    verdict.note (plain (Kind::connected));
    // The minor number is read as a signed byte: 200 is above 127, so it becomes 200 - 256 = -56.
    verdict.note (EngineEvent::ofVersion (2, 200));
    // A second, different answer, which must not replace the first: the line stays at 2.-56 and
    // does not turn into 3.1.
    verdict.note (EngineEvent::ofVersion (3, 1));
    // Comparing whole optionals makes a missing line fail the test without dereferencing it.
    EXPECT_EQ (verdict.versionLine(), std::optional<std::string> ("Bootloader Firmware Version: 2.-56"));
}

TEST (RunVerdictProgress, FollowsTheProgramAnswersAndStartsAgainWithARun)
{
    RunVerdict verdict ("sim:0");
    // No run has been started yet, and the verdict still takes in the erase and the progress.
    verdict.note (plain (Kind::erased));
    verdict.note (EngineEvent::ofProgress (40, 3120));
    EXPECT_TRUE (verdict.isErased());
    // The counts are compared with unsigned literals to avoid a comparison between signed and
    // unsigned values.
    EXPECT_EQ (verdict.getAcknowledged(), 40u);
    EXPECT_EQ (verdict.getTotal(), 3120u);

    // Starting a run clears what the previous events left: the erased flag goes back to false and
    // the 40 acknowledged records to 0, so a second run does not begin with the first one's
    // progress.
    verdict.startRun();
    EXPECT_FALSE (verdict.isErased());
    EXPECT_EQ (verdict.getAcknowledged(), 0u);
}

} // namespace
