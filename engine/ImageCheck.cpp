/*
 * Checks Intel HEX text line by line and gathers faults, record counts and the address ranges the
 * data covers. Each line goes through a chain of tests that ends at its first fault, but later
 * lines are still checked. Only a record that passes every test changes the record counts, the
 * ranges or the upper address that later data records build on. The ranges are sorted and merged
 * last, because records may come in any address order.
 */
#include "engine/ImageCheck.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace
{
constexpr std::uint8_t dataType = 0x00;
constexpr std::uint8_t endOfFileType = 0x01;
constexpr std::uint8_t extendedLinearAddressType = 0x04;
// Byte count, two address bytes, type and checksum.
constexpr std::size_t recordOverhead = 5;

std::string hexByte (unsigned value)
{
    char text[8];
    std::snprintf (text, sizeof (text), "0x%02X", value & 0xFFu);
    return text;
}

// Gives -1 for anything else, which decode tests for before it combines two digits.
int hexDigit (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Good for one run: the summary, the upper address and the record count build up and are never
// reset.
class Checker final
{
public:
    ImageSummary run (std::string_view text)
    {
        if (text.empty())
        {
            fault (0, "the file is empty");
            return summary;
        }
        if (text.size() > ImageCheck::maxFileSize)
        {
            fault (0, "the file is larger than 16 MiB (" + std::to_string (text.size()) + " bytes)");
            return summary;
        }

        std::size_t start = 0;
        // A final newline starts no extra line: "a\nb\n" and "a\nb" both count as two.
        while (start < text.size())
        {
            const std::size_t end = text.find ('\n', start);
            std::string_view line =
                text.substr (start, end == std::string_view::npos ? std::string_view::npos : end - start);
            // Without this, the '\r' of a CRLF file would be faulted as no hex digit, and a blank
            // line would not count as empty.
            if (! line.empty() && line.back() == '\r')
                line.remove_suffix (1);
            checkLine (++summary.lines, line);
            if (end == std::string_view::npos)
                break;
            start = end + 1;
        }

        // An end-of-file record that was itself faulted is not counted, so this fault is then
        // reported too.
        if (summary.endOfFileRecords == 0)
            fault (summary.lines, "no end-of-file record: the image ends without one");
        mergeRanges();
        return summary;
    }

private:
    // Counts every fault but keeps only the first maxFaultsKept, so faultCount can exceed the size
    // of the list.
    void fault (std::uint32_t line, std::string message)
    {
        ++summary.faultCount;
        if (summary.faults.size() < ImageCheck::maxFaultsKept)
            summary.faults.push_back ({ line, std::move (message) });
    }

    // The order matters: the minimum length is proved before bytes[0] to bytes[3] are read, and
    // the byte count before the data bytes are.
    void checkLine (std::uint32_t number, std::string_view line)
    {
        if (line.find ('\0') != std::string_view::npos)
            return fault (number, "holds a NUL byte");
        if (line.empty())
        {
            // Blank lines may only trail the image: the engine ends a run at the first line that is no record.
            if (summary.endOfFileRecords == 0)
                fault (number, "an empty line before the end-of-file record");
            return;
        }
        if (summary.endOfFileRecords > 0)
            return fault (number, "comes after the end-of-file record, which must be the last record");
        if (line.front() != ':')
            return fault (number, "not a record: it does not start with ':'");

        std::vector<std::uint8_t> bytes;
        if (! decode (number, line.substr (1), bytes))
            return;
        if (bytes.size() < recordOverhead)
            return fault (number, "record too short: " + std::to_string (bytes.size()) + " bytes, at least 5 needed");

        const std::size_t count = bytes[0];
        if (bytes.size() != count + recordOverhead)
            return fault (number, "the byte count says " + std::to_string (count) + " data bytes, the record holds "
                                      + std::to_string (bytes.size() - recordOverhead));

        unsigned sum = 0;
        for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
            sum += bytes[i];
        // All bytes of a record add up to 0 modulo 256. For 00 00 00 01 the sum is 1, so the
        // checksum is 0xFF; the outer mask turns 0x100 into 0 when the sum's low byte is 0.
        const unsigned expected = (0x100u - (sum & 0xFFu)) & 0xFFu;
        if (bytes.back() != expected)
            return fault (number,
                          "checksum is " + hexByte (bytes.back()) + ", the record's bytes need " + hexByte (expected));

        const std::uint8_t type = bytes[3];
        if (count > ImageCheck::maxDataBytes)
            return fault (number, std::to_string (count) + " data bytes, at most 16 a record");

        const std::uint32_t offset = (static_cast<std::uint32_t> (bytes[1]) << 8) | bytes[2];
        switch (type)
        {
            case dataType:
                // Added in 64 bits, as 32 would wrap and pass. With upper address 0xFFFF0000, 16
                // bytes at offset 0xFFF0 end exactly at the limit and are accepted; at 0xFFF8 they
                // are refused.
                if (std::uint64_t { upperAddress } + offset + count > 0x100000000ull)
                    return fault (number, "the data runs past the end of the 32-bit address space");
                ++summary.dataRecords;
                summary.dataBytes += count;
                addRange (upperAddress + offset, count);
                break;
            case endOfFileType:
                if (count != 0)
                    return fault (number, "the end-of-file record carries data");
                ++summary.endOfFileRecords;
                break;
            case extendedLinearAddressType:
                if (count != 2)
                    return fault (number, "an extended linear address record holds 2 data bytes, this one "
                                              + std::to_string (count));
                ++summary.extendedAddressRecords;
                // Data bytes 08 00 give 0x08000000, which holds for the data records that follow
                // until the next record of this type.
                upperAddress = ((static_cast<std::uint32_t> (bytes[4]) << 8) | bytes[5]) << 16;
                break;
            default: return fault (number, "record type " + hexByte (type) + " is not supported (00, 01 and 04 only)");
        }

        // Reached only by accepted records, the end-of-file record included. Two records go to a
        // request, rounded up: 5 records need 3 requests.
        ++records;
        summary.programRequests = (records + 1) / 2;
    }

    // Checks all digits before filling bytes, so a failure leaves it untouched. A lone ':' passes
    // with no bytes and is refused by the caller as too short.
    bool decode (std::uint32_t number, std::string_view digits, std::vector<std::uint8_t>& bytes)
    {
        for (std::size_t i = 0; i < digits.size(); ++i)
        {
            if (hexDigit (digits[i]) < 0)
            {
                // Unprintable bytes are shown as hex. The cast keeps values from 0x80 up from
                // turning negative where char is signed.
                const auto shown = static_cast<unsigned char> (digits[i]);
                const std::string what =
                    shown >= 0x20 && shown < 0x7F ? "'" + std::string (1, digits[i]) + "'" : "byte " + hexByte (shown);
                // Columns count from 1 and the ':' was cut off, so index 0 is column 2.
                fault (number, "not a record: " + what + " at column " + std::to_string (i + 2) + " is no hex digit");
                return false;
            }
        }
        if (digits.size() % 2 != 0)
        {
            fault (number, "not a record: an odd number of hex digits");
            return false;
        }
        bytes.reserve (digits.size() / 2);
        for (std::size_t i = 0; i < digits.size(); i += 2)
            bytes.push_back (static_cast<std::uint8_t> ((hexDigit (digits[i]) << 4) | hexDigit (digits[i + 1])));
        return true;
    }

    // In address order, touching and overlapping ranges made one.
    void mergeRanges()
    {
        auto& ranges = summary.ranges;
        std::sort (ranges.begin(), ranges.end(),
                   [] (const AddressRange& a, const AddressRange& b) { return a.first < b.first; });
        std::vector<AddressRange> merged;
        for (const AddressRange& range : ranges)
        {
            // Ends are inclusive, so 0x00-0x0F and 0x10-0x1F become 0x00-0x1F. The sum is 64-bit
            // because a last address of 0xFFFFFFFF would wrap to 0. The max keeps a range lying
            // inside the previous one from shortening it.
            if (! merged.empty() && std::uint64_t { merged.back().last } + 1 >= range.first)
                merged.back().last = std::max (merged.back().last, range.last);
            else
                merged.push_back (range);
        }
        ranges = std::move (merged);
    }

    // Relies on the caller having ruled out data past the 32-bit space, so last cannot wrap.
    void addRange (std::uint32_t first, std::size_t count)
    {
        // An empty data record covers no address, and count - 1 would wrap.
        if (count == 0)
            return;
        const std::uint32_t last = first + static_cast<std::uint32_t> (count - 1);
        // Extends only the latest range, so consecutive records make one entry; other neighbours
        // are left to mergeRanges.
        if (! summary.ranges.empty() && std::uint64_t { summary.ranges.back().last } + 1 == first)
            summary.ranges.back().last = last;
        else
            summary.ranges.push_back ({ first, last });
    }

    ImageSummary summary;
    std::uint32_t upperAddress = 0;
    std::uint32_t records = 0;
};
} // namespace

// A null text is taken as empty whatever its size, and so gives the empty-file fault.
ImageSummary ImageCheck::check (const char* text, std::size_t size)
{
    return Checker().run (std::string_view (text == nullptr ? "" : text, text == nullptr ? 0 : size));
}
