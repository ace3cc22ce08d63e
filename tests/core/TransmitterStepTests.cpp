// The transmit step driven by hand against a unit that never answers: each row of the scheduler,
// the deadline rule, the repeat timings of the version and erase requests, what sendCommand
// leaves alone, and the connection watchdog the page runs.
#include "support/BuiltInImageRecords.h"
#include "support/CaseName.h"
#include "support/EngineFixture.h"
#include "engine/core/RunPolicy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

namespace
{

using namespace testsupport;

// ---- The scheduler, one row at a time ----

// The request under test is the version request, 200 ms apart; the clock starts at 1000.
struct TransmitRow
{
    const char* name;
    // Passed to sendCommand as the total number of writes allowed, the first one included.
    std::uint16_t attempts;   // 0: nothing armed
    bool firstAttemptWritten; // one transmit step at 1000 before the step under test
    // The clock is set straight to this time, with no steps run in between.
    std::int64_t stepAt;

    std::size_t writes; // by the step under test
    TransmitState state;
    std::uint16_t attemptsLeft;
    bool noResponse;
    // The deadline left behind by the step, or the old one if the step did not write.
    std::int64_t nextAttemptAt;
    // GoogleTest finds this by argument lookup and prints the row's name instead of its raw bytes
    // when a test fails.
    friend void PrintTo (const TransmitRow& c, std::ostream* os) { *os << c.name; }
};

class TransmitRowTest : public EngineStepFixture,
                        public ::testing::WithParamInterface<TransmitRow>
{};

TEST_P (TransmitRowTest, StepActsAsItsRowSays)
{
    const auto& row = GetParam();

    // With no attempts the engine is left as constructed, which is how the idle row gets its
    // deadline of 0.
    if (row.attempts > 0)
    {
        ASSERT_TRUE (engine.sendCommand (readVersion, row.attempts, 200));
    }
    // This write uses up one attempt and sets the deadline to 1200, so a row with 3 attempts
    // enters its own step in retry with 2 left.
    if (row.firstAttemptWritten)
    {
        transmitStep();
        ASSERT_EQ (writtenCount(), 1u);
    }

    // Counted before the step so that the preparing write is not taken for one of its own.
    const auto before = writtenCount();
    clock.set (row.stepAt);
    transmitStep();

    const auto reports = written();
    ASSERT_EQ (reports.size() - before, row.writes);
    for (auto i = before; i < reports.size(); ++i)
        EXPECT_EQ (hexOf (reports[i]), hexOf (versionRequestReport));

    const auto after = fields();
    EXPECT_EQ (after.txState, row.state);
    EXPECT_EQ (after.attemptsLeft, row.attemptsLeft);
    EXPECT_EQ (after.noResponse, row.noResponse);
    EXPECT_EQ (after.nextAttemptAt, row.nextAttemptAt);
}

// The deadline must be strictly passed: with 1200 pending, a step at 1200 waits and one at 1201
// writes and sets 1401. A late step counts from its own time, so 5000 gives 5200 and missed
// repeats are not caught up. Running out of attempts is checked before the deadline, which is why
// the single-attempt row raises the flag while the clock is still at 1000, and leaves 1200 in
// place.
INSTANTIATE_TEST_SUITE_P (
    Rows, TransmitRowTest,
    ::testing::Values (
        TransmitRow { "FirstTryWithNoAttemptsDoesNothing", 0, false, 1000, 0, firstTry, 0, false, 0 },
        TransmitRow { "FirstTryWritesAndArmsTheDeadline", 5, false, 1000, 1, retry, 4, false, 1200 },
        TransmitRow { "RetryWithNoAttemptsLeftRaisesNoResponseWithoutWaiting", 1, true, 1000, 0, firstTry, 0, true,
                      1200 },
        TransmitRow { "RetryBeforeTheDeadlineWaits", 3, true, 1199, 0, retry, 2, false, 1200 },
        TransmitRow { "RetryAtTheDeadlineStillWaits", 3, true, 1200, 0, retry, 2, false, 1200 },
        TransmitRow { "RetryOneMillisecondPastTheDeadlineWrites", 3, true, 1201, 1, retry, 1, false, 1401 },
        TransmitRow { "RetryLongPastTheDeadlineCountsTheNextFromNow", 3, true, 5000, 1, retry, 1, false, 5200 }),
    testsupport::CaseName());

// ---- When the deadline is read: after the write on the first attempt, before it on a repeat ----

// Every write blocks for a second (and then fails, which still counts as an attempt); meanwhile a
// helper moves the clock, as a slow write would.
class BlockedWriteTest : public EngineStepFixture
{
protected:
    // Replaces the fixture's own setup so that the slow, silent unit is configured before the port
    // is opened.
    void SetUp() override
    {
        simunit::Config config;
        config.silentCodes = { 1, 2, 3 };
        config.blockedWriteMs = 1000;
        simunit::unit().configure (config);
        ASSERT_TRUE (port.open());
    }

