// Images from outside: `check` judges a file without any unit, and `program FILE` sends a sound file
// and refuses a broken one before any unit is opened.
#include "support/CaseName.h"
#include "support/CliRun.h"
#include "support/ImageRecords.h"

#include "engine/core/ImageCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace
{
using namespace testsupport;

// Returns count bytes that go up by one from the given start; the cast wraps the value past 0xFF
// back to 0x00. counting (4, 0x18) gives 18 19 1A 1B. With rising values a byte tells its place in
// the record, so a test can choose whether an overlap writes the same bytes or other ones.
std::vector<std::uint8_t> counting (std::size_t count, std::uint8_t from)
{
    // With a count of zero the loop does not run and the result is an empty vector.
    std::vector<std::uint8_t> data;
    for (std::size_t i = 0; i < count; ++i)
        data.push_back (static_cast<std::uint8_t> (from + i));
    return data;
}

// Sets the upper 16 bits of the addresses that follow to 0x1D00, so a data record at offset 0x0010
// lands at 0x1D000010. The line is 15 characters long: the colon, eight header digits, four data
// digits and two checksum digits. The column numbers in the expected faults build on that.
const std::string addressRecord = recordLine (0x04, 0, { 0x1D, 0x00 });
// Eleven characters and no line end; joined() or the test itself adds what follows. A stray byte
// put right behind it is therefore at column 12.
const std::string endOfFile = ":00000001FF";

// A small sound image that is neither built-in image: LF line ends, upper-case hex, five records.
std::vector<std::string> soundRecords()
{
    // The data comes to 16 + 16 + 5 = 37 bytes in one unbroken run from 0x1D000000 to 0x1D000024.
    // Tests further down rely on the 37 bytes and on the five records, so a change here has to be
    // carried into their numbers.
    return { addressRecord, recordLine (0x00, 0x0000, counting (16, 0x10)),
             recordLine (0x00, 0x0010, counting (16, 0x40)), recordLine (0x00, 0x0020, counting (5, 0xA0)), endOfFile };
}

// Puts the end after every line, the last one included. A test that needs an unfinished last line
// appends it to the result, as the rows for a cut-off record and a bare Ctrl-Z do.
std::string joined (const std::vector<std::string>& lines, const std::string& end = "\n")
{
    std::string text;
    for (const std::string& line : lines)
        text += line + end;
    return text;
}

// Writes the text to a file in the test temp directory and returns its path; the caller removes
// the file. The process id in the name keeps test processes that run side by side from overwriting
// each other's files.
std::string writeTemp (const std::string& name, const std::string& text)
{
    const std::string path = ::testing::TempDir() + "cli_image_" + name + "_" + std::to_string (::getpid()) + ".hex";
    // Binary mode keeps CR, LF, Ctrl-Z and NUL bytes exactly as the test gives them, and write()
    // with an explicit size does not stop at a NUL. The stream is a temporary, so it is flushed
    // and closed at the end of this statement, before the path reaches the program under test.
    std::ofstream (path, std::ios::binary | std::ios::trunc)
        .write (text.data(), static_cast<std::streamsize> (text.size()));
    return path;
}

// The records a text holds, in lower case and without line ends, so files that differ only in those compare equal.
std::vector<std::string> normalisedRecords (const std::string& text)
{
    std::vector<std::string> records;
    // Each line is taken by value because it is changed in place below.
    for (std::string line : linesOf (text))
    {
        if (line.empty())
            continue;
        // The lambda takes unsigned char because std::tolower is undefined for negative values
        // other than EOF, which a plain char above 0x7F may be.
        std::transform (line.begin(), line.end(), line.begin(),
                        [] (unsigned char c) { return static_cast<char> (std::tolower (c)); });
        records.push_back (line);
    }
    return records;
}

// ---- check: broken images ----

struct ExpectedFault
{
    int line; // 0: the file as a whole
    // Compared as a whole, so it has to match the printed text after the path and line number to
    // the last character.
    std::string message;
};

// The start of each hint line expected, in order; a hint names the kind of fault it explains.
const std::string startAddressHint = "hint: type 03 and 05 records (start segment address, start linear address)";
const std::string recordLengthHint = "hint: records of more than 16 data bytes";
const std::string segmentAddressHint = "hint: type 02 records (extended segment address)";

// One row of the refusal table. The name becomes part of the temporary file's name, so it has to
// be unique and fit for a file name.
struct BrokenImage
{
    const char* name;
    std::string text;
    // In the order they are printed. The test also checks the number of output lines, so one fault
    // too many or too few fails the row.
    std::vector<ExpectedFault> faults;
    // The default lets rows without a hint leave the member out; such a row then demands that no
    // hint is printed.
    std::vector<std::string> hints = {};
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter. Without
// it a failure could dump the image's text, which for one row is more than 16 MiB.
void PrintTo (const BrokenImage& row, std::ostream* os)
{
    *os << row.name;
}

// Builds the table at run time, as the records and their checksums are computed. Most rows break
// one thing in an otherwise sound image, so that the fault listed is the only one to be reported.
std::vector<BrokenImage> brokenImages()
{
    // Shared by many rows: 16 bytes 0x10..0x1F at offset 0x0000, so the byte at offset n is 0x10 +
    // n. A record at 0x0008 that starts with 0x18 therefore repeats the same bytes, while one with
    // 0xEE overwrites them with others.
    const std::string data = recordLine (0x00, 0x0000, counting (16, 0x10));
    std::string badChecksum = data;
    // The last two characters are the checksum. The record's bytes add up to 0x10 + 0x178 = 0x188,
    // so the right checksum is 0x100 - 0x88 = 0x78 and 00 is sure to be wrong.
    badChecksum.replace (badChecksum.size() - 2, 2, "00");
    // Taken from the sound record, so the expected message follows along if the data above
    // changes.
    const std::string realChecksum = data.substr (data.size() - 2);
    // Byte count 05 over four data bytes; its checksum fits the bytes as they stand.
    const std::string fourBytes = recordLine (0x00, 0x0000, counting (4, 1));
    // substr (3) drops the colon and the byte count 04, and 05 takes its place. Without the new
    // checksum the changed count would make the checksum wrong as well, and the row would no
    // longer test the count alone.
    const std::string wrongCount = withFreshChecksum (":05" + fourBytes.substr (3), HexLetters::upper);

    // Some numbers follow from the text: in ":10000G00" the G is the seventh character; 20
    // characters of a record are a colon and 19 digits, an odd number. 16 bytes at 0xFFF8 under
    // upper half 0x0000 reach 0x00010007, so a record at 0x00010006 meets two of them. The
    // oversized text is nothing but line ends, yet its size is the one fault expected. A missing
    // end-of-file record is reported on the last line, after that line's own faults.
    return {
        { "BadChecksum",
          joined ({ addressRecord, badChecksum, endOfFile }),
          { { 2, "checksum is 0x00, the record's bytes need 0x" + realChecksum } } },
        { "WrongByteCount",
          joined ({ addressRecord, wrongCount, endOfFile }),
          { { 2, "the byte count says 5 data bytes, the record holds 4" } } },
        { "UnknownRecordType",
          joined ({ addressRecord, recordLine (0x06, 0, { 0x10, 0x00 }), endOfFile }),
          { { 2, "record type 0x06 is not supported (00, 01 and 04 only)" } } },
        { "SeventeenDataBytes",
          joined ({ addressRecord, data, recordLine (0x00, 0x0010, counting (17, 0)), endOfFile }),
          { { 3, "17 data bytes, at most 16 a record" } },
          { recordLengthHint } },
        { "NoEndOfFileRecord",
          joined ({ addressRecord, data, data }),
          { { 3, "writes 0x1D000000..0x1D00000F again, already written by line 2 (the same bytes)" },
            { 3, "no end-of-file record: the image ends without one" } } },
        { "RecordAfterEndOfFile",
          joined ({ addressRecord, endOfFile, data }),
          { { 3, "comes after the end-of-file record, which must be the last record" } } },
        { "LineThatIsNoRecord",
          joined ({ addressRecord, "10000000 hello", endOfFile }),
          { { 2, "not a record: it does not start with ':'" } } },
        { "NotAHexDigit",
          joined ({ addressRecord, ":10000G00", endOfFile }),
          { { 2, "not a record: 'G' at column 7 is no hex digit" } } },
        { "CarriageReturnWithoutLineFeed",
          addressRecord + "\r" + data + "\n" + endOfFile + "\n",
          { { 1, "not a record: byte 0x0D at column 16 is no hex digit" } } },
        { "NulByte",
          joined ({ addressRecord, data + std::string (1, '\0'), endOfFile }),
          { { 2, "holds a NUL byte" } } },
        { "EmptyLineBeforeTheEnd",
          joined ({ addressRecord, "", data, endOfFile }),
          { { 2, "an empty line before the end-of-file record" } } },
        { "PastTheAddressSpace",
          joined ({ recordLine (0x04, 0, { 0xFF, 0xFF }), recordLine (0x00, 0xFFF8, counting (16, 0)), endOfFile }),
          { { 2, "the data runs past the end of the 32-bit address space" } } },
        { "EmptyFile", "", { { 0, "the file is empty" } } },
        { "Oversized",
          std::string (16u * 1024u * 1024u + 1u, '\n'),
          { { 0, "the file is larger than 16 MiB (16777217 bytes)" } } },

        // The same address written twice, named with both lines.
        { "OverlapWithOtherBytes",
          joined ({ addressRecord, data, recordLine (0x00, 0x0008, { 0xEE, 0xEE, 0xEE, 0xEE }), endOfFile }),
          { { 3, "writes 0x1D000008..0x1D00000B again, already written by line 2 (other bytes)" } } },
        { "OverlapWithTheSameBytes",
          joined ({ addressRecord, data, recordLine (0x00, 0x0008, counting (4, 0x18)), endOfFile }),
          { { 3, "writes 0x1D000008..0x1D00000B again, already written by line 2 (the same bytes)" } } },
        { "ExactRepeat",
          joined ({ addressRecord, data, recordLine (0x00, 0x0010, counting (16, 0x20)), data, endOfFile }),
          { { 4, "writes 0x1D000000..0x1D00000F again, already written by line 2 (the same bytes)" } } },
        { "OneByteAgain",
          joined ({ addressRecord, data, recordLine (0x00, 0x000F, { 0x1F, 0x20 }), endOfFile }),
          { { 3, "writes 0x1D00000F again, already written by line 2 (the same bytes)" } } },
        { "OverlapOfTwoEarlierRecords",
          joined ({ addressRecord, recordLine (0x00, 0x0004, counting (4, 0x14)),
                    recordLine (0x00, 0x000C, counting (4, 0x1C)), data, endOfFile }),
          { { 4, "writes 0x1D000004..0x1D000007 again, already written by line 2, and 0x1D00000C..0x1D00000F by line 3 "
                 "(the same bytes)" } } },
        // One record runs over a 64 KiB boundary without a new address record; the next reaches the same
        // bytes through one.
        { "OverlapThroughAnotherAddressRecord",
          joined ({ recordLine (0x04, 0, { 0x00, 0x00 }), recordLine (0x00, 0xFFF8, counting (16, 0)),
                    recordLine (0x04, 0, { 0x00, 0x01 }), recordLine (0x00, 0x0006, counting (4, 0)), endOfFile }),
          { { 4, "writes 0x00010006..0x00010007 again, already written by line 2 (other bytes)" } } },
        { "OverlapFaultsAreEach",
          joined ({ addressRecord, data, data, recordLine (0x00, 0x0000, counting (1, 0)), endOfFile }),
          { { 3, "writes 0x1D000000..0x1D00000F again, already written by line 2 (the same bytes)" },
            { 4, "writes 0x1D000000 again, already written by line 2 (other bytes)" } } },

        { "AddressRecordWithAnAddress",
          joined ({ recordLine (0x04, 0x0010, { 0x1D, 0x00 }), data, endOfFile }),
          { { 1, "the address field of an extended linear address record must be 0000, this one is 0010" } } },

        // Nothing to write: the unit would be erased and left empty.
        { "OnlyTheEndOfFileRecord",
          endOfFile + "\n",
          { { 0, "holds no data: programming it would only erase the unit" } } },
        { "NoDataRecord",
          joined ({ addressRecord, recordLine (0x04, 0, { 0x1D, 0x01 }), endOfFile }),
          { { 0, "holds no data: programming it would only erase the unit" } } },
        { "OnlyEmptyDataRecords",
          joined ({ addressRecord, recordLine (0x00, 0x0000, {}), endOfFile }),
          { { 0, "holds no data: programming it would only erase the unit" } } },

        // After the end only blank lines and one Ctrl-Z may follow.
        { "SecondEndOfFileRecord",
          joined ({ addressRecord, data, endOfFile, "", endOfFile }),
          { { 5, "a second end-of-file record, the first is on line 3" } } },
        { "SecondEndOfFileRecordInLowerCase",
          joined ({ addressRecord, data, endOfFile, ":00000001ff" }),
          { { 4, "a second end-of-file record, the first is on line 3" } } },
        { "TextAfterCtrlZ",
          joined ({ addressRecord, data, endOfFile, "\x1A", "hello" }),
          { { 5, "comes after the end-of-file record, which must be the last record" } } },
        { "TwoCtrlZ",
          joined ({ addressRecord, data, endOfFile, "\x1A", "\x1A" }),
          { { 5, "comes after the end-of-file record, which must be the last record" } } },
        { "CtrlZOnTheEndOfFileLine",
          joined ({ addressRecord, data, endOfFile + "\x1A" }),
          { { 3, "not a record: byte 0x1A at column 12 is no hex digit" },
            { 3, "no end-of-file record: the image ends without one" } } },
        { "CtrlZBeforeTheEnd",
          joined ({ addressRecord, "\x1A", data, endOfFile }),
          { { 2, "not a record: it does not start with ':'" } } },
        { "BlanksBeforeTheEnd",
          joined ({ addressRecord, " \t", data, endOfFile }),
          { { 2, "not a record: it does not start with ':'" } } },
        { "RecordCutShortAtTheEnd",
          joined ({ addressRecord, data }) + data.substr (0, 20),
          { { 3, "not a record: an odd number of hex digits" },
            { 3, "no end-of-file record: the image ends without one" } } },

        // What common tools write, each kind of fault explained once however often it occurs.
        { "ExtendedSegmentAddress",
          joined ({ recordLine (0x02, 0, { 0x10, 0x00 }), data, endOfFile }),
          { { 1, "record type 0x02 is not supported (00, 01 and 04 only)" } },
          { segmentAddressHint } },
        { "StartLinearAddress",
          joined ({ addressRecord, data, recordLine (0x05, 0, { 0x1D, 0x00, 0x00, 0x00 }), endOfFile }),
          { { 3, "record type 0x05 is not supported (00, 01 and 04 only)" } },
          { startAddressHint } },
        { "StartSegmentAddress",
          joined ({ addressRecord, data, recordLine (0x03, 0, { 0x00, 0x00, 0x10, 0x00 }), endOfFile }),
          { { 3, "record type 0x03 is not supported (00, 01 and 04 only)" } },
          { startAddressHint } },
        { "BothStartAddressesOneHint",
          joined ({ addressRecord, data, recordLine (0x03, 0, { 0x00, 0x00, 0x10, 0x00 }),
                    recordLine (0x05, 0, { 0x1D, 0x00, 0x00, 0x00 }), endOfFile }),
          { { 3, "record type 0x03 is not supported (00, 01 and 04 only)" },
            { 4, "record type 0x05 is not supported (00, 01 and 04 only)" } },
          { startAddressHint } },
        { "LongRecordsAndAStartAddress",
          joined ({ addressRecord, recordLine (0x00, 0x0000, counting (32, 0)),
                    recordLine (0x00, 0x0020, counting (32, 0x20)), recordLine (0x05, 0, { 0x1D, 0x00, 0x00, 0x00 }),
                    endOfFile }),
          { { 2, "32 data bytes, at most 16 a record" },
            { 3, "32 data bytes, at most 16 a record" },
            { 4, "record type 0x05 is not supported (00, 01 and 04 only)" } },
          { recordLengthHint, startAddressHint } },
    };
}

// Joins the command line fixture with the table row, so a single test body serves the whole table.
class CheckRefuses : public CliTest,
                     public ::testing::WithParamInterface<BrokenImage>
{};

// The error output must be the faults in order, then the hints, then one closing line with the
// count. Every line is accounted for, so stray output fails the test too.
TEST_P (CheckRefuses, NamesTheLineAndTheFaultAndEndsWithTheInvalidImageStatus)
{
    const BrokenImage& image = GetParam();
    const std::string path = writeTemp (image.name, image.text);
    const CliRun run = runCli ({ "check", path });
    // Removed before the first check, because a failing ASSERT leaves the test at once and would
    // leave the file behind.
    std::remove (path.c_str());

    EXPECT_EQ (run.status, statusInvalidImage) << run.err;
    const auto lines = linesOf (run.err);
    // The 1 is the closing line. This has to be an ASSERT: the loops below index into lines and
    // would read past its end if the output were shorter.
    ASSERT_EQ (lines.size(), image.faults.size() + image.hints.size() + 1) << run.err;
    for (std::size_t i = 0; i < image.faults.size(); ++i)
    {
        const ExpectedFault& fault = image.faults[i];
        EXPECT_EQ (lines[i], path + (fault.line > 0 ? ":" + std::to_string (fault.line) : "") + ": " + fault.message);
    }
    // Hints follow straight after the last fault. rfind with position 0 can only match at the
    // start of the line, so this is a prefix test that leaves the rest of the hint's wording free.
    for (std::size_t i = 0; i < image.hints.size(); ++i)
        EXPECT_EQ (lines[image.faults.size() + i].rfind (image.hints[i], 0), 0u)
            << "hint " << i << " should start with '" << image.hints[i] << "' in\n"
            << run.err;
    // Hints are not counted as faults, and a single one is written "(1 fault)" without the plural.
    const std::size_t count = image.faults.size();
    EXPECT_EQ (lines.back(),
               path + ": not a valid image (" + std::to_string (count) + (count == 1 ? " fault)" : " faults)"));
    EXPECT_EQ (run.out, "") << "no summary for a broken image";
}

INSTANTIATE_TEST_SUITE_P (Faults, CheckRefuses, ::testing::ValuesIn (brokenImages()), testsupport::CaseName());

TEST_F (CliTest, CheckNamesTheFirstTwentyFaultsAndCountsTheRest)
{
    std::vector<std::string> lines { addressRecord };
    for (int i = 0; i < 25; ++i)
        lines.push_back ("junk");
    lines.push_back (endOfFile);
    const std::string path = writeTemp ("many", joined (lines));
    const CliRun run = runCli ({ "check", path });
    std::remove (path.c_str());

    EXPECT_EQ (run.status, statusInvalidImage);
    const auto messages = linesOf (run.err);
    ASSERT_EQ (messages.size(), 22u) << run.err;
    EXPECT_EQ (messages[0], path + ":2: not a record: it does not start with ':'");
    EXPECT_EQ (messages[19], path + ":21: not a record: it does not start with ':'");
    EXPECT_EQ (messages[20], path + ": 5 more faults");
    EXPECT_EQ (messages[21], path + ": not a valid image (25 faults)");
}

TEST_F (CliTest, CheckGivesTheHintOfAFaultBeyondTheFirstTwenty)
{
    std::vector<std::string> lines { addressRecord };
    for (int i = 0; i < 25; ++i)
        lines.push_back ("junk");
    lines.push_back (recordLine (0x05, 0, { 0x1D, 0x00, 0x00, 0x00 }));
    lines.push_back (endOfFile);
    const std::string path = writeTemp ("late_hint", joined (lines));
    const CliRun run = runCli ({ "check", path });
    std::remove (path.c_str());

    EXPECT_EQ (run.status, statusInvalidImage);
    const auto messages = linesOf (run.err);
    // 20 faults, the line for the 6 others, one hint and the closing line make 23. The junk lines
    // bring no hint of their own.
    ASSERT_EQ (messages.size(), 23u) << run.err;
    EXPECT_EQ (messages[20], path + ": 6 more faults");
    EXPECT_EQ (messages[21].rfind (startAddressHint, 0), 0u) << run.err;
    EXPECT_EQ (messages[22], path + ": not a valid image (26 faults)");
}

// ---- check: sound images ----

struct SoundImage
{
    const char* name;
    // The whole command line, so a row can name a built-in image or give a path.
    std::vector<std::string> args;
    // Lines that must be in the output; others may stand beside them. The figures of a row hang
    // together: for main 4124 + 195 + 1 = 4320 records, and 2160 requests at two records each. All
    // record types count towards the requests, not only data.
    std::vector<std::string> summaryLines;
};

void PrintTo (const SoundImage& row, std::ostream* os)
{
    *os << row.name;
}

class CheckAccepts : public CliTest,
                     public ::testing::WithParamInterface<SoundImage>
{};

// Also demands an empty error output: a sound image gets neither faults nor hints.
TEST_P (CheckAccepts, PrintsTheImagesCounts)
{
    const CliRun run = runCli (GetParam().args);
    EXPECT_EQ (run.status, statusOk) << run.err;
    EXPECT_EQ (run.err, "");
    // The line end belongs to the search, so a longer number or extra text after the expected line
    // does not pass as a match.
    for (const std::string& line : GetParam().summaryLines)
        EXPECT_NE (run.out.find (line + "\n"), std::string::npos) << "missing '" << line << "' in\n" << run.out;
}

// The built-in images' counts as their shape is known (see the built-in image tests): main has 4,044
// records of 16 data bytes, 12 of 12, 60 of 8 and 8 of 4; front 2,903, 5, 54 and 8.
INSTANTIATE_TEST_SUITE_P (
    Images, CheckAccepts,
    ::testing::Values (
        SoundImage { "Main",
                     { "check", "main" },
                     { "main: a sound image", "  lines            4320",
                       "  records          4124 data (00), 195 extended linear address (04), 1 end of file (01)",
                       "  data bytes       65360",
                       "  requests         2160 program requests (two records each), after the erase request" } },
        SoundImage { "Front",
                     { "check", "front" },
                     { "front: a sound image", "  lines            3120",
                       "  records          2970 data (00), 149 extended linear address (04), 1 end of file (01)",
                       "  data bytes       46972",
                       "  requests         1560 program requests (two records each), after the erase request" } },
        SoundImage {
            "MainAsAFile", { "check", MAIN_IMAGE_PATH }, { "  lines            4320", "  data bytes       65360" } }),
    testsupport::CaseName());

// The records at 0x0000 and 0x0010 touch, so their 16 + 8 bytes must come out as one range of 24.
// The record at 0x0100 stands apart and forms the second.
TEST_F (CliTest, CheckOfASmallFileGivesItsAddressRangesAndRequests)
{
    // Two runs of data 0x100 apart; trailing blank lines are allowed, the last line may lack its end.
    const std::string text =
        joined ({ addressRecord, recordLine (0x00, 0x0000, counting (16, 0)),
                  recordLine (0x00, 0x0010, counting (8, 0)), recordLine (0x00, 0x0100, counting (4, 0)) })
        + endOfFile + "\n\n\r\n";
    const std::string path = writeTemp ("ranges", text);
    const CliRun run = runCli ({ "check", path });
    std::remove (path.c_str());

    EXPECT_EQ (run.status, statusOk) << run.err;
    // Five records, one empty line and one line holding only a CR: blank lines after the end count
    // as lines.
    EXPECT_NE (run.out.find ("  lines            7\n"), std::string::npos) << run.out;
    EXPECT_NE (run.out.find ("  data bytes       28\n"), std::string::npos) << run.out;
    EXPECT_NE (run.out.find ("  address ranges   2\n"
                             "    0x1D000000..0x1D000017  24 bytes\n"
                             "    0x1D000100..0x1D000103  4 bytes\n"),
               std::string::npos)
        << run.out;
    // Five records at two a request need three requests, the last with one record; the blank lines
    // add none.
    EXPECT_NE (run.out.find ("  requests         3 program requests"), std::string::npos) << run.out;
}

// What old tools leave after the end-of-file record: blank lines and a Ctrl-Z of their own.
struct ToleratedTail
{
    const char* name;
    std::string text;
    // The five records and whatever the tail adds. A last line without a line end counts as well:
    // a bare Ctrl-Z gives 5 + 1 = 6, and "\n  \n" before it gives 8.
    int lines;
};

void PrintTo (const ToleratedTail& row, std::ostream* os)
{
    *os << row.name;
}

class CheckTolerates : public CliTest,
                       public ::testing::WithParamInterface<ToleratedTail>
{};

// The tail may change the line count but must cause no fault, no hint and no other message.
TEST_P (CheckTolerates, WhatOldToolsAppendAfterTheEnd)
{
    const std::string path = writeTemp (GetParam().name, GetParam().text);
    const CliRun run = runCli ({ "check", path });
    std::remove (path.c_str());

    EXPECT_EQ (run.status, statusOk) << run.err;
    EXPECT_EQ (run.err, "");
    EXPECT_NE (run.out.find ("  lines            " + std::to_string (GetParam().lines) + "\n"), std::string::npos)
        << run.out;
    // The 16 + 16 + 5 bytes of soundRecords(), so the tail adds no data.
    EXPECT_NE (run.out.find ("  data bytes       37\n"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P (
    Tails, CheckTolerates,
    ::testing::Values (ToleratedTail { "CtrlZAtTheVeryEnd", joined (soundRecords()) + "\x1A", 6 },
                       ToleratedTail { "CtrlZLine", joined (soundRecords()) + "\x1A\n", 6 },
                       ToleratedTail { "CtrlZAndLineEndsCrLf", joined (soundRecords(), "\r\n") + "\x1A\r\n\r\n", 7 },
                       ToleratedTail { "BlankLinesThenCtrlZ", joined (soundRecords()) + "\n  \n\x1A", 8 },
                       ToleratedTail { "CtrlZThenBlanks", joined (soundRecords()) + "\x1A\n \t \n\t\n", 8 },
                       ToleratedTail { "SpacesAndTabs", joined (soundRecords()) + "    \n\t\t\n \t", 8 }),
    testsupport::CaseName());

// Overlapping records make an image unsound, and its counts still take each address once.
TEST (ImageCheckCounts, AnAddressWrittenTwiceCountsOnce)
{
    // 0x1D000000..0x1D00000F, then 0x1D000008..0x1D000017 (8 of them again), then 0x1D000100 twice.
    const std::string text = joined ({ addressRecord, recordLine (0x00, 0x0000, counting (16, 0)),
                                       recordLine (0x00, 0x0008, counting (16, 8)), recordLine (0x00, 0x0100, { 0xAA }),
                                       recordLine (0x00, 0x0100, { 0xBB }), endOfFile });
    // Calls the checker directly on the bytes in memory, without a file or the command line, to
    // get at the counts that an unsound image has.
    const ImageSummary summary = ImageCheck::check (text.data(), text.size());

    // Records are counted as they stand, overlapping or not; only the bytes are counted by
    // address.
    EXPECT_EQ (summary.dataRecords, 4u);
    // The first record brings 16 bytes, the second 8 new ones at 0x10..0x17, the third one, and
    // the fourth none.
    EXPECT_EQ (summary.dataBytes, 16u + 8u + 1u);
    ASSERT_EQ (summary.ranges.size(), 2u);
    EXPECT_EQ (summary.ranges[0].first, 0x1D000000u);
    EXPECT_EQ (summary.ranges[0].last, 0x1D000017u);
    // Both ends of a range are inclusive, so a range of one byte has first equal to last.
    EXPECT_EQ (summary.ranges[1].first, 0x1D000100u);
    EXPECT_EQ (summary.ranges[1].last, 0x1D000100u);
    ASSERT_EQ (summary.faults.size(), 2u);
    EXPECT_EQ (summary.faults[0].line, 3u);
    EXPECT_EQ (summary.faults[1].line, 5u);
    for (const ImageFault& fault : summary.faults)
        EXPECT_STREQ (toWord (fault.kind), "overlap");
}

// The faults' and hints' words are what machine-readable output shows: each kind its own word.
TEST (ImageCheckWords, FaultsAndHintsCarryTheirKinds)
{
    // One image with exactly one fault, the word for that fault and the word for its hint.
    struct Row
    {
        std::string text;
        const char* fault;
        const char* hint; // nullptr: none
    };
    const std::string data = recordLine (0x00, 0x0000, counting (16, 0));
    // In the rows for record length and checksum the only data record is the broken one, and still
    // a single fault is expected: a broken data record does not also bring "no-data". The row with
    // only the end-of-file record has no line end, which is no fault either.
    const std::vector<Row> rows {
        { joined ({ addressRecord, data, data, endOfFile }), "overlap", nullptr },
        { joined ({ recordLine (0x04, 0x0001, { 0x1D, 0x00 }), data, endOfFile }), "address-field", nullptr },
        { endOfFile, "no-data", nullptr },
        { joined ({ addressRecord, data, endOfFile, endOfFile }), "after-end-of-file", nullptr },
        { joined ({ addressRecord, data }), "no-end-of-file", nullptr },
        { joined ({ addressRecord, recordLine (0x00, 0x0000, counting (32, 0)), endOfFile }), "record-length",
          "record-length" },
        { joined ({ addressRecord, data, recordLine (0x05, 0, { 0, 0, 0, 0 }), endOfFile }), "record-type",
          "start-address" },
        { joined ({ recordLine (0x02, 0, { 0x10, 0x00 }), data, endOfFile }), "record-type", "segment-address" },
        { joined ({ addressRecord, data.substr (0, data.size() - 2) + "00", endOfFile }), "checksum", nullptr },
    };
    for (const Row& row : rows)
    {
        const ImageSummary summary = ImageCheck::check (row.text.data(), row.text.size());
        // Exactly one fault, so the word checked next can only belong to the defect the row was
        // built for.
        ASSERT_EQ (summary.faults.size(), 1u) << row.text;
        EXPECT_STREQ (toWord (summary.faults[0].kind), row.fault) << row.text;
        // A fault without a hint must leave the list empty, so a hint given for the wrong kind of
        // fault shows up here.
        if (row.hint == nullptr)
        {
            EXPECT_TRUE (summary.hints.empty()) << row.text;
        }
        else
        {
            ASSERT_EQ (summary.hints.size(), 1u) << row.text;
            EXPECT_STREQ (toWord (summary.hints[0].kind), row.hint) << row.text;
            // Only that there is a text; how the hints begin is checked through the command line
            // tests.
            EXPECT_FALSE (summary.hints[0].text.empty());
        }
    }
}

// ---- program FILE ----

TEST_F (CliTest, ProgramAFileSendsExactlyItsRecordsInOrder)
{
    // The simulated unit has to be set up before the run, as the program talks to it during runCli
    // and the snapshot is taken from it afterwards.
    simunit::unit().configure (unitWith (simunit::DeviceSet::one));
    const std::string path = writeTemp ("sound", joined (soundRecords()));
    const CliRun run = runCli ({ "program", path });

    EXPECT_EQ (run.status, statusOk) << run.err;
    const auto lines = linesOf (run.out);
    // The message names the file without its directory, so the part after the last slash is cut
    // out for the comparison.
    const std::string fileName = path.substr (path.find_last_of ('/') + 1);
    EXPECT_NE (std::find (lines.begin(), lines.end(), "Hex file " + fileName + " loaded successfully"), lines.end())
        << run.out;
    ASSERT_FALSE (lines.empty());
    EXPECT_EQ (lines.back(), completed);

    const simunit::Snapshot seen = simunit::unit().snapshot();
    EXPECT_EQ (seen.target.eraseRequests, 1);
    EXPECT_TRUE (seen.target.endOfFileReceived);
    // The unit writes what it received to a file of its own, which is read back and compared with
    // the records sent. Its name differs from the input's, so the two cannot overwrite each other.
    const std::string received = ::testing::TempDir() + "cli_image_received_" + std::to_string (::getpid()) + ".hex";
    ASSERT_TRUE (simunit::unit().writeHexFile (received));
    // Compared as lists, so a missing, doubled or reordered record fails, while letter case and
    // line ends make no difference.
    EXPECT_EQ (normalisedRecords (fileText (received)), normalisedRecords (joined (soundRecords())));
    // Two records a request: the erase, then three program requests.
    EXPECT_EQ (seen.requests.size(), 1u + 1u + 3u) << "version, erase and the program requests";
    std::remove (received.c_str());
    std::remove (path.c_str());
}

TEST_F (CliTest, ProgramABrokenFileOpensNoUnitAndSendsNothing)
{
    // The same setup with which the sound file is programmed successfully, so zero opens below are
    // due to the file and not to the lack of a unit.
    simunit::unit().configure (unitWith (simunit::DeviceSet::one));
    std::vector<std::string> records = soundRecords();
    records.insert (records.begin() + 2, recordLine (0x03, 0, { 0, 0, 0, 0 }));
    const std::string path = writeTemp ("broken", joined (records));
    const CliRun run = runCli ({ "program", path });
    std::remove (path.c_str());

    EXPECT_EQ (run.status, statusInvalidImage);
    EXPECT_NE (run.err.find (path + ":3: record type 0x03 is not supported"), std::string::npos) << run.err;
    const simunit::Snapshot seen = simunit::unit().snapshot();
    // The status alone would not show whether the unit had been touched before the refusal; the
    // counts from the simulator do.
    EXPECT_EQ (seen.opens, 0) << "no unit opened";
    EXPECT_TRUE (seen.writtenReports.empty()) << "no request of any kind";
}

// An image without data would erase the unit and write nothing: refused before any unit is opened.
TEST_F (CliTest, ProgramAnImageWithoutDataOpensNoUnitAndSendsNothing)
{
    simunit::unit().configure (unitWith (simunit::DeviceSet::one));
    // A well-formed file with a valid end-of-file record; what it lacks is data. The CRLF line end
    // must not matter.
    const std::string path = writeTemp ("no_data", endOfFile + "\r\n");
    const CliRun run = runCli ({ "program", path });
    std::remove (path.c_str());

    EXPECT_EQ (run.status, statusInvalidImage);
    EXPECT_NE (run.err.find (path + ": holds no data: programming it would only erase the unit"), std::string::npos)
        << run.err;
    const simunit::Snapshot seen = simunit::unit().snapshot();
    EXPECT_EQ (seen.opens, 0) << "no unit opened";
    EXPECT_TRUE (seen.writtenReports.empty()) << "no request of any kind";
    EXPECT_TRUE (seen.requests.empty());
    // The erase is what has to be prevented here: it would clear the unit with nothing to follow.
    EXPECT_EQ (seen.target.eraseRequests, 0);
}

// A file that cannot be opened ends with the same status as a broken one; the message tells the
// two apart.
TEST_F (CliTest, ProgramAFileThatIsMissingEndsWithTheInvalidImageStatus)
{
    simunit::unit().configure (unitWith (simunit::DeviceSet::one));
    const CliRun run = runCli ({ "program", ::testing::TempDir() + "no_such_image.hex" });
    EXPECT_EQ (run.status, statusInvalidImage);
    EXPECT_NE (run.err.find ("no_such_image.hex: cannot be opened"), std::string::npos) << run.err;
    EXPECT_EQ (simunit::unit().snapshot().opens, 0);
}

// The file is read once, whole: what happens to it on disk during the run changes nothing.
TEST_F (CliTest, ProgramAFileIsHeldInMemoryForTheWholeRun)
{
    simunit::Config config = unitWith (simunit::DeviceSet::one);
    // Stretches the erase so that the helper thread has time to change the file before the program
    // requests follow.
    config.eraseMs = 300;
    simunit::unit().configure (config);
    const std::string path = writeTemp ("changing", joined (soundRecords()));
    // Started before runCli, which returns only when the run is over. The path is captured by
    // value, so the thread has its own copy. It waits for the erase request, so that the file is
    // changed in the middle of the run and not before it is read.
    helper = std::thread ([path] {
        // Overwritten with another sound image, then removed, while the unit erases.
        simunit::unit().waitFor ([] (const simunit::Snapshot& s) { return s.target.eraseRequests > 0; }, 5000);
        // The replacement is a valid image too, so a second read would not fail but would send
        // other data. The temporary stream is closed at the end of the statement, before the file
        // is removed.
        std::ofstream (path, std::ios::trunc) << joined ({ addressRecord, recordLine (0x00, 0, { 0xEE }), endOfFile });
        std::remove (path.c_str());
    });
    const CliRun run = runCli ({ "program", path });
    // The thread must have ended before the checks: a failing ASSERT would leave the test with the
    // thread still running.
    helper.join();

    EXPECT_EQ (run.status, statusOk) << run.err;
    const std::string received = ::testing::TempDir() + "cli_image_held_" + std::to_string (::getpid()) + ".hex";
    ASSERT_TRUE (simunit::unit().writeHexFile (received));
    // The original records are expected. The replacement has one byte 0xEE at 0x1D000000 where
    // they have 0x10, so data taken from the changed file would show as a difference.
    EXPECT_EQ (normalisedRecords (fileText (received)), normalisedRecords (joined (soundRecords())));
    std::remove (received.c_str());
}

} // namespace
