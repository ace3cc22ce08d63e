// The two images compiled into the program, read back through the arrays exactly as the program
// carries them and checked against the shape the maker's images have: size, line framing,
// record counts, checksums and where the data lies.
#include "resources/BuiltInImages.h"
#include "support/CaseName.h"
#include "support/ImageRecords.h"
#include "support/TextLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace
{

using testsupport::HexLetters;
using testsupport::linesOf;
using testsupport::withFreshChecksum;
using Problems = std::vector<std::string>;

// Record types of the Intel HEX format; any other type is reported by analyseLayout.
constexpr std::uint8_t dataType = 0x00;
constexpr std::uint8_t endOfFileType = 0x01;
constexpr std::uint8_t extendedLinearAddressType = 0x04;

// Upper halves of 32-bit addresses, combined with a record's 16-bit offset: 0x1D00 with 0x8180 is
// 0x1D008180. The two program values are adjacent, so 0x1D00:FFFF is followed directly by
// 0x1D01:0000.
constexpr std::uint16_t bootUpper = 0x1FC0;
constexpr std::uint16_t lowProgramUpper = 0x1D00;
constexpr std::uint16_t highProgramUpper = 0x1D01;

// What the maker's images look like; one row per built-in image.
struct ImageExpectation
{
    const char* name;
    ImageSelector selector;
    std::size_t bytes;
    // Equals the sum of the five record counts below plus one end-of-file record.
    std::size_t lines;
    std::size_t sixteenByteRecords;
    std::size_t twelveByteRecords;
    std::size_t eightByteRecords;
    std::size_t fourByteRecords;
    // Twice the number of pairs plus one, for the single address record that stands outside a
    // pair.
    std::size_t extendedLinearAddressRecords;
    std::size_t pairs;
};

void PrintTo (const ImageExpectation& image, std::ostream* out)
{
    *out << image.name;
}

// The numbers depend on each other, so change them together. For main, 4044 + 12 + 60 + 8 + 195 +
// 1 = 4320 lines and 2 x 97 + 1 = 195 address records. A line takes 2 x (data bytes + 5) + 3
// characters with its colon and CR LF, so 4044 x 45 + 12 x 37 + 60 x 29 + 8 x 21 + 195 x 17 + 13 =
// 187660 bytes.
const ImageExpectation mainImage { "main", ImageSelector::main, 187660, 4320, 4044, 12, 60, 8, 195, 97 };
const ImageExpectation frontImage { "front", ImageSelector::front, 135100, 3120, 2903, 5, 54, 8, 149, 74 };

// Copies by the stated size, so the zero byte that follows the image is not part of the text.
std::string textOf (const ImageExpectation& image)
{
    const auto carried = getBuiltInImage (image.selector);
    return std::string (carried.data, carried.size);
}

std::string lineLabel (std::size_t number)
{
    return "line " + std::to_string (number);
}

// Digits are put in front from the lowest nibble up, with no padding. The do-while makes zero come
// out as "0x0" rather than a bare "0x".
std::string hex (std::uint32_t value)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    do
    {
        text.insert (text.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return "0x" + text;
}

// ---------------------------------------------------------------------------------------------
// Line framing: CR LF after every line, nothing else.

struct SplitText
{
    std::vector<std::string> lines;
    Problems problems;
};

// Carries on after a bad line end, so one fault does not hide later ones and the text of every
// line is still available to the other audits. Empty text gives no lines and no problems; the line
// count audit catches that.
SplitText splitLines (const std::string& text)
{
    SplitText split;
    std::size_t start = 0;
    while (start < text.size())
    {
        const std::size_t number = split.lines.size() + 1;
        const std::size_t end = text.find_first_of ("\r\n", start);
        // A tail without any line end is still kept as a line, so its record gets parsed and
        // counted.
        if (end == std::string::npos)
        {
            split.problems.push_back (lineLabel (number) + " does not end in CR LF");
            split.lines.push_back (text.substr (start));
            break;
        }
        split.lines.push_back (text.substr (start, end - start));
        if (split.lines.back().empty())
            split.problems.push_back (lineLabel (number) + " is blank");
        // The bound is tested first, because a CR may be the very last character.
        if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
        {
            start = end + 2;
        }
        else
        {
            // Only the one character is skipped. In LF CR LF the first LF is therefore reported as
            // lone and the CR LF after it as a blank line.
            split.problems.push_back (lineLabel (number) + " does not end in CR LF (lone CR or LF)");
            start = end + 1;
        }
    }
    return split;
}

// ---------------------------------------------------------------------------------------------
// Records: the tests' own Intel HEX reader, with the checks these images must pass.

struct Record
{
    // Ties a record to its line even when earlier lines were rejected; an index into the record
    // list cannot do that.
    std::size_t line = 0; // 1-based
    std::uint8_t type = 0;
    std::uint16_t offset = 0;
    std::vector<std::uint8_t> data;
    std::size_t byteForm = 0; // the whole record in bytes: count, address, type, data, checksum
};

// Returns a record only when every check passes, and otherwise adds exactly one problem. The order
// matters: each check makes the next one's reads valid, from characters to digit pairs to the
// count byte to the checksum.
std::optional<Record> parseRecord (const std::string& line, std::size_t number, Problems& problems)
{
    const std::string where = lineLabel (number);
    if (line.empty() || line[0] != ':')
    {
        problems.push_back (where + " does not start with ':'");
        return std::nullopt;
    }
    for (std::size_t i = 1; i < line.size(); ++i)
    {
        // The cast is needed because isupper is undefined for negative char values. Digits 0 to 9
        // are not upper case and pass.
        if (testsupport::hexDigit (line[i]) < 0 || std::isupper (static_cast<unsigned char> (line[i])) != 0)
        {
            problems.push_back (where + " holds a character that is not a lower-case hex digit");
            return std::nullopt;
        }
    }
    // The colon is not a digit, so it is left out of the pair count.
    if ((line.size() - 1) % 2 != 0)
    {
        problems.push_back (where + " has an odd number of hex digits");
        return std::nullopt;
    }

    // The checks above leave nothing the reader refuses.
    const testsupport::Bytes bytes = *testsupport::recordBytes (line);

    // Count, two address bytes, type and checksum make five, the size of a record without data.
    // The reads of bytes[0] to bytes[3] and the data range below rely on this.
    if (bytes.size() < 5)
    {
        problems.push_back (where + " is too short for a record");
        return std::nullopt;
    }
    // In ":020000040000fa" the count is 2 and there are 7 bytes, so 2 + 5 matches.
    if (bytes[0] + 5u != bytes.size())
    {
        problems.push_back (where + " has a byte count field that does not match its length");
        return std::nullopt;
    }
    // The checksum byte brings the sum of the whole record to a multiple of 256: 02 + 04 + fa =
    // 0x100, whose low byte is zero.
    unsigned sum = 0;
    for (const std::uint8_t b : bytes)
        sum += b;
    if ((sum & 0xFF) != 0)
    {
        problems.push_back (where + " has a wrong checksum");
        return std::nullopt;
    }

    Record record;
    record.line = number;
    // The offset is stored high byte first, so 0b f0 reads as 0x0BF0.
    record.offset = static_cast<std::uint16_t> (bytes[1] << 8 | bytes[2]);
    record.type = bytes[3];
    // Skips the four header bytes and the checksum; a record with count 0 gets empty data.
    record.data.assign (bytes.begin() + 4, bytes.end() - 1);
    record.byteForm = bytes.size();
    return record;
}

// Every line is kept, but only valid records are, so the two lists have equal length only when no
// line was rejected.
struct ParsedImage
{
    std::vector<std::string> lines;
    std::vector<Record> records;
    Problems lineProblems;
    Problems recordProblems;
};

ParsedImage parseImage (const std::string& text)
{
    ParsedImage image;
    SplitText split = splitLines (text);
    image.lines = std::move (split.lines);
    image.lineProblems = std::move (split.problems);
    for (std::size_t i = 0; i < image.lines.size(); ++i)
    {
        // Line numbers start at 1, while the index starts at 0.
        if (auto record = parseRecord (image.lines[i], i + 1, image.recordProblems))
            image.records.push_back (std::move (*record));
    }
    return image;
}

// ---------------------------------------------------------------------------------------------
// Layout: runs of data, the address records that open them, and where the data lies.

struct DataRecord
{
    std::uint32_t address;
    std::size_t length;
    std::size_t line;
};

struct Run
{
    // Half-open range, so a record continues the run exactly when its address equals end.
    std::uint32_t start;
    std::uint32_t end; // one past the last byte
    std::size_t line;  // of the first data record
};

// A run counts as one stretch of data even where it crosses from one upper address to the next.
struct Layout
{
    std::vector<DataRecord> data; // in file order
    std::vector<Run> runs;        // in file order
    std::size_t pairs = 0;
    std::vector<std::size_t> loneAddressRecords; // indices into the record list
    Problems problems;
};

// Decides which second records can complete a pair; an address record with any other value is
// treated as standing alone.
bool isRunUpper (std::uint16_t upper)
{
    return upper == bootUpper || upper == lowProgramUpper || upper == highProgramUpper;
}

// Gives nothing for other record types as well as for malformed address records, so it can be used
// on whatever record comes next.
std::optional<std::uint16_t> upperAddressOf (const Record& record)
{
    if (record.type != extendedLinearAddressType || record.data.size() != 2 || record.offset != 0)
        return std::nullopt;
    return static_cast<std::uint16_t> (record.data[0] << 8 | record.data[1]);
}

// Walks the records once in file order, keeping the upper address in force. A pair, which is an
// address record of 0 followed by one of the run values, announces a run; the next data record
// opens it, and later ones must each begin where the last ended. Breaks are noted and the walk
// continues, so the audits still get a usable layout from a damaged image.
Layout analyseLayout (const std::vector<Record>& records)
{
    Layout layout;
    // Stays in force until another address record replaces it, as the format requires.
    std::uint16_t upper = 0;
    bool runOpened = false; // a pair was just read and its run has not started yet
    bool inRun = false;

    for (std::size_t i = 0; i < records.size(); ++i)
    {
        const Record& record = records[i];
        const std::string where = lineLabel (record.line);

        if (record.type == extendedLinearAddressType)
        {
            const auto value = upperAddressOf (record);
            if (! value)
            {
                layout.problems.push_back (where + " is a malformed extended linear address record");
                continue;
            }
            // Looks one record ahead, since a value of 0 alone does not tell a pair from a lone
            // address record.
            const auto second = i + 1 < records.size() ? upperAddressOf (records[i + 1]) : std::nullopt;
            if (*value == 0 && second && isRunUpper (*second))
            {
                ++layout.pairs;
                upper = *second;
                // Consumes the second half of the pair. From here i points at that half, so i + 1
                // is the record that should be the run's first data.
                ++i;
                runOpened = true;
                inRun = false;
                if (i + 1 >= records.size() || records[i + 1].type != dataType)
                    layout.problems.push_back (lineLabel (records[i].line) + " ends a pair that opens no run of data");
                continue;
            }
            // inRun is deliberately untouched here, so data may continue over a 64 KiB boundary:
            // 16 bytes at 0x1D00FFF0 end at 0x1D010000, which is where upper 0x1D01 with offset 0
            // resumes.
            layout.loneAddressRecords.push_back (i);
            // Only the position is judged here; whether the value and neighbouring offsets fit is
            // left to auditAddressRecords.
            if (! inRun || i + 1 >= records.size() || records[i + 1].type != dataType)
                layout.problems.push_back (where
                                           + " is an extended linear address record outside a pair and outside a run");
            // Applied even after a complaint, because the data that follows is addressed with it.
            upper = *value;
            continue;
        }

        if (record.type == endOfFileType)
        {
            if (i + 1 != records.size())
                layout.problems.push_back (where + " is an end-of-file record before the last line");
            // Anything after an end-of-file record must not join a run from before it.
            inRun = false;
            runOpened = false;
            continue;
        }

        if (record.type != dataType)
        {
            layout.problems.push_back (where + " has an unexpected record type");
            continue;
        }

        const std::uint32_t address = static_cast<std::uint32_t> (upper) << 16 | record.offset;
        const std::size_t length = record.data.size();
        // An offset of 0xFFF0 with 16 bytes gives exactly 0x10000 and is allowed; one byte more
        // would not fit under the same upper address.
        if (record.offset + length > 0x10000)
            layout.problems.push_back (where + " runs past the end of its 64 KiB segment");
        layout.data.push_back ({ address, length, record.line });

        if (runOpened)
        {
            layout.runs.push_back ({ address, static_cast<std::uint32_t> (address + length), record.line });
            runOpened = false;
            // Set only after a run has been added, which is why runs.back() is valid whenever
            // inRun is true.
            inRun = true;
        }
        else if (inRun && address == layout.runs.back().end)
        {
            layout.runs.back().end = static_cast<std::uint32_t> (address + length);
        }
        else
        {
            // The stray record starts a run of its own, so the records after it are measured from
            // its end. This also makes the number of runs exceed the number of pairs.
            layout.problems.push_back (where + " is data at " + hex (address)
                                       + " that neither follows a pair nor continues the record before it");
            layout.runs.push_back ({ address, static_cast<std::uint32_t> (address + length), record.line });
            inRun = true;
        }
    }
    return layout;
}

// ---------------------------------------------------------------------------------------------
// The properties, each as a list of what is wrong with it (empty when it holds).

Problems auditLines (const ParsedImage& image, const ImageExpectation& expected)
{
    Problems problems = image.lineProblems;
    if (image.lines.size() != expected.lines)
        problems.push_back ("line count is " + std::to_string (image.lines.size()) + ", not "
                            + std::to_string (expected.lines));
    return problems;
}

// Compares in both directions: first every expected kind against what was found, then every found
// kind against the table. Rejected lines are not counted here, so they show up as missing records
// too.
Problems auditRecordCounts (const ParsedImage& image, const ImageExpectation& expected)
{
    // (record type, data length) -> number of records
    std::map<std::pair<int, std::size_t>, std::size_t> counts;
    std::size_t longest = 0;
    for (const Record& record : image.records)
    {
        ++counts[{ record.type, record.data.size() }];
        longest = std::max (longest, record.byteForm);
    }

    const std::map<std::pair<int, std::size_t>, std::size_t> wanted {
        { { dataType, 16 }, expected.sixteenByteRecords },
        { { dataType, 12 }, expected.twelveByteRecords },
        { { dataType, 8 }, expected.eightByteRecords },
        { { dataType, 4 }, expected.fourByteRecords },
        { { extendedLinearAddressType, 2 }, expected.extendedLinearAddressRecords },
        { { endOfFileType, 0 }, 1 },
    };

    Problems problems;
    auto describe = [] (const std::pair<int, std::size_t>& kind) {
        return "type " + std::to_string (kind.first) + " records with " + std::to_string (kind.second) + " data bytes";
    };
    for (const auto& [kind, number] : wanted)
    {
        // A kind that never occurs counts as 0 and is reported like any other mismatch.
        const auto found = counts.count (kind) ? counts.at (kind) : 0;
        if (found != number)
            problems.push_back (describe (kind) + ": " + std::to_string (found) + ", not " + std::to_string (number));
    }
    for (const auto& [kind, number] : counts)
    {
        // Catches kinds the table does not know, such as a data record of 5 bytes.
        if (! wanted.count (kind))
            problems.push_back (describe (kind) + ": " + std::to_string (number) + ", not expected at all");
    }
    // 16 data bytes plus the five bytes of framing.
    if (longest != 21)
        problems.push_back ("longest record is " + std::to_string (longest) + " bytes, not 21");
    return problems;
}

Problems auditFirstAndLastLines (const ParsedImage& image)
{
    Problems problems;
    // Returning early keeps front() and back() from being called on an empty list.
    if (image.lines.empty())
        return { "image is empty" };
    // This is the first half of a pair, setting the upper address to 0; the last line is the
    // end-of-file record.
    if (image.lines.front() != ":020000040000fa")
        problems.push_back ("first line is \"" + image.lines.front() + "\"");
    if (image.lines.back() != ":00000001ff")
        problems.push_back ("last line is \"" + image.lines.back() + "\"");
    return problems;
}

// Pairs open every run; the one address record outside a pair sits where the data passes the
// 64 KiB boundary from 0x1D00:FFF0 to 0x1D01:0000.
Problems auditAddressRecords (const ParsedImage& image, const Layout& layout, const ImageExpectation& expected)
{
    Problems problems = layout.problems;
    if (layout.pairs != expected.pairs)
        problems.push_back ("pairs of extended linear address records: " + std::to_string (layout.pairs) + ", not "
                            + std::to_string (expected.pairs));
    // Data that does not follow a pair also starts a run in analyseLayout, so the two counts drift
    // apart when an address record is missing.
    if (layout.runs.size() != layout.pairs)
        problems.push_back ("runs: " + std::to_string (layout.runs.size())
                            + ", pairs: " + std::to_string (layout.pairs));
    // The checks below need exactly one index to look at, so they are skipped when there is none
    // or a choice.
    if (layout.loneAddressRecords.size() != 1)
    {
        problems.push_back ("extended linear address records outside pairs: "
                            + std::to_string (layout.loneAddressRecords.size()) + ", not 1");
        return problems;
    }

    const std::size_t i = layout.loneAddressRecords.front();
    const auto& records = image.records;
    const auto value = upperAddressOf (records[i]);
    if (value != highProgramUpper)
        problems.push_back ("the address record outside a pair does not set 0x1D01");
    // A full record at 0xFFF0 covers offsets up to 0xFFFF, so the segment is filled to its last
    // byte before the address changes.
    const bool afterBoundaryRecord =
        i > 0 && records[i - 1].type == dataType && records[i - 1].offset == 0xFFF0 && records[i - 1].data.size() == 16;
    const bool beforeSegmentStart =
        i + 1 < records.size() && records[i + 1].type == dataType && records[i + 1].offset == 0;
    if (! afterBoundaryRecord || ! beforeSegmentStart)
        problems.push_back ("the address record outside a pair does not stand between offsets 0xFFF0 and 0x0000");

    // The record before it must lie under 0x1D00: find the upper address in force there.
    const auto before = std::find_if (layout.data.begin(), layout.data.end(),
                                      [&] (const DataRecord& d) { return d.line == records[i].line - 1; });
    // A matching offset alone could lie under another upper address. The record is found by line
    // number, because the list of data records leaves out the address records and its indices
    // differ from those in the record list.
    if (before == layout.data.end() || before->address != 0x1D00FFF0u)
        problems.push_back ("the run does not pass from 0x1D00:FFF0 to 0x1D01:0000");
    return problems;
}

Problems auditBootWords (const Layout& layout)
{
    Problems problems;
    const std::uint32_t wanted[] = { 0x1FC00BF0, 0x1FC00BF4, 0x1FC00BF8, 0x1FC00BFC };
    // Guards the indexed reads in the loop below.
    if (layout.data.size() < 4)
        return { "fewer than four data records" };
    for (std::size_t i = 0; i < 4; ++i)
    {
        if (layout.data[i].address != wanted[i] || layout.data[i].length != 4)
            problems.push_back ("data record " + std::to_string (i + 1) + " is "
                                + std::to_string (layout.data[i].length) + " bytes at " + hex (layout.data[i].address)
                                + ", not 4 bytes at " + hex (wanted[i]));
    }
    // Four words of 4 bytes from 0x1FC00BF0 end at 0x1FC00C00, so this also shows that no further
    // data is attached to them.
    if (layout.runs.empty() || layout.runs.front().start != 0x1FC00BF0 || layout.runs.front().end != 0x1FC00C00)
        problems.push_back ("the first run is not exactly the four words from 0x1FC00BF0");
    return problems;
}

Problems auditProgramPlacement (const Layout& layout)
{
    Problems problems;
    std::optional<std::uint32_t> lowestLow;
    bool anyHigh = false;
    // The first four data records are the boot words, which auditBootWords checks; everything
    // after them must be program data.
    for (std::size_t i = 4; i < layout.data.size(); ++i)
    {
        const auto& d = layout.data[i];
        const auto upper = d.address >> 16;
        const auto offset = d.address & 0xFFFF;
        // Offsets below 0x8180 fall through to the complaint instead of lowering the minimum. The
        // first match has no earlier value, so value_or makes it compare with itself.
        if (upper == lowProgramUpper && offset >= 0x8180)
            lowestLow = std::min (lowestLow.value_or (offset), offset);
        else if (upper == highProgramUpper)
            anyHigh = true;
        else
            problems.push_back (lineLabel (d.line) + " holds data at " + hex (d.address)
                                + ", outside 0x1D00:8180-FFFF and 0x1D01");
    }
    // An empty optional differs from any number, so an image without data under 0x1D00 is reported
    // here as well.
    if (lowestLow != 0x8180u)
        problems.push_back ("data under 0x1D00 does not start at offset 0x8180");
    if (! anyHigh)
        problems.push_back ("no data under 0x1D01");
    return problems;
}

Problems auditGapsAndOverlaps (const Layout& layout)
{
    Problems problems;
    // Sorts a copy, because the layout itself has to stay in file order.
    std::vector<Run> byAddress = layout.runs;
    std::sort (byAddress.begin(), byAddress.end(), [] (const Run& a, const Run& b) { return a.start < b.start; });
    // Comparing neighbours is enough: if a run reaches into any later one, it also reaches into
    // the one that starts directly after it.
    for (std::size_t i = 1; i < byAddress.size(); ++i)
    {
        const Run& previous = byAddress[i - 1];
        const Run& next = byAddress[i];
        if (next.start < previous.end)
            problems.push_back ("the run at " + lineLabel (next.line) + " overlaps the run at "
                                + lineLabel (previous.line));
        else if (next.start == previous.end)
            problems.push_back ("no gap between the run at " + lineLabel (previous.line) + " and the run at "
                                + lineLabel (next.line));
    }
    return problems;
}

// The maker's order is not sorted, so a single step down in address is what passes. A list with
// fewer than two data records has no such step and is reported.
Problems auditFileOrder (const Layout& layout)
{
    for (std::size_t i = 1; i < layout.data.size(); ++i)
    {
        if (layout.data[i].address < layout.data[i - 1].address)
            return {};
    }
    return { "data records are in ascending address order" };
}

// Gives an offset rather than a full address, one past the last byte, so a filled segment yields
// 0x10000. Zero means there is no data under that upper address.
std::uint32_t highestEndUnder (const Layout& layout, std::uint16_t upper)
{
    std::uint32_t end = 0;
    for (const DataRecord& d : layout.data)
    {
        if (d.address >> 16 == upper)
            end = std::max (end, static_cast<std::uint32_t> ((d.address & 0xFFFF) + d.length));
    }
    return end;
}

// Everything above at once, for the corrupted copies below.
Problems auditEverything (const std::string& text, const ImageExpectation& expected)
{
    // Parses once and hands the same result to every audit. Problems from the layout walk arrive
    // through auditAddressRecords, so they are not added separately.
    const ParsedImage image = parseImage (text);
    const Layout layout = analyseLayout (image.records);
    Problems all;
    for (Problems part :
         { auditLines (image, expected), image.recordProblems, auditRecordCounts (image, expected),
           auditFirstAndLastLines (image), auditAddressRecords (image, layout, expected), auditBootWords (layout),
           auditProgramPlacement (layout), auditGapsAndOverlaps (layout), auditFileOrder (layout) })
        all.insert (all.end(), part.begin(), part.end());
    return all;
}

// Starts each problem on a new line, ready to follow a failure message; an empty list gives empty
// text.
std::string joined (const Problems& problems)
{
    std::string text;
    for (const std::string& p : problems)
        text += "\n  " + p;
    return text;
}

// ---------------------------------------------------------------------------------------------
// Each property, on both built-in images.

class BuiltInImage : public ::testing::TestWithParam<ImageExpectation>
{
protected:
    std::string text() const { return textOf (GetParam()); }
};

TEST_P (BuiltInImage, HasTheDescribedSizeFollowedByOneZeroByte)
{
    const ImageExpectation& image = GetParam();
    const auto carried = getBuiltInImage (image.selector);
    // A fatal check, because the last line of this test reads through the pointer.
    ASSERT_NE (carried.data, nullptr);
    EXPECT_EQ (carried.size, image.bytes);
    // Reads the byte just past the stated size, so this holds only while the array really carries
    // that extra zero.
    EXPECT_EQ (carried.data[carried.size], '\0');
}

TEST_P (BuiltInImage, EveryLineEndsInCrLfWithNoBlankLines)
{
    const Problems problems = auditLines (parseImage (text()), GetParam());
    EXPECT_TRUE (problems.empty()) << joined (problems);
}

TEST_P (BuiltInImage, EveryRecordIsLowerCaseHexWithMatchingCountAndChecksum)
{
    const ParsedImage image = parseImage (text());
    EXPECT_TRUE (image.recordProblems.empty()) << joined (image.recordProblems);
    // Equal counts mean that each line gave a record, so nothing was dropped on the way.
    EXPECT_EQ (image.records.size(), image.lines.size());
}

TEST_P (BuiltInImage, RecordCountsByTypeAndLengthMatchTheTable)
{
    const Problems problems = auditRecordCounts (parseImage (text()), GetParam());
    EXPECT_TRUE (problems.empty()) << joined (problems);
}

TEST_P (BuiltInImage, StartsWithAddressZeroAndEndsWithEndOfFile)
{
    const Problems problems = auditFirstAndLastLines (parseImage (text()));
    EXPECT_TRUE (problems.empty()) << joined (problems);
}

TEST_P (BuiltInImage, PairsOpenEveryRunAndOneAddressRecordCrossesTheSegmentBoundary)
{
    const ParsedImage image = parseImage (text());
    const Problems problems = auditAddressRecords (image, analyseLayout (image.records), GetParam());
    EXPECT_TRUE (problems.empty()) << joined (problems);
}

TEST_P (BuiltInImage, OpensWithTheFourBootFlashWords)
{
    const Problems problems = auditBootWords (analyseLayout (parseImage (text()).records));
    EXPECT_TRUE (problems.empty()) << joined (problems);
}

TEST_P (BuiltInImage, KeepsAllOtherDataInProgramFlashFrom0x1D008180)
{
    const Problems problems = auditProgramPlacement (analyseLayout (parseImage (text()).records));
    EXPECT_TRUE (problems.empty()) << joined (problems);
}

TEST_P (BuiltInImage, RunsAreContiguousInsideWithGapsBetweenAndNoOverlap)
{
    const Layout layout = analyseLayout (parseImage (text()).records);
    const Problems problems = auditGapsAndOverlaps (layout);
    EXPECT_TRUE (problems.empty()) << joined (problems);
    // The gap audit sees only whole runs. Breaks between the records inside a run are noted by
    // analyseLayout, so its list has to be empty too.
    EXPECT_TRUE (layout.problems.empty()) << joined (layout.problems);
}

TEST_P (BuiltInImage, FileOrderIsNotAscendingAddressOrder)
{
    const Problems problems = auditFileOrder (analyseLayout (parseImage (text()).records));
    EXPECT_TRUE (problems.empty()) << joined (problems);
}

INSTANTIATE_TEST_SUITE_P (BothImages, BuiltInImage, ::testing::Values (mainImage, frontImage), testsupport::CaseName());

TEST (BuiltInImages, MainReachesFurtherUnder0x1D01ThanFront)
{
    const auto mainEnd = highestEndUnder (analyseLayout (parseImage (textOf (mainImage)).records), highProgramUpper);
    const auto frontEnd = highestEndUnder (analyseLayout (parseImage (textOf (frontImage)).records), highProgramUpper);
    // Makes sure the comparison below is not won merely because the front image gave no data
    // there.
    EXPECT_GT (frontEnd, 0u);
    EXPECT_GT (mainEnd, frontEnd);
}

// ---------------------------------------------------------------------------------------------
// The checks above must not be blind: each corruption of the main image has to be named.

std::string joinLines (const std::vector<std::string>& lines)
{
    // Puts CR LF after every line including the last, so joining adds no framing fault of its own
    // to a corrupted copy.
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

// Finds an address record that is neither the zero half of a pair nor directly preceded by another
// address record. The search starts at 1 because it looks at the line before, so 0 can only mean
// that none was found.
std::size_t indexOfLoneAddressLine (const std::vector<std::string>& lines)
{
    for (std::size_t i = 1; i < lines.size(); ++i)
    {
        if (lines[i].rfind (":02000004", 0) == 0 && lines[i] != ":020000040000fa"
            && lines[i - 1].rfind (":02000004", 0) != 0)
            return i;
    }
    return 0;
}

// The runs sorted by their first address: each chunk is a pair and its records.
std::string inAscendingRunOrder (const std::string& text)
{
    std::vector<std::string> lines = linesOf (text);
    // The end-of-file record belongs to no run and is put back last after sorting.
    const std::string endOfFile = lines.back();
    lines.pop_back();
    std::vector<std::vector<std::string>> chunks;
    for (const std::string& line : lines)
    {
        // A zero address record opens each chunk, so the text must begin with one or chunks.back()
        // would have nothing to refer to. The lone address record has another value and therefore
        // stays inside its run.
        if (line == ":020000040000fa")
            chunks.emplace_back();
        chunks.back().push_back (line);
    }
    auto firstAddress = [] (const std::vector<std::string>& chunk) {
        // Takes the upper address from the second half of the pair and the offset from the first
        // data record: digits 1fc0 and 0bf0 give 0x1FC00BF0. Each chunk must hold at least these
        // three lines.
        return std::stoul (chunk[1].substr (9, 4), nullptr, 16) << 16
               | std::stoul (chunk[2].substr (3, 4), nullptr, 16);
    };
    std::stable_sort (chunks.begin(), chunks.end(),
                      [&] (const auto& a, const auto& b) { return firstAddress (a) < firstAddress (b); });
    std::vector<std::string> sorted;
    for (const auto& chunk : chunks)
        sorted.insert (sorted.end(), chunk.begin(), chunk.end());
    sorted.push_back (endOfFile);
    return joinLines (sorted);
}

struct Corruption
{
    const char* name;
    std::function<std::string (const std::string&)> apply;
    // Matched as a substring, so rewording a message in the audits can require a change here.
    const char* complaint; // part of the problem the audit must report
};

void PrintTo (const Corruption& corruption, std::ostream* out)
{
    *out << corruption.name;
}

class CorruptedImage : public ::testing::TestWithParam<Corruption>
{};

// Corrupts a correct image in one way and asks whether the audits name that fault. Other problems
// may appear beside it, since one bad record often upsets counts and layout as well.
TEST_P (CorruptedImage, IsReported)
{
    const std::string original = textOf (mainImage);
    const std::string corrupted = GetParam().apply (original);
    // Stops a corruption that changed nothing from being judged as if it had been applied.
    ASSERT_NE (corrupted, original);
    const Problems problems = auditEverything (corrupted, mainImage);
    const std::string complaint = GetParam().complaint;
    const bool named = std::any_of (problems.begin(), problems.end(),
                                    [&] (const std::string& p) { return p.find (complaint) != std::string::npos; });
    EXPECT_TRUE (named) << "expected a problem mentioning \"" << complaint << "\", got:" << joined (problems);
}

const Corruption corruptions[] = {
    { "UpperCaseDigit",
      [] (const std::string& text) {
          auto lines = linesOf (text);
          // The checksum is still right (02 + 04 + 1f + c0 + 1b = 0x100), so letter case is the
          // only thing wrong with this line.
          lines[1] = ":020000041FC01b";
          return joinLines (lines);
      },
      "lower-case hex" },
    { "DataByteChangedWithoutChecksum",
      [] (const std::string& text) {
          auto lines = linesOf (text);
          // Position 9 is the first data digit, after the colon and eight header digits. Changing
          // the high digit of a byte shifts the sum by a multiple of 16 below 256, so the old
          // checksum can no longer fit.
          lines[2][9] = lines[2][9] == '0' ? '1' : '0';
          return joinLines (lines);
      },
      "wrong checksum" },
    { "ByteCountDisagreesWithLength",
      [] (const std::string& text) {
          auto lines = linesOf (text);
          // The first data record carries four bytes and now claims five. The fresh checksum
          // leaves the count as the only fault.
          lines[2] = withFreshChecksum (":05" + lines[2].substr (3), HexLetters::lower);
          return joinLines (lines);
      },
      "byte count field" },
    { "LoneLineFeed",
      [] (const std::string& text) {
          std::string copy = text;
          // Removes just the CR of the first line end, leaving a lone LF.
          copy.erase (copy.find ("\r\n"), 1);
          return copy;
      },
      "does not end in CR LF" },
    { "MissingFinalLineEnd", [] (const std::string& text) { return text.substr (0, text.size() - 2); },
      "does not end in CR LF" },
    { "BlankLine",
      [] (const std::string& text) {
          auto lines = linesOf (text);
          lines.insert (lines.begin() + 10, "");
          return joinLines (lines);
      },
      "is blank" },
    { "BoundaryAddressRecordRemoved",
      [] (const std::string& text) {
          auto lines = linesOf (text);
          // Without this record the data after the boundary is placed at 0x1D000000 instead of
          // 0x1D010000, so it no longer continues its run.
          lines.erase (lines.begin() + static_cast<std::ptrdiff_t> (indexOfLoneAddressLine (lines)));
          return joinLines (lines);
      },
      "neither follows a pair nor continues" },
    { "RecordShiftedInsideItsRun",
      [] (const std::string& text) {
          auto lines = linesOf (text);
          // The second data record of some run, four bytes further on.
          std::size_t i = 1;
          // Characters 7 and 8 hold the record type. Two data records in a row are needed, because
          // the first record of a run may start anywhere and moving it would not break the run at
          // that point.
          while (! (lines[i - 1].substr (7, 2) == "00" && lines[i].substr (7, 2) == "00"))
              ++i;
          std::string& line = lines[i];
          // In the main image this is the second boot word, which moves from offset 0x0BF4 to
          // 0x0BF8 while its run ends at 0x0BF4.
          const unsigned offset = static_cast<unsigned> (std::stoul (line.substr (3, 4), nullptr, 16)) + 4;
          static const char digits[] = "0123456789abcdef";
          // Writes the four offset digits from the right: the lowest nibble goes to position 6 and
          // the highest to position 3.
          for (int i = 0; i < 4; ++i)
              line[static_cast<std::size_t> (6 - i)] = digits[(offset >> (4 * i)) & 0xF];
          // With a valid checksum the record passes the reader, so the fault has to be found by
          // the layout walk.
          line = withFreshChecksum (line, HexLetters::lower);
          return joinLines (lines);
      },
      "neither follows a pair nor continues" },
    { "RunRepeated",
      [] (const std::string& text) {
          auto lines = linesOf (text);
          // The first program run again, with its pair, just before the end-of-file record.
          std::vector<std::string> run { lines[6], lines[7] };
          for (std::size_t i = 8; lines[i] != ":020000040000fa"; ++i)
              run.push_back (lines[i]);
          // Placed before the end-of-file record, so the copy is read as a proper run and the
          // repeated addresses are what stands out.
          lines.insert (lines.end() - 1, run.begin(), run.end());
          return joinLines (lines);
      },
      "overlaps" },
    { "RunsInAddressOrder", [] (const std::string& text) { return inAscendingRunOrder (text); },
      "ascending address order" },
    { "EndOfFileMissing",
      [] (const std::string& text) {
          auto lines = linesOf (text);
          // The text still ends in CR LF, so it is the content of the final line that gives the
          // fault away.
          lines.pop_back();
          return joinLines (lines);
      },
      "last line" },
};

// Only the main image is corrupted; the audits are the same functions for both images and differ
// just in the expected numbers.
INSTANTIATE_TEST_SUITE_P (MainImage, CorruptedImage, ::testing::ValuesIn (corruptions), testsupport::CaseName());

} // namespace
