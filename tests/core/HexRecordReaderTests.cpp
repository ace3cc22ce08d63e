// The image reader: line counts of the built-in images, record conversion, odd lines, line ends,
// reloading, the load message and the room it is given.
#include "support/Bytes.h"
#include "support/BuiltInImageRecords.h"
#include "support/CaseName.h"
#include "support/RecordingSink.h"
#include "support/Strings.h"

#include "engine/core/HexRecordReader.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace
{

using testsupport::Bytes;
using testsupport::hexOf;

// Drives HexRecordReader through load, rewind and repeated reads, and compares the results with
// expected record lists and byte literals. Most reads go through this helper, which offers 64
// bytes of room and turns the returned count into a byte list, so an empty list stands for a count
// of zero. A load leaves the stream at its end, so a test has to rewind before it can read
// records. Built-in images and short texts run as parameterised cases; the end-of-file flag, an
// unloaded reader and a second load have tests of their own. The room test calls nextRecord
// directly because it has to choose the room.
Bytes next (HexRecordReader& reader)
{
    std::uint8_t buffer[64] {};
    const auto count = reader.nextRecord (buffer, sizeof (buffer));
    return Bytes (buffer, buffer + count);
}

// ---- The built-in images ----

struct ImageCase
{
    ImageSelector which;
    // Serves both as the total expected after a load and as the number of reads that use up the
    // image.
    std::uint32_t lines;
    const char* loadedLine;
    friend void PrintTo (const ImageCase& c, std::ostream* os) { *os << testsupport::imageName (c.which); }
};

class BuiltInImageReaderTest : public ::testing::TestWithParam<ImageCase>
{};

TEST_P (BuiltInImageReaderTest, LoadCountsEveryLine)
{
    // No rewind follows the load here: the total must be known as soon as the load returns.
    HexRecordReader reader;
    ASSERT_TRUE (testsupport::loadBuiltIn (reader, GetParam().which));
    EXPECT_EQ (reader.getTotalLines(), GetParam().lines);
}

TEST_P (BuiltInImageReaderTest, AfterRewindEveryLineConvertsInFileOrderThenNothing)
{
    const auto expected = testsupport::imageRecords (GetParam().which);
    // With the sizes equal, the index loop further down covers the whole image and not just a
    // common prefix.
    ASSERT_EQ (expected.size(), GetParam().lines);

    HexRecordReader reader;
    ASSERT_TRUE (testsupport::loadBuiltIn (reader, GetParam().which));
    ASSERT_TRUE (reader.rewind());
    EXPECT_EQ (reader.getCurrentLine(), 0u);

    const auto first = next (reader);
    // Both images must open with this record. Its last byte is the checksum: 02 + 04 = 06, and 100
    // - 06 = FA in hex.
    EXPECT_EQ (hexOf (first), "02 00 00 04 00 00 FA");

    std::vector<Bytes> converted { first };
    // Counting starts at 2 because the first record is already in the list; for 4320 lines the
    // loop makes 4319 more calls.
    for (std::uint32_t call = 2; call <= GetParam().lines; ++call)
        converted.push_back (next (reader));

    ASSERT_EQ (converted.size(), expected.size());
    // ASSERT stops at the first differing line, so one shifted record does not print thousands of
    // failures.
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ (hexOf (converted[i]), hexOf (expected[i])) << "line " << i + 1;

    EXPECT_EQ (hexOf (converted.back()), "00 00 00 01 FF");
    EXPECT_EQ (reader.getCurrentLine(), GetParam().lines);

    // A read past the end must leave the position count alone, otherwise it would run beyond the
    // total.
    EXPECT_TRUE (next (reader).empty()) << "the image is exhausted";
    EXPECT_EQ (reader.getCurrentLine(), GetParam().lines);
}

TEST_P (BuiltInImageReaderTest, LoadWithoutLogIsSilentAndSucceeds)
{
    // setLog is not called, so the load has to work without a sink for its message.
    HexRecordReader reader;
    EXPECT_TRUE (testsupport::loadBuiltIn (reader, GetParam().which));
}

TEST_P (BuiltInImageReaderTest, LoadWithLogAddsTheLoadedLine)
{
    testsupport::RecordingSink log;
    // A line already in the log shows that the load appends to it and does not clear it.
    log.addLine ("Device connected");

    HexRecordReader reader;
    // The log has to be set before the load, since the message is written during it.
    reader.setLog (&log);
    ASSERT_TRUE (testsupport::loadBuiltIn (reader, GetParam().which));

    EXPECT_EQ (log.lines, (std::vector<std::string> { "Device connected", GetParam().loadedLine }));
}

INSTANTIATE_TEST_SUITE_P (
    Images, BuiltInImageReaderTest,
    ::testing::Values (ImageCase { ImageSelector::main, 4320, "Main hex file loaded successfully" },
                       ImageCase { ImageSelector::front, 3120, "Front hex file loaded successfully" }),
    [] (const auto& info) { return std::string (testsupport::imageName (info.param.which)); });

// Whether the end-of-file record went out decides between the completion line and
// "Not a valid hex file." at the end of a run, so it is tied to the current stream and position.
TEST (HexRecordReaderTest, EndOfFileIsNotedOnlyOnceItsRecordIsReadAndForgottenOnRewindOrLoad)
{
    HexRecordReader reader;
    ASSERT_TRUE (testsupport::loadBuiltIn (reader, ImageSelector::front));
    ASSERT_TRUE (reader.rewind());

    // Runs from 1 to 3119, which leaves exactly the last of the 3120 lines unread.
    for (int call = 1; call < 3120; ++call)
        ASSERT_FALSE (next (reader).empty());
    EXPECT_FALSE (reader.hasReadEndOfFile()) << "before the last line";

    ASSERT_EQ (hexOf (next (reader)), "00 00 00 01 FF");
    EXPECT_TRUE (reader.hasReadEndOfFile());
    EXPECT_TRUE (next (reader).empty());
    EXPECT_TRUE (reader.hasReadEndOfFile()) << "running out of lines keeps it";

    ASSERT_TRUE (reader.rewind());
    EXPECT_FALSE (reader.hasReadEndOfFile()) << "after rewind";

    // Stops at the first empty result. That would also end the loop early on a line that converts
    // to nothing, so the assertion after it confirms that the end-of-file record was reached.
    while (! next (reader).empty())
    {}
    ASSERT_TRUE (reader.hasReadEndOfFile());
    // There is no rewind between this load and the check, so the load itself must clear the flag.
    ASSERT_TRUE (testsupport::loadBuiltIn (reader, ImageSelector::front));
    EXPECT_FALSE (reader.hasReadEndOfFile()) << "after a new load";
}

TEST (HexRecordReaderTest, NothingLoadedCannotRewindAndGivesNoRecord)
{
    HexRecordReader reader;
    EXPECT_FALSE (reader.rewind());
    EXPECT_TRUE (next (reader).empty());
    EXPECT_EQ (reader.getTotalLines(), 0u);
    EXPECT_EQ (reader.getCurrentLine(), 0u);
}

TEST (HexRecordReaderTest, SecondLoadReplacesTheStreamAndRecountsButKeepsThePositionCountUntilRewind)
{
    const auto frontRecords = testsupport::imageRecords (ImageSelector::front);

    HexRecordReader reader;
    ASSERT_TRUE (testsupport::loadBuiltIn (reader, ImageSelector::main));
    ASSERT_TRUE (reader.rewind());
    // Three reads move the position count away from zero, so a count that is kept can be told from
    // one that is reset.
    for (int i = 0; i < 3; ++i)
        ASSERT_FALSE (next (reader).empty());
    ASSERT_EQ (reader.getCurrentLine(), 3u);

    ASSERT_TRUE (testsupport::loadBuiltIn (reader, ImageSelector::front));
    EXPECT_EQ (reader.getTotalLines(), 3120u);
    // The total has changed from 4320 to 3120 by now, but the position still counts the reads made
    // from the main image.
    EXPECT_EQ (reader.getCurrentLine(), 3u);

    EXPECT_TRUE (next (reader).empty()) << "the new stream is left at its end";
    EXPECT_TRUE (next (reader).empty());
    EXPECT_EQ (reader.getCurrentLine(), 3u);

    ASSERT_TRUE (reader.rewind());
    EXPECT_EQ (reader.getCurrentLine(), 0u);
    // Both images start with the same record, so a single comparison could not tell which stream
    // is being read.
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ (hexOf (next (reader)), hexOf (frontRecords[i])) << "front line " << i + 1;
}

// ---- Odd lines and line ends, from texts of our own ----

struct Step
{
    // Empty when the call gives no record, even though it may have used up a line.
    Bytes bytes;
    // Expected position count after this call; it stays put for a line that has no colon.
    std::uint32_t currentLine;
};

struct TextCase
{
    const char* name;
    // A std::string and not a plain pointer, so that a case can contain a zero byte.
    std::string text;
    // Counts every line, with or without a colon. For an empty line followed by :0102 the total is
    // 2, while the position count ends at 1.
    std::uint32_t totalLines;
    std::vector<Step> steps; // then the text is exhausted
    friend void PrintTo (const TextCase& c, std::ostream* os) { *os << c.name; }
};

class ReaderTextTest : public ::testing::TestWithParam<TextCase>
{};

TEST_P (ReaderTextTest, ConvertsLineByLine)
{
    const auto& c = GetParam();

    HexRecordReader reader;
    // The length is passed along with the pointer, so a zero byte inside the text reaches the
    // reader as data.
    ASSERT_TRUE (reader.loadText (c.text.data(), c.text.size(), "loaded"));
    EXPECT_EQ (reader.getTotalLines(), c.totalLines);
    ASSERT_TRUE (reader.rewind());

    for (std::size_t i = 0; i < c.steps.size(); ++i)
    {
        EXPECT_EQ (hexOf (next (reader)), hexOf (c.steps[i].bytes)) << "call " << i + 1;
        EXPECT_EQ (reader.getCurrentLine(), c.steps[i].currentLine) << "after call " << i + 1;
    }

    EXPECT_TRUE (next (reader).empty()) << "past the end";
    // Uses the last step, so every case needs at least one.
    EXPECT_EQ (reader.getCurrentLine(), c.steps.back().currentLine);
}

// The line end after the last record adds no line: :0102A with its line end totals 1. In the zero
// byte case the explicit length 11 is 5 + 1 + 5; without it the string would stop after :0102 and
// the second record would be lost.
INSTANTIATE_TEST_SUITE_P (
    Lines, ReaderTextTest,
    ::testing::Values (
        TextCase { "ColonAloneGivesNothingButCounts", ":\r\n:0102\r\n", 2, { { {}, 1 }, { { 0x01, 0x02 }, 2 } } },
        TextCase {
            "ColonAndOneCharacterGivesNothingButCounts", ":A\r\n:0102\r\n", 2, { { {}, 1 }, { { 0x01, 0x02 }, 2 } } },
        TextCase { "LeftOverCharacterIsIgnored", ":0102A\r\n", 1, { { { 0x01, 0x02 }, 1 } } },
        TextCase { "EmptyLineGivesNothingAndDoesNotCount", "\r\n:0102\r\n", 2, { { {}, 0 }, { { 0x01, 0x02 }, 1 } } },
        TextCase {
            "LineWithoutColonGivesNothingAndDoesNotCount", "xx\r\n:0102\r\n", 2, { { {}, 0 }, { { 0x01, 0x02 }, 1 } } },
        TextCase { "LowerAndUpperCaseDigits", ":aBcD\r\n", 1, { { { 0xAB, 0xCD }, 1 } } },
        TextCase { "LineFeedEndsALine", ":0102\n:0304", 2, { { { 0x01, 0x02 }, 1 }, { { 0x03, 0x04 }, 2 } } },
        TextCase { "CarriageReturnEndsALine", ":0102\r:0304", 2, { { { 0x01, 0x02 }, 1 }, { { 0x03, 0x04 }, 2 } } },
        TextCase { "CarriageReturnLineFeedIsOneLineEnd",
                   ":0102\r\n:0304",
                   2,
                   { { { 0x01, 0x02 }, 1 }, { { 0x03, 0x04 }, 2 } } },
        TextCase { "ZeroByteEndsALine",
                   std::string (":0102\0:0304", 11),
                   2,
                   { { { 0x01, 0x02 }, 1 }, { { 0x03, 0x04 }, 2 } } }),
    testsupport::CaseName());

// ---- Room ----

struct RoomCase
{
    const char* name;
    const char* line;
    std::size_t room;
    // Either the full record length or zero, because a record that does not fit is refused whole
    // and never cut short.
    std::size_t expectedCount;
    friend void PrintTo (const RoomCase& c, std::ostream* os) { *os << c.name; }
};

class ReaderRoomTest : public ::testing::TestWithParam<RoomCase>
{};

TEST_P (ReaderRoomTest, NeverWritesPastRoom)
{
    const auto& c = GetParam();
    const std::string text (c.line);

    HexRecordReader reader;
    ASSERT_TRUE (reader.loadText (text.data(), text.size(), "loaded"));
    ASSERT_TRUE (reader.rewind());

    constexpr std::uint8_t guard = 0xA5;
    // The 16 extra bytes catch an overrun inside memory the test owns. In the tightest case a
    // 16-byte record meets a room of 2, and the buffer holds 18, so even a complete write would
    // stay inside it.
    std::vector<std::uint8_t> buffer (c.room + 16, guard);
    EXPECT_EQ (reader.nextRecord (buffer.data(), c.room), c.expectedCount);

    for (std::size_t i = c.room; i < buffer.size(); ++i)
        ASSERT_EQ (buffer[i], guard) << "byte " << i << " written past a room of " << c.room;
}

// The longest line is 1 length byte, 2 address bytes, 1 type byte, 16 data bytes and 1 checksum
// byte, 21 in all. Rooms of 21 and 20 therefore test both sides of the limit.
INSTANTIATE_TEST_SUITE_P (
    Room, ReaderRoomTest,
    ::testing::Values (RoomCase { "RecordThatFitsExactly", ":0102030405\r\n", 5, 5 },
                       RoomCase { "RecordOneByteTooLong", ":010203040506\r\n", 5, 0 },
                       RoomCase { "RecordFarTooLong", ":0102030405060708090a0b0c0d0e0f10\r\n", 2, 0 },
                       RoomCase { "LongestImageRecordFits", ":10bff00000112233445566778899aabbccddeeff77\r\n", 21, 21 },
                       RoomCase { "LongestImageRecordInTwentyBytes", ":10bff00000112233445566778899aabbccddeeff77\r\n",
                                  20, 0 }),
    testsupport::CaseName());

} // namespace
