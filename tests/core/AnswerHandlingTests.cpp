// Answers fed to the engine frame by frame: the lines they post, what stops the repeats, answers
// that come late or for an earlier attempt, and whole programming runs driven one answer at a time.
#include "support/BuiltInImageRecords.h"
#include "support/CaseName.h"
#include "support/EngineFixture.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace
{

using namespace testsupport;

// ---- Answers that post one line ----

struct AnswerLineCase
{
    const char* name;
    // Holds the answer's code and data without framing; the frame delimiters and the CRC are added
    // around it when the answer is fed in.
    Bytes payload;
    const char* line;
    friend void PrintTo (const AnswerLineCase& c, std::ostream* os) { *os << c.name; }
};

class AnswerLineTest : public EngineStepFixture,
                       public ::testing::WithParamInterface<AnswerLineCase>
{};

// Each taken() empties the mailbox, so the second call proves that the answer posted no further
// line. Without it, an answer that posted its line and then something else could pass.
TEST_P (AnswerLineTest, LeavesExactlyItsLineInTheMailbox)
{
    answer (GetParam().payload);
    EXPECT_EQ (taken(), juce::String (GetParam().line));
    EXPECT_EQ (taken(), std::nullopt);
}

// The two numbers are printed as signed bytes, so 0xFF shows as -1 and 0x80 as -128. The
// verification line replaces the CRC line only when both bytes are zero: 00 00 gives "Verification
// passed successfully", while 00 07 still gives "CRC: 0.7".
INSTANTIATE_TEST_SUITE_P (
    Answers, AnswerLineTest,
    ::testing::Values (
        AnswerLineCase { "Version", { 0x01, 0x01, 0x05 }, "Bootloader Firmware Version: 1.5" },
        AnswerLineCase { "VersionWithNegativeMinor", { 0x01, 0x01, 0xFF }, "Bootloader Firmware Version: 1.-1" },
        // With a one-byte payload the numbers are the frame's own CRC 0x1021, low byte first.
        AnswerLineCase { "VersionWithoutNumbersShowsItsCrc", { 0x01 }, "Bootloader Firmware Version: 33.16" },
        AnswerLineCase { "VersionWithTwoDigitNumbers", { 0x01, 0x21, 0x0A }, "Bootloader Firmware Version: 33.10" },
        AnswerLineCase {
            "CrcZeroLeavesOnlyTheVerificationLine", { 0x04, 0x00, 0x00 }, "Verification passed successfully" },
        AnswerLineCase { "Crc", { 0x04, 0x01, 0x02 }, "CRC: 1.2" },
        AnswerLineCase { "CrcWithNegativeNumbers", { 0x04, 0x80, 0xFF }, "CRC: -128.-1" },
        AnswerLineCase { "CrcWithOneZeroIsNoVerification", { 0x04, 0x00, 0x07 }, "CRC: 0.7" }),
    testsupport::CaseName());

// ---- An answer with a code the tool does not know ----

class UnknownAnswerTest : public EngineStepFixture,
                          public ::testing::WithParamInterface<std::uint8_t>
{};

// An unknown code still counts as an answer: it takes the remaining attempts to zero and puts the
// transmit state back to firstTry, but posts nothing. A maintainer who makes the engine ignore
// such codes would bring back the repeats, which the second half of the test would catch.
TEST_P (UnknownAnswerTest, StopsTheRepeatsAndDoesNothingElse)
{
    // 30 attempts at 200 ms each would last about six seconds, so plenty of attempts are still
    // left when the answer comes.
    ASSERT_TRUE (engine.sendCommand (readVersion, 30, 200));
    transmitStep();
    ASSERT_EQ (writtenCount(), 1u);

    answer ({ GetParam(), 0x00, 0x00 });

    const auto after = fields();
    EXPECT_EQ (after.attemptsLeft, 0);
    EXPECT_EQ (after.txState, firstTry);
    EXPECT_EQ (taken(), std::nullopt);

    // The window of about 1500 ms spans several 200 ms delays, so a version request that was still
    // alive would have to show up in the log. A value of -1 in noResponseRaisedAt means that the
    // flag was not raised during the window.
    const auto log = runIterations (1001, 2500);
    EXPECT_TRUE (log.reports.empty()) << "the version request was repeated after all";
    EXPECT_TRUE (log.messages.empty());
    EXPECT_EQ (log.noResponseRaisedAt, -1);
}

INSTANTIATE_TEST_SUITE_P (Codes, UnknownAnswerTest,
                          ::testing::Values (std::uint8_t { 0x00 }, std::uint8_t { 0x05 }, std::uint8_t { 0x7E },
                                             std::uint8_t { 0xFF }),
                          [] (const auto& info) { return "Code" + std::to_string (info.param); });

// ---- Two frames in one chunk ----

struct TwoFramesCase
{
    const char* name;
    Bytes first;
    Bytes second;
    const char* line;
    friend void PrintTo (const TwoFramesCase& c, std::ostream* os) { *os << c.name; }
};

class TwoFramesTest : public EngineStepFixture,
                      public ::testing::WithParamInterface<TwoFramesCase>
{};

// The frame that completes first in a chunk wins and the rest of that chunk is dropped, not
// queued. The cases use both orders, so the result depends on position and not on which answer it
// is.
TEST_P (TwoFramesTest, OnlyTheFirstIsActedOn)
{
    answerChunk (concat ({ frameOf (GetParam().first), frameOf (GetParam().second) }));
    EXPECT_EQ (taken(), juce::String (GetParam().line));

    // One more receive step and an empty chunk give a held-back second frame two chances to
    // surface before the mailbox is checked again.
    receiveStep();
    answerChunk ({});
    EXPECT_EQ (taken(), std::nullopt) << "the second frame came through later";
}

INSTANTIATE_TEST_SUITE_P (
    Chunks, TwoFramesTest,
    ::testing::Values (TwoFramesCase { "VersionThenCrc",
                                       { 0x01, 0x01, 0x05 },
                                       { 0x04, 0x01, 0x02 },
                                       "Bootloader Firmware Version: 1.5" },
                       TwoFramesCase { "CrcThenVersion", { 0x04, 0x01, 0x02 }, { 0x01, 0x01, 0x05 }, "CRC: 1.2" }),
    testsupport::CaseName());

// ---- Answers and the no-response report ----

using AnswerTimingTest = EngineStepFixture;

// Sets up the case where the attempts have run out but the report has not been posted yet when the
// answer arrives. The answer is handled in that step, and the no-response line is posted one
// receive step later, even though the erase did succeed and programming has already begun.
TEST_F (AnswerTimingTest, AnswerInTheStepOfAPendingNoResponseComesFirstAndTheReportFollows)
{
    ASSERT_TRUE (testsupport::loadBuiltIn (engine, ImageSelector::main));
    // With a single attempt, the first transmit step writes the erase and the second one finds no
    // attempts left and raises the flag. It doesn't wait out the 4000 ms delay, which only
    // separates one copy from the next.
    ASSERT_TRUE (engine.sendCommand (eraseFlash, 1, 4000));
    transmitStep();
    transmitStep();
    ASSERT_TRUE (fields().noResponse);

    answer (eraseAnswer);
    EXPECT_EQ (taken(), juce::String ("Flash Erased"));
    EXPECT_TRUE (fields().noResponse) << "left for the next step";
    EXPECT_EQ (fields().attemptsInit, 3) << "the first program request has attempts of its own";
    EXPECT_EQ (fields().retryDelayMs, 5000);

    // The pending no-response flag must not hold back the transmit side: the count goes from 1,
    // the erase, to 2 with the program request.
    transmitStep();
    EXPECT_EQ (writtenCount(), 2u) << "the sequence goes on: the first program request is written";

    // Reporting clears the flag, so the line is posted once and not again at every later step.
    receiveStep();
    EXPECT_EQ (taken(), noResponseLine);
    EXPECT_FALSE (fields().noResponse);
}

// Giving up on the erase ends only the repeats. The engine still acts on an erase answer that
// comes after the no-response line, and starts programming from the top of the image.
TEST_F (AnswerTimingTest, LateEraseAnswerStillStartsProgrammingWithTheFirstTwoRecords)
{
    const auto records = imageRecords (ImageSelector::main);
    ASSERT_TRUE (testsupport::loadBuiltIn (engine, ImageSelector::main));
    ASSERT_TRUE (engine.sendCommand (eraseFlash, 3, 5000));

    // A repeat goes out once more than 5000 ms have passed, so the three copies are written at
    // 1000, 6001 and 11002. The last 10 ms of the window leave room for the no-response line,
    // which follows the third copy at once.
    const auto log = runIterations (1000, 1000 + 2 * 5001 + 10);
    ASSERT_EQ (log.reports.size(), 3u);
    ASSERT_EQ (log.messages.size(), 1u);
    ASSERT_EQ (log.messages[0].second, noResponseLine);

    answer (eraseAnswer);
    EXPECT_EQ (taken(), juce::String ("Flash Erased"));
    transmitStep();

    // Three erase copies come first, so the program request is the fourth report. It carries code
    // 0x03 followed by the first two records.
    const auto reports = written();
    ASSERT_EQ (reports.size(), 4u);
    EXPECT_EQ (hexOf (reports.back()), hexOf (reportOf (concat ({ { 0x03 }, records[0], records[1] }))));

    // The request starts with three attempts of its own, and its first write has used one, which
    // leaves two.
    const auto after = fields();
    EXPECT_EQ (after.lastCommand, programFlash);
    EXPECT_EQ (after.attemptsLeft, 2);
    EXPECT_EQ (after.retryDelayMs, 5000);
}

// Answers are not matched to the request that is outstanding. A version answer therefore stops the
// erase from being repeated, although the unit has not confirmed the erase.
TEST_F (AnswerTimingTest, VersionAnswerArrivingWhileTheEraseIsRepeatedEndsTheEraseRepeats)
{
    ASSERT_TRUE (engine.sendCommand (readVersion, 30, 200));
    // The version request goes out at 1000, and the window ends before its 200 ms delay does, so
    // it is written once and is still waiting for an answer when the erase is queued.
    runIterations (1000, 1099);
    ASSERT_TRUE (engine.sendCommand (eraseFlash, 3, 5000));
    // The window runs to 1201, when the version request would be due again. The only report in it
    // is the erase, which shows that the new command has replaced the old one instead of joining
    // it.
    auto log = runIterations (1100, 1201);
    ASSERT_EQ (log.reports.size(), 1u);
    ASSERT_EQ (hexOf (log.reports[0]), hexOf (eraseRequestReport));

    answer ({ 0x01, 0x01, 0x05 });
    EXPECT_EQ (taken(), juce::String ("Bootloader Firmware Version: 1.5"));

    // The erase was written between 1100 and 1201, so its second and third copies would fall due
    // by about 6202 and 11203. The window covers both, as well as the no-response line after them.
    log = runIterations (1202, 12000);
    EXPECT_TRUE (log.reports.empty());
    EXPECT_TRUE (log.messages.empty());
}

// A program answer doesn't say which request it belongs to, so the engine moves on by one request
// for each answer it gets. When the unit answers both copies of request 1, the second answer
// releases request 3 before request 2 has been answered.
TEST_F (AnswerTimingTest, AnswerToARepeatedCopyIsTakenForTheNextRequest)
{
    const auto records = imageRecords (ImageSelector::main);
    // Counts requests from 1 and records from 0, two records to a request: request 2 carries
    // records[2] and records[3].
    const auto request = [&records] (std::size_t n) {
        return reportOf (concat ({ { 0x03 }, records[2 * n - 2], records[2 * n - 1] }));
    };

    ASSERT_TRUE (testsupport::loadBuiltIn (engine, ImageSelector::main));
    // No erase has been sent here. The erase answer alone starts programming, so the first report
    // written is already request 1 and the indexes below have no erase to skip.
    answer (eraseAnswer);
    transmitStep();
    clock.advance (5001);
    transmitStep(); // a second copy of request 1

    answer (programAnswer); // for the first copy
    transmitStep();
    answer (programAnswer); // for the second copy, taken as the answer to request 2
    transmitStep();

    const auto reports = written();
    ASSERT_EQ (reports.size(), 4u);
    EXPECT_EQ (hexOf (reports[0]), hexOf (request (1)));
    EXPECT_EQ (hexOf (reports[1]), hexOf (request (1)));
    EXPECT_EQ (hexOf (reports[2]), hexOf (request (2)));
    EXPECT_EQ (hexOf (reports[3]), hexOf (request (3)));
}

// ---- Programming runs, one answer at a time ----

using Posted = std::vector<std::pair<int, juce::String>>; // (program answer number, text pending after it)

class ProgrammingRunFixture : public EngineStepFixture
{
protected:
    // Starts a run on the loaded image; true when the first program request went out.
    bool startRun()
    {
        // Sends the erase and answers it after its first copy. Leaves the mailbox empty and the
        // first program request outstanding, which is the state answerEveryRequest needs to begin.
        if (! engine.sendCommand (eraseFlash, 3, 5000))
            return false;
        transmitStep();
        answer (eraseAnswer);
        const auto afterErase = taken();
        if (afterErase != juce::String ("Flash Erased"))
        {
            ADD_FAILURE() << "after the erase answer: " << ::testing::PrintToString (afterErase);
            return false;
        }
        transmitStep();
        // The state is retry only after a request has been written and while it waits for its
        // answer. If the image yields no first request, nothing is written and this returns false.
        return fields().txState == retry;
    }

    // Answers program requests while they keep coming, at most `limit` answers. The number of
    // requests answered is returned through `requests`.
    Posted answerEveryRequest (int limit, int& requests)
    {
        // Relies on a request being outstanding on entry, as startRun leaves it. Each round
        // answers that request, notes the text posted and lets the transmit side write the next
        // one. When an answer produces no new request the state is no longer retry, and the loop
        // ends without a separate end-of-image check. If the limit ends it instead, one more
        // request is left outstanding.
        Posted posted;
        requests = 0;
        while (requests < limit && fields().txState == retry)
        {
            ++requests;
            answer (programAnswer);
            if (auto text = taken())
                posted.emplace_back (requests, *text);
            // One millisecond per answer stays far below the 5000 ms delay between copies, so no
            // request is repeated and the count equals the number of different requests.
            clock.advance (1);
            transmitStep();
        }
        return posted;
    }
};

struct RunCase
{
    ImageSelector which;
    int requests;
    // A tenth of the requests, which is the number of answers between two progress lines: 216 for
    // 2160 requests.
    int answersPerTenth;
    friend void PrintTo (const RunCase& c, std::ostream* os) { *os << imageName (c.which); }
};

class ProgrammingRunTest : public ProgrammingRunFixture,
                           public ::testing::WithParamInterface<RunCase>
{};

TEST_P (ProgrammingRunTest, WholeImageGoesOutTwoRecordsPerRequestWithProgressInTenths)
{
    const auto& c = GetParam();
    const auto records = imageRecords (c.which);

    ASSERT_TRUE (testsupport::loadBuiltIn (engine, c.which));
    ASSERT_TRUE (startRun());

    // The limit of 10000 lies well above the request count of either image. It only keeps a run
    // that never ends from hanging the test.
    int requests = 0;
    const auto posted = answerEveryRequest (10000, requests);
    EXPECT_EQ (requests, c.requests);

    Posted expected;
    for (int k = 1; k <= 9; ++k)
        expected.emplace_back (c.answersPerTenth * k, "Programming progress: " + juce::String (10 * k) + "%");
    // There is no 100% line. For the main image, progress comes at answers 216, 432 and so on up
    // to 1944 for 90%, and answer 2160 posts the completion line in its place.
    expected.emplace_back (c.requests, completionLine);
    EXPECT_EQ (posted, expected);

    // The unit received the image, every record once, in file order.
    const auto snapshot = simunit::unit().snapshot();
    EXPECT_EQ (snapshot.writtenReports.size(), 1u + static_cast<std::size_t> (c.requests))
        << "erase plus program requests";
    // The unit's list can hold records from before this run, so the comparison starts at runStart.
    // The size is checked first because the loop indexes by the image's record count.
    const auto& received = snapshot.target.records;
    ASSERT_EQ (received.size() - snapshot.target.runStart, records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        ASSERT_EQ (hexOf (received[snapshot.target.runStart + i].bytes), hexOf (records[i])) << "record " << i + 1;
    EXPECT_TRUE (snapshot.target.endOfFileReceived);
    EXPECT_EQ (snapshot.target.recordChecksumErrors, 0);

    // Nothing more goes out, and nothing is reported, once the image is done.
    const auto log = runIterations (clock.now() + 1, clock.now() + 11000);
    EXPECT_TRUE (log.reports.empty());
    EXPECT_TRUE (log.messages.empty());
}

INSTANTIATE_TEST_SUITE_P (Images, ProgrammingRunTest,
                          ::testing::Values (RunCase { ImageSelector::main, 2160, 216 },
                                             RunCase { ImageSelector::front, 1560, 156 }),
                          [] (const auto& info) { return std::string (imageName (info.param.which)); });

using ProgrammingEdgeTest = ProgrammingRunFixture;

// No command was sent and no image is loaded. The answer is still acted on, but finding no next
// record takes precedence over progress, and nothing goes out afterwards.
TEST_F (ProgrammingEdgeTest, ProgramAnswerWithNoImageLoadedPostsNoProgress)
{
    answer (programAnswer);

    const auto text = taken();
    ASSERT_TRUE (text.has_value());
    EXPECT_FALSE (text->startsWith ("Programming progress")) << *text;
    EXPECT_EQ (*text, notValidLine);

    transmitStep();
    EXPECT_EQ (writtenCount(), 0u);
}

// The engine has already switched its last command to programFlash when the reset of the file
// pointer fails, but no request is written.
TEST_F (ProgrammingEdgeTest, EraseAnswerWithNoImageLoadedCannotResetTheFilePointer)
{
    answer (eraseAnswer);
    EXPECT_EQ (taken(), juce::String ("Error in resetting the file pointer"));

    transmitStep();
    EXPECT_EQ (writtenCount(), 0u);
    EXPECT_EQ (fields().progressTenths, 0);
    EXPECT_EQ (fields().lastCommand, programFlash);
}

// The first run is cut off after 1000 of 1560 answers, by which time six tenths, at 156 answers
// each, have been posted. The erase of the second run must reset both the record position and the
// tenths; otherwise the count would fall short of 1560 or the 10% line would be missing.
TEST_F (ProgrammingEdgeTest, SecondRunAfterAnEraseStartsAgainFromTheFirstRecordAndPostsEveryTenthAgain)
{
    ASSERT_TRUE (testsupport::loadBuiltIn (engine, ImageSelector::front));
    ASSERT_TRUE (startRun());
    int requests = 0;
    answerEveryRequest (1000, requests);
    ASSERT_EQ (requests, 1000);

    ASSERT_TRUE (startRun());
    const auto posted = answerEveryRequest (10000, requests);
    EXPECT_EQ (requests, 1560);
    ASSERT_EQ (posted.size(), 10u);
    EXPECT_EQ (posted.front(), (std::pair<int, juce::String> (156, "Programming progress: 10%")));
    EXPECT_EQ (posted.back(), (std::pair<int, juce::String> (1560, completionLine)));
}

// The completion line is claimed only when the run has actually sent the image's end-of-file record:
// when the next record is missing for any other reason, "Not a valid hex file." stays the last word
// instead of a success the unit never reached.

struct ReloadCase
{
    const char* name;
    ImageSelector first;
    ImageSelector second;
    friend void PrintTo (const ReloadCase& c, std::ostream* os) { *os << c.name; }
};

class ImageChosenAgainMidRunTest : public ProgrammingRunFixture,
                                   public ::testing::WithParamInterface<ReloadCase>
{};

// Loading an image in the middle of a run ends that run at the next answer, even when the same
// image is chosen again. The run must not carry on with records from the new image, since the unit
// has already taken part of the first one.
TEST_P (ImageChosenAgainMidRunTest, EndsWithNotAValidHexFileAndNoCompletion)
{
    ASSERT_TRUE (testsupport::loadBuiltIn (engine, GetParam().first));
    ASSERT_TRUE (startRun());
    int requests = 0;
    answerEveryRequest (10, requests);
    ASSERT_EQ (requests, 10);
    ASSERT_EQ (fields().txState, retry) << "request 11 is outstanding";

    ASSERT_TRUE (testsupport::loadBuiltIn (engine, GetParam().second));
    // Counted after the reload, so that the final comparison covers the answer as well as the long
    // wait after it.
    const auto before = writtenCount();

    answer (programAnswer);
    EXPECT_EQ (taken(), notValidLine);
    EXPECT_EQ (taken(), std::nullopt);

    // 11000 ms exceed two repeat delays of 5001 ms, so a request left alive would have used its
    // three attempts and raised the no-response line by then.
    const auto log = runIterations (clock.now() + 1, clock.now() + 11000);
    EXPECT_TRUE (log.reports.empty());
    EXPECT_TRUE (log.messages.empty()) << "no completion line and no no-response report";
    EXPECT_EQ (writtenCount(), before);
}

INSTANTIATE_TEST_SUITE_P (Reloads, ImageChosenAgainMidRunTest,
                          ::testing::Values (ReloadCase { "SameImage", ImageSelector::main, ImageSelector::main },
                                             ReloadCase { "OtherImage", ImageSelector::main, ImageSelector::front }),
                          testsupport::CaseName());

struct TextRunCase
{
    const char* name;
    std::string text;
    // Program requests only, without the erase that precedes them in the written reports.
    std::vector<Bytes> requests; // payloads, in order
    juce::String lastWord;
    friend void PrintTo (const TextRunCase& c, std::ostream* os) { *os << c.name; }
};

class TextRunTest : public ProgrammingRunFixture,
                    public ::testing::WithParamInterface<TextRunCase>
{};

TEST_P (TextRunTest, SendsTheRecordsAndEndsWithItsLastWord)
{
    const auto& c = GetParam();
    ASSERT_TRUE (engine.loadText (c.text.data(), c.text.size(), "loaded"));
    ASSERT_TRUE (startRun());

    int requests = 0;
    const auto posted = answerEveryRequest (100, requests);
    EXPECT_EQ (requests, static_cast<int> (c.requests.size()));

    // Report 0 is the erase, so request i is found at index i + 1.
    const auto reports = written();
    ASSERT_EQ (reports.size(), 1u + c.requests.size());
    for (std::size_t i = 0; i < c.requests.size(); ++i)
        EXPECT_EQ (hexOf (reports[i + 1]), hexOf (reportOf (c.requests[i]))) << "request " << i + 1;

    ASSERT_FALSE (posted.empty());
    EXPECT_EQ (posted.back().second, c.lastWord);
    // The last line alone would not reveal a completion line followed by another message, so all
    // the lines of a failing run are searched.
    if (c.lastWord != completionLine)
    {
        for (const auto& line : posted)
            EXPECT_NE (line.second, completionLine);
    }
    EXPECT_EQ (taken(), std::nullopt);
}

const std::string elaLine = ":020000040000fa\r\n";
const std::string dataLine1 = ":0400000011223344aa\r\n";
const std::string dataLine2 = ":0400040055667788aa\r\n";
const std::string eofLine = ":00000001ff\r\n";

// Each record holds the bytes of its text line without the colon and the line end. If a line above
// changes, its record here must change with it.
const Bytes elaRecord { 0x02, 0x00, 0x00, 0x04, 0x00, 0x00, 0xFA };
const Bytes dataRecord1 { 0x04, 0x00, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0xAA };
const Bytes dataRecord2 { 0x04, 0x00, 0x04, 0x00, 0x55, 0x66, 0x77, 0x88, 0xAA };
const Bytes eofRecord { 0x00, 0x00, 0x00, 0x01, 0xFF };

// With b left out, the request carries a single record, as happens when the second place has no
// usable line or the image has ended.
Bytes programPayload (const Bytes& a, const Bytes& b = {})
{
    return concat ({ { 0x03 }, a, b });
}

// The place of the bad line decides the outcome. After two records, "xx" stands where request 2
// would begin, so the run ends there as invalid. After one record it is in second place: request 1
// goes out with that record alone, "xx" is used up, and request 2 begins with dataLine1.
INSTANTIATE_TEST_SUITE_P (Texts, TextRunTest,
                          ::testing::Values (TextRunCase { "WellFormedTextCompletes",
                                                           elaLine + dataLine1 + dataLine2 + eofLine,
                                                           { programPayload (elaRecord, dataRecord1),
                                                             programPayload (dataRecord2, eofRecord) },
                                                           completionLine },
                                             TextRunCase { "NoRecordWhereARequestBeginsIsNotAValidHexFile",
                                                           elaLine + dataLine1 + "xx\r\n" + dataLine2 + eofLine,
                                                           { programPayload (elaRecord, dataRecord1) },
                                                           notValidLine },
                                             TextRunCase { "NoRecordInSecondPlaceIsSkipped",
                                                           elaLine + "xx\r\n" + dataLine1 + dataLine2 + eofLine,
                                                           { programPayload (elaRecord),
                                                             programPayload (dataRecord1, dataRecord2),
                                                             programPayload (eofRecord) },
                                                           completionLine }),
                          testsupport::CaseName());

} // namespace

namespace
{

// Two records, the end-of-file record, then a record too long for any request: the request that
// would carry the end-of-file record cannot be encoded and is never sent.
std::string imageWithARecordTooLongAfterTheEnd()
{
    // The last line announces 0xFF data bytes, written as 510 zero digits. Request 1 takes the
    // first two records, so the end-of-file record and this one fall together in request 2.
    std::string text = ":020000040000FA\r\n:1000000000000000000000000000000000000000F0\r\n:00000001FF\r\n:FF001000";
    text += std::string (255 * 2, '0');
    text += "F1\r\n";
    return text;
}

} // namespace

TEST_F (ProgrammingEdgeTest, RequestWithTheEndOfFileRecordThatCannotBeSentEndsWithoutTheCompletionLine)
{
    // Static storage keeps the text alive until the program ends, so the pointer given to loadText
    // stays valid through the fixture's teardown.
    static const std::string image = imageWithARecordTooLongAfterTheEnd();
    ASSERT_TRUE (engine.loadText (image.data(), image.size(), "loaded"));
    ASSERT_TRUE (engine.sendCommand (eraseFlash, 3, 5000));
    transmitStep();
    answer (eraseAnswer);
    transmitStep();
    ASSERT_EQ (writtenCount(), 2u) << "the erase and the first program request";
    // Throws away the line posted for the erase, so that the next taken() shows only what the
    // program answer leaves.
    taken();

    answer (programAnswer);
    std::vector<EngineEvent> events;
    ASSERT_TRUE (engine.takeEvents (events));

    EXPECT_EQ (taken(), notValidLine);
    bool invalid = false;
    // The events are searched as well as the mailbox, because a completion could be claimed in
    // either one. The invalidImage event must be there too; finding no completed event is not
    // enough.
    for (const auto& event : events)
    {
        EXPECT_NE (event.kind, EngineEvent::Kind::completed) << "completion claimed for a request never sent";
        invalid = invalid || event.kind == EngineEvent::Kind::invalidImage;
    }
    EXPECT_TRUE (invalid);
    transmitStep();
    EXPECT_EQ (writtenCount(), 2u) << "nothing more is sent";
}
