// Images from outside: `check` judges a file without any unit, and `program FILE` sends a sound file
// and refuses a broken one before any unit is opened.
#include "support/CliRun.h"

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

// Both digits are masked, so just the low eight bits of the value count: 0x105 gives "05". The
// digits are upper case, which the expected messages rely on when they quote a checksum.
std::string hexByte (unsigned value)
{
    static const char digits[] = "0123456789ABCDEF";
    return { digits[(value >> 4) & 0xF], digits[value & 0xF] };
}

// One Intel HEX record with its checksum worked out here, independently of the tool.
std::string record (std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t>& data)
{
    // The checksum covers count, address and type as well as the data, so they all go into one
    // list, the address high byte first. The count is cast to one byte, so `data` must stay within
    // 255 bytes. Nothing here enforces the tool's limit of 16, which lets a test build a record of
    // 17.
    std::vector<std::uint8_t> bytes { static_cast<std::uint8_t> (data.size()), static_cast<std::uint8_t> (address >> 8),
                                      static_cast<std::uint8_t> (address & 0xFF), type };
    bytes.insert (bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    std::string text = ":";
    for (std::uint8_t byte : bytes)
    {
        sum += byte;
        text += hexByte (byte);
    }
    // The checksum brings the byte sum to zero modulo 256. For the address record the bytes 02 00
    // 00 04 1D 00 add up to 0x23, so it ends in DD. A sum whose low byte is already 0 gives 0x100,
    // which the mask turns into 00.
    return text + hexByte ((0x100 - (sum & 0xFF)) & 0xFF);
}

// Distinct, rising bytes make a lost or swapped byte show up in a comparison; past 0xFF they wrap
// to 0.
std::vector<std::uint8_t> counting (std::size_t count, std::uint8_t from)
{
    std::vector<std::uint8_t> data;
    for (std::size_t i = 0; i < count; ++i)
        data.push_back (static_cast<std::uint8_t> (from + i));
    return data;
}

// Type 04 sets the upper 16 bits of the addresses that follow, so a data record at 0x0010 after
// this one lands at 0x1D000010. The text is 15 characters long, and the carriage return row below
// counts its column from that.
const std::string addressRecord = record (0x04, 0, { 0x1D, 0x00 });
const std::string endOfFile = ":00000001FF";

// A small sound image that is neither built-in image: LF line ends, upper-case hex, five records.
std::vector<std::string> soundRecords()
{
    // The data is 16 + 16 + 5 = 37 bytes without a gap, from 0x1D000000 to 0x1D000024. The count
    // of five records is odd on purpose of the request arithmetic: at two records a request the
    // third request carries the end-of-file record alone.
    return { addressRecord, record (0x00, 0x0000, counting (16, 0x10)), record (0x00, 0x0010, counting (16, 0x40)),
             record (0x00, 0x0020, counting (5, 0xA0)), endOfFile };
}

// Every line gets `end`, the last one too; a test that needs another ending appends it itself.
std::string joined (const std::vector<std::string>& lines, const std::string& end = "\n")
{
    std::string text;
    for (const std::string& line : lines)
        text += line + end;
    return text;
}

std::string writeTemp (const std::string& name, const std::string& text)
{
    // The process number keeps test processes that run side by side from sharing a file. The
    // caller removes the file.
    const std::string path = ::testing::TempDir() + "cli_image_" + name + "_" + std::to_string (::getpid()) + ".hex";
    // Binary mode and an explicit length keep carriage returns, line feeds and NUL bytes just as
    // the test gave them. The stream is a temporary, so the file is flushed and closed before the
    // path is returned.
    std::ofstream (path, std::ios::binary | std::ios::trunc)
        .write (text.data(), static_cast<std::streamsize> (text.size()));
    return path;
}

// The records a text holds, in lower case and without line ends, so files that differ only in those compare equal.
std::vector<std::string> normalisedRecords (const std::string& text)
{
    // Order and repeats are kept, so comparing two results also checks the sequence and number of
    // records.
    std::vector<std::string> records;
    for (std::string line : linesOf (text))
    {
        if (! line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        // The lambda takes an unsigned char because std::tolower is undefined for negative values
        // other than EOF, which a plain char can hold.
        std::transform (line.begin(), line.end(), line.begin(),
                        [] (unsigned char c) { return static_cast<char> (std::tolower (c)); });
        records.push_back (line);
    }
    return records;
}

// ---- check: broken images ----

struct BrokenImage
{
    // Becomes part of the test's name as well as of the temporary file's, so it must be unique in
    // the table and made of letters and digits.
    const char* name;
    std::string text;
    int line; // 0: the file as a whole
    // The whole text expected after the path and line number; it is compared for equality, not
    // searched for.
    std::string message;
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside BrokenImage. It
// keeps a failure report to the row's name instead of a dump of the object's bytes.
void PrintTo (const BrokenImage& row, std::ostream* os)
{
    *os << row.name;
}

std::vector<BrokenImage> brokenImages()
{
    // The count 0x10 and the data bytes 10 to 1F add up to 0x188, so the true checksum is 78 and
    // the 00 put in below is sure to be wrong.
    const std::string data = record (0x00, 0x0000, counting (16, 0x10));
    std::string badChecksum = data;
    badChecksum.replace (badChecksum.size() - 2, 2, "00");
    const std::string realChecksum = data.substr (data.size() - 2);
    // Byte count 05 over four data bytes; its checksum fits the bytes as they stand.
    std::string wrongCount = record (0x00, 0x0000, counting (4, 1));
    wrongCount.replace (1, 2, "05");
    // Raising the count from 04 to 05 adds one to the sum, so the checksum must drop by one: F2
    // becomes F1. Left alone, it would be a second fault in a row meant to have one.
    wrongCount.replace (wrongCount.size() - 2, 2,
                        hexByte (std::stoi (wrongCount.substr (wrongCount.size() - 2), nullptr, 16) - 1));

    return {
        { "BadChecksum", joined ({ addressRecord, badChecksum, endOfFile }), 2,
          "checksum is 0x00, the record's bytes need 0x" + realChecksum },
        { "WrongByteCount", joined ({ addressRecord, wrongCount, endOfFile }), 2,
          "the byte count says 5 data bytes, the record holds 4" },
        { "UnknownRecordType", joined ({ addressRecord, record (0x02, 0, { 0x10, 0x00 }), endOfFile }), 2,
          "record type 0x02 is not supported (00, 01 and 04 only)" },
        { "SeventeenDataBytes", joined ({ addressRecord, data, record (0x00, 0x0010, counting (17, 0)), endOfFile }), 3,
          "17 data bytes, at most 16 a record" },
        { "NoEndOfFileRecord", joined ({ addressRecord, data, data }), 3,
          "no end-of-file record: the image ends without one" },
        { "RecordAfterEndOfFile", joined ({ addressRecord, endOfFile, data }), 3,
          "comes after the end-of-file record, which must be the last record" },
        { "LineThatIsNoRecord", joined ({ addressRecord, "10000000 hello", endOfFile }), 2,
          "not a record: it does not start with ':'" },
        { "NotAHexDigit", joined ({ addressRecord, ":10000G00", endOfFile }), 2,
          "not a record: 'G' at column 7 is no hex digit" },
        { "CarriageReturnWithoutLineFeed", addressRecord + "\r" + data + "\n" + endOfFile + "\n", 1,
          "not a record: byte 0x0D at column 16 is no hex digit" },
        { "NulByte", joined ({ addressRecord, data + std::string (1, '\0'), endOfFile }), 2, "holds a NUL byte" },
        { "EmptyLineBeforeTheEnd", joined ({ addressRecord, "", data, endOfFile }), 2,
          "an empty line before the end-of-file record" },
        { "PastTheAddressSpace",
          joined ({ record (0x04, 0, { 0xFF, 0xFF }), record (0x00, 0xFFF8, counting (16, 0)), endOfFile }), 2,
          "the data runs past the end of the 32-bit address space" },
        { "EmptyFile", "", 0, "the file is empty" },
        { "Oversized", std::string (16u * 1024u * 1024u + 1u, '\n'), 0,
          "the file is larger than 16 MiB (16777217 bytes)" },
    };
}

class CheckRefuses : public CliTest,
                     public ::testing::WithParamInterface<BrokenImage>
{};

TEST_P (CheckRefuses, NamesTheLineAndTheFaultAndEndsWithTheInvalidImageStatus)
{
    const BrokenImage& image = GetParam();
    const std::string path = writeTemp (image.name, image.text);
    const CliRun run = runCli ({ "check", path });
    // Removed before the checks, since a failing ASSERT leaves the test at once and would leave
    // the file behind.
    std::remove (path.c_str());

    EXPECT_EQ (run.status, statusInvalidImage) << run.err;
    const auto lines = linesOf (run.err);
    ASSERT_EQ (lines.size(), 2u) << run.err;
    EXPECT_EQ (lines[0], path + (image.line > 0 ? ":" + std::to_string (image.line) : "") + ": " + image.message);
    EXPECT_EQ (lines[1], path + ": not a valid image (1 fault)");
    EXPECT_EQ (run.out, "") << "no summary for a broken image";
}

// The generator names each case after its row, so a failing run shows BadChecksum rather than an
// index.
INSTANTIATE_TEST_SUITE_P (Faults, CheckRefuses, ::testing::ValuesIn (brokenImages()),
                          [] (const ::testing::TestParamInfo<BrokenImage>& info) {
                              return std::string (info.param.name);
                          });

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

// ---- check: sound images ----

struct SoundImage
{
    const char* name;
    std::vector<std::string> args;
    // Lines that must appear in the summary, not the whole of it. The figures hang together: for
    // main 4124 + 195 + 1 records make 4320 lines, and at two a request 2160 requests.
    std::vector<std::string> summaryLines;
};

void PrintTo (const SoundImage& row, std::ostream* os)
{
    *os << row.name;
}

class CheckAccepts : public CliTest,
                     public ::testing::WithParamInterface<SoundImage>
{};

// The line feed added to each search pins the end of the line, so a figure with further digits or
// words after it does not match.
TEST_P (CheckAccepts, PrintsTheImagesCounts)
{
    const CliRun run = runCli (GetParam().args);
    EXPECT_EQ (run.status, statusOk) << run.err;
    EXPECT_EQ (run.err, "");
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
    [] (const ::testing::TestParamInfo<SoundImage>& info) { return std::string (info.param.name); });

TEST_F (CliTest, CheckOfASmallFileGivesItsAddressRangesAndRequests)
{
    // Two runs of data 0x100 apart; trailing blank lines are allowed, the last line may lack its end.
    const std::string text = joined ({ addressRecord, record (0x00, 0x0000, counting (16, 0)),
                                       record (0x00, 0x0010, counting (8, 0)), record (0x00, 0x0100, counting (4, 0)) })
                             + endOfFile + "\n\n\r\n";
    const std::string path = writeTemp ("ranges", text);
    const CliRun run = runCli ({ "check", path });
    std::remove (path.c_str());

    EXPECT_EQ (run.status, statusOk) << run.err;
    // Blank lines count: five records, one empty line and one holding just a carriage return make
    // 7.
    EXPECT_NE (run.out.find ("  lines            7\n"), std::string::npos) << run.out;
    EXPECT_NE (run.out.find ("  data bytes       28\n"), std::string::npos) << run.out;
    // Records that touch merge into one range: 16 + 8 bytes from 0x1D000000 end at 0x1D000017. The
    // gap up to 0x1D000100 starts the second range.
    EXPECT_NE (run.out.find ("  address ranges   2\n"
                             "    0x1D000000..0x1D000017  24 bytes\n"
                             "    0x1D000100..0x1D000103  4 bytes\n"),
               std::string::npos)
        << run.out;
    // Address and end-of-file records fill requests too, so five records need three.
    EXPECT_NE (run.out.find ("  requests         3 program requests"), std::string::npos) << run.out;
}

// ---- program FILE ----

TEST_F (CliTest, ProgramAFileSendsExactlyItsRecordsInOrder)
{
    simunit::unit().configure (unitWith (simunit::DeviceSet::one));
    const std::string path = writeTemp ("sound", joined (soundRecords()));
    const CliRun run = runCli ({ "program", path });

    EXPECT_EQ (run.status, statusOk) << run.err;
    const auto lines = linesOf (run.out);
    // The announcement carries the bare file name, while fault messages carry the path as it was
    // given.
    const std::string fileName = path.substr (path.find_last_of ('/') + 1);
    EXPECT_NE (std::find (lines.begin(), lines.end(), "Hex file " + fileName + " loaded successfully"), lines.end())
        << run.out;
    ASSERT_FALSE (lines.empty());
    EXPECT_EQ (lines.back(), completed);

    const simunit::Snapshot seen = simunit::unit().snapshot();
    EXPECT_EQ (seen.target.eraseRequests, 1);
    EXPECT_TRUE (seen.target.endOfFileReceived);
    const std::string received = ::testing::TempDir() + "cli_image_received_" + std::to_string (::getpid()) + ".hex";
    ASSERT_TRUE (simunit::unit().writeHexFile (received));
    // The simulated unit writes out what it received, and both sides are normalised because letter
    // case and line ends are not what is being tested.
    EXPECT_EQ (normalisedRecords (fileText (received)), normalisedRecords (joined (soundRecords())));
    // Two records a request: the erase, then three program requests.
    EXPECT_EQ (seen.requests.size(), 1u + 1u + 3u) << "version, erase and the program requests";
    std::remove (received.c_str());
    std::remove (path.c_str());
}

TEST_F (CliTest, ProgramABrokenFileOpensNoUnitAndSendsNothing)
{
    // A unit is attached, so zero opens below comes from refusing the image and not from finding
    // no device.
    simunit::unit().configure (unitWith (simunit::DeviceSet::one));
    std::vector<std::string> records = soundRecords();
    records.insert (records.begin() + 2, record (0x03, 0, { 0, 0, 0, 0 }));
    const std::string path = writeTemp ("broken", joined (records));
    const CliRun run = runCli ({ "program", path });
    std::remove (path.c_str());

    EXPECT_EQ (run.status, statusInvalidImage);
    EXPECT_NE (run.err.find (path + ":3: record type 0x03 is not supported"), std::string::npos) << run.err;
    const simunit::Snapshot seen = simunit::unit().snapshot();
    EXPECT_EQ (seen.opens, 0) << "no unit opened";
    EXPECT_TRUE (seen.writtenReports.empty()) << "no request of any kind";
}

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
    // The slow erase gives the helper thread time to change the file before the program requests
    // begin.
    config.eraseMs = 300;
    simunit::unit().configure (config);
    const std::string path = writeTemp ("changing", joined (soundRecords()));
    helper = std::thread ([path] {
        // Overwritten with another sound image, then removed, while the unit erases.
        simunit::unit().waitFor ([] (const simunit::Snapshot& s) { return s.target.eraseRequests > 0; }, 5000);
        // The new content is itself a sound image, so a second read would pass the checks and show
        // up as a lone EE byte in the comparison below. The temporary stream closes at the end of
        // this statement, before the file is removed.
        std::ofstream (path, std::ios::trunc) << joined ({ addressRecord, record (0x00, 0, { 0xEE }), endOfFile });
        std::remove (path.c_str());
    });
    const CliRun run = runCli ({ "program", path });
    // Joined before the first check, because an ASSERT may leave the test early and destroying a
    // thread that is still joinable ends the process.
    helper.join();

    EXPECT_EQ (run.status, statusOk) << run.err;
    const std::string received = ::testing::TempDir() + "cli_image_held_" + std::to_string (::getpid()) + ".hex";
    ASSERT_TRUE (simunit::unit().writeHexFile (received));
    // The unit must hold the records written before the run, not those the helper put in their
    // place.
    EXPECT_EQ (normalisedRecords (fileText (received)), normalisedRecords (joined (soundRecords())));
    std::remove (received.c_str());
}

} // namespace