    // Moves the clock to `to` once `seen` holds, which happens while the step is in its write.
    std::thread moveClockWhen (std::function<bool (const ProgrammingEngine::TransmitFields&)> seen, std::int64_t to)
    {
        // The predicate and the time are captured by value because this function returns while the
        // thread is still running. The caller must join it before the test ends, as it uses the
        // fixture.
        return std::thread ([this, seen, to] {
            // The limit is measured on the real clock, since the manual one stands still until
            // this thread moves it. If the condition never holds, the clock is moved anyway and
            // the test's own checks decide.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (10);
            while (! seen (fields()) && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            clock.set (to);
        });
    }

    static int failedWrites() { return simunit::unit().snapshot().failedWrites; }
};

TEST_F (BlockedWriteTest, FirstAttemptDeadlineCountsFromTheEndOfTheWrite)
{
    ASSERT_TRUE (engine.sendCommand (readVersion, 3, 200));

    // The helper starts first because transmitStep blocks this thread. The state already reads
    // retry while the write is in progress, so the clock goes from 1000 to 1500 before the write
    // returns and the deadline becomes 1500 + 200 = 1700. Counted from the start of the write it
    // would be 1200.
    auto helper = moveClockWhen ([] (const auto& f) { return f.txState == retry; }, 1500);
    transmitStep();
    helper.join();

    EXPECT_EQ (failedWrites(), 1);
    EXPECT_EQ (fields().attemptsLeft, 2);
    EXPECT_EQ (fields().nextAttemptAt, 1700);
}

TEST_F (BlockedWriteTest, RepeatDeadlineCountsFromBeforeTheWrite)
{
    ASSERT_TRUE (engine.sendCommand (readVersion, 3, 200));
    transmitStep();
    ASSERT_EQ (fields().nextAttemptAt, 1200);

    clock.set (1300);
    // No clock change accompanied the first write, so 1300 is past its deadline of 1200 and the
    // step repeats. The drop from 2 attempts to 1 marks the repeat as under way. Its deadline was
    // taken at 1300 and stays 1500; read after the write, it would have been 2200.
    auto helper = moveClockWhen ([] (const auto& f) { return f.attemptsLeft == 1; }, 2000);
    transmitStep();
    helper.join();

    // Counts the first attempt as well as the repeat.
    EXPECT_EQ (failedWrites(), 2);
    EXPECT_EQ (fields().nextAttemptAt, 1500);
}

// ---- Whole requests to a unit that never answers ----

using SilentUnitTest = EngineStepFixture;

TEST_F (SilentUnitTest, VersionRequestIsWrittenThirtyTimesTwoHundredMillisecondsApartThenReportsNoResponse)
{
    ASSERT_TRUE (engine.sendCommand (readVersion, 30, 200));

    // Stepping one millisecond at a time, each attempt takes 201 ms, the 200 ms delay plus the
    // step that passes it. The extra 50 ms leave room for a 31st write or a second message to show
    // up if there were one.
    const auto log = runIterations (1000, 1000 + 30 * 201 + 50);

    ASSERT_EQ (log.reports.size(), 30u);
    for (const auto& report : log.reports)
        EXPECT_EQ (hexOf (report), hexOf (versionRequestReport));

    // Each repeat goes out on the first 1 ms step strictly past its 200 ms deadline.
    for (std::size_t k = 0; k < log.writeTimes.size(); ++k)
        EXPECT_EQ (log.writeTimes[k], 1000 + 201 * static_cast<std::int64_t> (k)) << "attempt " << k + 1;

    // The 30th write falls at 1000 + 29 * 201 = 6829, so the flag is expected at 6830 and the
    // message at 6831. The final attempt gets no 200 ms of its own to be answered in.
    const auto lastWrite = log.writeTimes.back();
    EXPECT_EQ (log.noResponseRaisedAt, lastWrite + 1) << "raised by the transmit step right after the 30th write";

    ASSERT_EQ (log.messages.size(), 1u);
    EXPECT_EQ (log.messages[0].second, noResponseLine);
    EXPECT_EQ (log.messages[0].first, lastWrite + 2) << "posted by the receive step after the flag was raised";
}

TEST_F (SilentUnitTest, EraseArmedDuringVersionRepeatsWaitsForTheOldDeadlineThenHasItsOwnThreeAttempts)
{
    ASSERT_TRUE (engine.sendCommand (readVersion, 30, 200));
    auto log = runIterations (1000, 1099);
    // Confirms that only the first version request has gone out and that its deadline of 1200 is
    // still pending when the erase replaces it.
    ASSERT_EQ (log.writeTimes, std::vector<std::int64_t> { 1000 });

    // Replaces the report, the attempts and the delay but not the pending deadline. The first
    // erase therefore goes out at 1201, and only from then on does the 5000 ms delay apply: 1201 +
    // 5000 = 6201, passed at 6202.
    ASSERT_TRUE (engine.sendCommand (eraseFlash, 3, 5000));
    log = runIterations (1100, 1201 + 2 * 5001 + 50);

    ASSERT_EQ (log.reports.size(), 3u) << "no version repeat is left, and the erase goes out 3 times";
    for (const auto& report : log.reports)
        EXPECT_EQ (hexOf (report), hexOf (eraseRequestReport));

    EXPECT_EQ (log.writeTimes, (std::vector<std::int64_t> { 1201, 6202, 11203 }))
        << "first at the version request's pending deadline, then 5000 ms apart";
    // As with the version request, the flag follows one step after the last write, without another
    // 5000 ms of waiting.
    EXPECT_EQ (log.noResponseRaisedAt, 11204);
    ASSERT_EQ (log.messages.size(), 1u);
    EXPECT_EQ (log.messages[0].first, 11205);
    EXPECT_EQ (log.messages[0].second, noResponseLine);
}

// ---- What sendCommand leaves alone ----

TEST_F (SilentUnitTest, SendCommandLeavesStateDeadlineAndFlagAloneWhileARequestIsRepeated)
{
    ASSERT_TRUE (engine.sendCommand (readVersion, 30, 200));
    transmitStep();
    const auto before = fields();
    ASSERT_EQ (before.txState, retry);

    clock.set (1100);
    // Arming a new request in the middle of a repeat changes what is sent and how often, while the
    // scheduler carries on from where it was.
    ASSERT_TRUE (engine.sendCommand (eraseFlash, 3, 5000));

    const auto after = fields();
    EXPECT_EQ (after.txState, retry);
    EXPECT_EQ (after.nextAttemptAt, before.nextAttemptAt);
    EXPECT_FALSE (after.noResponse);
    EXPECT_EQ (after.attemptsLeft, 3);
    EXPECT_EQ (after.attemptsInit, 3);
    EXPECT_EQ (after.retryDelayMs, 5000);
    EXPECT_EQ (after.lastCommand, eraseFlash);
    // Only the first txLen bytes of the buffer belong to the current request, so the rest is left
    // out of the comparison.
    EXPECT_EQ (hexOf (Bytes (after.txReport.begin(), after.txReport.begin() + after.txLen)),
               hexOf (eraseRequestReport));
}

TEST_F (SilentUnitTest, SendCommandLeavesARaisedNoResponseFlagForTheReceiveStep)
{
    ASSERT_TRUE (engine.sendCommand (readVersion, 1, 200));
    // The first step spends the only attempt, and the second finds none left and raises the flag,
    // although the clock has not moved.
    transmitStep();
    transmitStep();
    const auto before = fields();
    ASSERT_TRUE (before.noResponse);
    ASSERT_EQ (before.txState, firstTry);

    clock.set (1100);
    ASSERT_TRUE (engine.sendCommand (eraseFlash, 3, 5000));

    const auto after = fields();
    // The old request's failure is still waiting to be reported, even though a new one is armed
    // with 3 full attempts.
    EXPECT_TRUE (after.noResponse);
    EXPECT_EQ (after.txState, firstTry);
    EXPECT_EQ (after.nextAttemptAt, before.nextAttemptAt);
    EXPECT_EQ (after.attemptsLeft, 3);
}

TEST_F (SilentUnitTest, FailedProgramRequestKeepsTheAttemptFieldsAndEmptiesTheReport)
{
    ASSERT_TRUE (engine.sendCommand (readVersion, 30, 200));
    const auto before = fields();

    // Building the report fails before the attempt fields are touched, so the 3 and the 5000
    // passed here are not taken over and the earlier 30 and 200 remain. The command itself is
    // still recorded and the old report is emptied.
    EXPECT_FALSE (engine.sendCommand (programFlash, 3, 5000)) << "no image loaded";
    EXPECT_EQ (taken(), juce::String ("Error in resetting the file pointer"));

    const auto after = fields();
    EXPECT_EQ (after.txLen, 0);
    EXPECT_EQ (after.lastCommand, programFlash);
    EXPECT_EQ (after.attemptsLeft, before.attemptsLeft);
    EXPECT_EQ (after.attemptsInit, before.attemptsInit);
    EXPECT_EQ (after.retryDelayMs, before.retryDelayMs);
    EXPECT_EQ (after.txState, before.txState);
}

// ---- Program requests ----

TEST_F (SilentUnitTest, ProgramRequestWithOnlyTheEndOfFileRecordLeftCarriesThatRecordAlone)
{
    const std::string text = ":020000040000fa\r\n:0400000011223344aa\r\n:00000001ff\r\n";
    ASSERT_TRUE (engine.loadText (text.data(), text.size(), "loaded"));

    // Nothing here calls sendCommand: handling the erase answer arms the first program request,
    // and each program answer arms the next. The transmit step then only has to write it.
    answer (eraseAnswer);
    transmitStep();
    answer (programAnswer);
    // One millisecond is enough, because an answered request does not make its successor wait for
    // a deadline.
    clock.advance (1);
    transmitStep();

    const auto reports = written();
    ASSERT_EQ (reports.size(), 2u);
    // The first request takes two records at once, the address record and the data record, behind
    // the command byte 03.
    EXPECT_EQ (hexOf (reports[0]), hexOf (reportOf ({ 0x03, 0x02, 0x00, 0x00, 0x04, 0x00, 0x00, 0xFA, 0x04, 0x00, 0x00,
                                                      0x00, 0x11, 0x22, 0x33, 0x44, 0xAA })));
    // Spelled out in full rather than built by reportOf, so the framing is checked independently.
    // The record's bytes 00 00 00 01 FF appear with a 10 inserted before the 01.
    EXPECT_EQ (hexOf (reports[1]), "00 01 03 00 00 00 10 01 FF 21 E3 04");
}

TEST_F (SilentUnitTest, FirstProgramRequestOfTheMainImageCarriesItsFirstTwoRecords)
{
    const auto records = imageRecords (ImageSelector::main);
    ASSERT_TRUE (testsupport::loadBuiltIn (engine, ImageSelector::main));

    answer (eraseAnswer);
    transmitStep();

    // The records are joined as they are, with nothing between them, after the single command
    // byte.
    const auto expectedPayload = concat ({ { 0x03 }, records[0], records[1] });
    const auto reports = written();
    ASSERT_EQ (reports.size(), 1u);
    EXPECT_EQ (hexOf (reports[0]), hexOf (reportOf (expectedPayload)));
}

TEST_F (SilentUnitTest, LengthByteOfSixteenDataByteRecordsIsEscaped)
{
    const std::string text = ":10bff00000112233445566778899aabbccddeeff77\r\n"
                             ":10c0000000112233445566778899aabbccddeeff66\r\n";
    ASSERT_TRUE (engine.loadText (text.data(), text.size(), "loaded"));

    answer (eraseAnswer);
    transmitStep();

    // The same records as in the text, as raw bytes: the colon and line ending are dropped and the
    // final byte of each is carried along.
    const Bytes record1 { 0x10, 0xBF, 0xF0, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
                          0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x77 };
    const Bytes record2 { 0x10, 0xC0, 0x00, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
                          0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x66 };

    const auto reports = written();
    ASSERT_EQ (reports.size(), 1u);
    const auto report = hexOf (reports[0]);
    EXPECT_EQ (report, hexOf (reportOf (concat ({ { 0x03 }, record1, record2 }))));
    // The length byte 10 is sent twice, directly after the command. Fourteen characters cover
    // these five bytes and the spaces between them.
    EXPECT_EQ (report.substr (0, 14), "00 01 03 10 10");
    EXPECT_LE (reports[0].size(), 90u);
}

// ---- The connection watchdog the page runs ----

// The unit has 40 ticks to open; the countdown comes first, so one that opens on the 40th still fails.
TEST (ConnectWatchdog, GivesTheUnitThirtyNineTicksToOpen)
{
    using Verdict = runpolicy::ConnectWatchdog::Verdict;
    struct Row
    {
        // From this tick on the unit counts as open on every later tick too.
        int opensOnTick; // 0: never
        int endsOnTick;
        Verdict end;
    };
    for (const Row row : { Row { 1, 1, Verdict::connected }, Row { 39, 39, Verdict::connected },
                           Row { 40, 40, Verdict::gaveUp }, Row { 0, 40, Verdict::gaveUp } })
    {
        // Each row needs a new watchdog, since the countdown carries over from one tick to the
        // next.
        runpolicy::ConnectWatchdog watchdog;
        int tick = 0;
        Verdict verdict = Verdict::waiting;
        // The cap keeps a watchdog that never decides from hanging the test; it would stop at tick
        // 100 and fail both checks.
        while (verdict == Verdict::waiting && tick < 100)
        {
            ++tick;
            // On the 40th tick the countdown runs out before the open state is considered, so
            // opening on tick 40 ends the same way as never opening.
            verdict = watchdog.tick (row.opensOnTick != 0 && tick >= row.opensOnTick);
        }
        EXPECT_EQ (tick, row.endsOnTick) << "opens on tick " << row.opensOnTick;
        EXPECT_EQ (verdict, row.end) << "opens on tick " << row.opensOnTick;
    }
}

} // namespace
