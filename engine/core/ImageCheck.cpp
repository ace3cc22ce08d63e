/*
 * Judges Intel HEX text line by line, gathers counts, address ranges, faults and hints in one
 * summary, and turns that summary into printable lines. A line goes from the splitter through
 * checks on its text, is decoded to bytes, has its length and checksum tested, and then takes
 * effect on the image. Lines must be handled in file order, because the upper address, the
 * end-of-file state and the question of who wrote an address first all come from earlier lines. A
 * faulty line does not end the reading, and a refused record changes neither the upper address nor
 * the written addresses.
 */
#include "engine/core/ImageCheck.h"

#include "engine/core/IntelHex.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <string_view>

namespace
{
using intelhex::RecordType;
using intelhex::recordOverhead;
// Old tools end a text file with Ctrl-Z, as CP/M and DOS did.
constexpr char endOfTextMark = '\x1A';

// Each hint ends with one command that writes the file again with 16 data bytes a record, type 04
// addresses and no start address, so it serves whichever of these faults a file has.
// tests/cli/intel_hex_readers_test.py runs every command given here on what objcopy and srec_cat write.
constexpr const char* rewriteCommand =
    "srec_cat in.hex -Intel -o out.hex -Intel -Output_Block_Size=16 -address-length=4 -disable=exec-start-address";
// This text and the two below stop after a colon and a space because hint() appends rewriteCommand
// directly.
constexpr const char* startAddressHint =
    "type 03 and 05 records (start segment address, start linear address) carry the entry point that objcopy "
    "copies from an ELF file; the unit does not use it. Leave it out with "
    "objcopy -O ihex --set-start 0 firmware.elf firmware.hex, or write the file again: ";
constexpr const char* recordLengthHint =
    "records of more than 16 data bytes (srec_cat writes 32 unless told otherwise) do not fit two to a request; "
    "write the file again with 16 a record: ";
constexpr const char* segmentAddressHint =
    "type 02 records (extended segment address) are 20-bit addressing, which objcopy writes for an image below "
    "1 MiB and srec_cat with -address-length=3; the unit takes type 04 (extended linear address) only. "
    "Write the file again: ";

// Two digits at least, so 10 gives "0x0A"; the mask keeps the value to one byte, and the text with
// its terminator then takes 5 of the 8 characters.
std::string hexByte (unsigned value)
{
    char text[8];
    std::snprintf (text, sizeof (text), "0x%02X", value & 0xFFu);
    return text;
}

std::string hexRange (std::uint32_t first, std::uint32_t last)
{
    return first == last ? intelhex::addressText (first)
                         : intelhex::addressText (first) + ".." + intelhex::addressText (last);
}

// An empty line counts as blank too. This is asked only after the end-of-file record; before it, a
// line of spaces is refused for not starting with ':'.
bool isBlank (std::string_view line)
{
    return line.find_first_not_of (" \t") == std::string_view::npos;
}

// Takes lower case as well: 'f' - 'a' + 'A' is 'F'. The sizes are compared first because
// std::equal gets no end for the second text and would read as far as `line` goes.
bool isEndOfFileRecord (std::string_view line)
{
    constexpr std::string_view endOfFile = ":00000001FF";
    return line.size() == endOfFile.size()
           && std::equal (line.begin(), line.end(), endOfFile.begin(),
                          [] (char a, char b) { return a == b || (a >= 'a' && a - 'a' + 'A' == b); });
}

// Which line wrote each data address, so a second write of an address is found as it is read.
// Each span is what one record wrote to addresses not written before, with those bytes.
class WrittenAddresses final
{
public:
    // One stretch of addresses, both ends included, that a single earlier line wrote; `line` is
    // that earlier line, not the one being checked.
    struct Repeat
    {
        std::uint32_t first = 0;
        std::uint32_t last = 0;
        std::uint32_t line = 0;
        bool sameBytes = true;
    };

    // Records `bytes` at `first` for `line`; returns the addresses that earlier lines wrote already,
    // in address order. Only the new addresses are added.
    std::vector<Repeat> write (std::uint32_t first, const std::uint8_t* bytes, std::size_t count, std::uint32_t line)
    {
        std::vector<Repeat> repeats;
        // Must come before `last` is worked out: with no bytes, count - 1 would wrap. For the rest
        // the sum stays within 32 bits, since applyRecord refuses data that runs past the address
        // space.
        if (count == 0)
            return repeats;
        const std::uint32_t last = first + static_cast<std::uint32_t> (count - 1);

        // upper_bound finds the first span that starts after `first`, but the span before it may
        // still reach that far. With 0x100..0x10F stored and a write at 0x108, the step back finds
        // it. One step is enough, because stored spans do not overlap.
        auto it = spans.upper_bound (first);
        if (it != spans.begin() && std::prev (it)->second.last >= first)
            --it;
        for (; it != spans.end() && it->first <= last; ++it)
        {
            const Span& span = it->second;
            // The part both have in common: a write of 0x108..0x117 against a span of 0x100..0x10F
            // gives 0x108..0x10F.
            Repeat repeat { std::max (first, it->first), std::min (last, span.last), span.line, true };
            // The end is tested after the comparison, not in the loop head: when the last address
            // is 0xFFFFFFFF, `++address` wraps to 0 and a test for "not past the last" would hold
            // for ever.
            for (std::uint32_t address = repeat.first;; ++address)
            {
                // Each index counts from the start of its own block, so at address 0x108 of that
                // example bytes[0] is compared with span.bytes[8].
                if (bytes[address - first] != span.bytes[address - it->first])
                    repeat.sameBytes = false;
                if (address == repeat.last)
                    break;
            }
            repeats.push_back (repeat);
        }

        // Adds the gaps between the repeats, which works because they come in address order and do
        // not overlap. In the same example `from` moves on to 0x110, and 0x110..0x117 is added
        // from bytes + 8. It has 64 bits so that the address after 0xFFFFFFFF is 0x100000000 and
        // not 0, which would add the data again.
        std::uint64_t from = first;
        for (const Repeat& repeat : repeats)
        {
            if (from < repeat.first)
                add (static_cast<std::uint32_t> (from), repeat.first, bytes + (from - first), line);
            from = std::uint64_t { repeat.last } + 1;
        }
        if (from <= last)
            add (static_cast<std::uint32_t> (from), std::uint64_t { last } + 1, bytes + (from - first), line);
        return repeats;
    }

    std::uint64_t byteCount() const noexcept { return bytesWritten; }

    // The written addresses in address order, touching spans made one.
    std::vector<AddressRange> ranges() const
    {
        std::vector<AddressRange> merged;
        for (const auto& [first, span] : spans)
        {
            // The map is sorted and its spans are disjoint, so comparing with the last range
            // suffices: 0x100..0x10F followed by 0x110..0x11F becomes 0x100..0x11F.
            if (! merged.empty() && std::uint64_t { merged.back().last } + 1 == first)
                merged.back().last = span.last;
            else
                merged.push_back ({ first, span.last });
        }
        return merged;
    }

private:
    // The first address is the map's key; `last` is inclusive.
    struct Span
    {
        std::uint32_t last = 0;
        std::uint32_t line = 0;
        // Long enough because decodeRecord refuses longer records before their data get here;
        // add() copies without a check of its own.
        std::uint8_t bytes[ImageCheck::maxDataBytes] = {};
    };

    // [first, end)
    void add (std::uint32_t first, std::uint64_t end, const std::uint8_t* bytes, std::uint32_t line)
    {
        Span span;
        // `end` may be 0x100000000, which is why it has 64 bits; one less fits 32 again.
        span.last = static_cast<std::uint32_t> (end - 1);
        span.line = line;
        std::copy (bytes, bytes + (end - first), span.bytes);
        // The hint saves a search when addresses rise through the file, and costs only time when
        // they do not. An existing key would leave the map unchanged while the byte count still
        // rose, so callers must pass new addresses only.
        spans.emplace_hint (spans.end(), first, span);
        bytesWritten += end - first;
    }

    std::map<std::uint32_t, Span> spans;
    std::uint64_t bytesWritten = 0;
};

// Holds the state of one image and never resets it, so every image needs a Checker of its own.
class Checker final
{
public:
    ImageSummary run (std::string_view text)
    {
        // Returns at once, so that an empty file gives this one fault and not a lack of an
        // end-of-file record as well.
        if (text.empty())
        {
            fault (0, ImageFaultKind::emptyFile, "the file is empty");
            return summary;
        }
        // Exactly 16 MiB still passes. Tested before any line is read, which bounds the work and
        // the memory the spans can take.
        if (text.size() > ImageCheck::maxFileSize)
        {
            fault (0, ImageFaultKind::tooLarge,
                   "the file is larger than 16 MiB (" + std::to_string (text.size()) + " bytes)");
            return summary;
        }

        // Lines end at LF, and one CR before it is dropped. Any other CR stays in the line and
        // makes it a fault. A final LF starts no further line, and a last line without LF is still
        // checked.
        std::size_t start = 0;
        while (start < text.size())
        {
            const std::size_t end = text.find ('\n', start);
            std::string_view line =
                text.substr (start, end == std::string_view::npos ? std::string_view::npos : end - start);
            if (! line.empty() && line.back() == '\r')
                line.remove_suffix (1);
            // Counted up before use, so lines are numbered from 1 and 0 stays free for the file as
            // a whole.
            checkLine (++summary.lines, line);
            if (end == std::string_view::npos)
                break;
            start = end + 1;
        }

        // Given on the last line read. An end-of-file record that was refused, for a wrong
        // checksum say, is not counted, so such a file gets this fault too.
        if (summary.endOfFileRecords == 0)
            fault (summary.lines, ImageFaultKind::noEndOfFile, "no end-of-file record: the image ends without one");
        summary.dataBytes = written.byteCount();
        summary.ranges = written.ranges();
        // A unit sent such an image is erased and left without firmware. Said only when nothing else is
        // wrong: a line refused for another fault may have been meant as data.
        if (summary.dataBytes == 0 && summary.faultCount == 0)
            fault (0, ImageFaultKind::noData, "holds no data: programming it would only erase the unit");
        return summary;
    }

private:
    // The count goes on rising once the list is full, because isSound() and the number of faults
    // left out both depend on it.
    void fault (std::uint32_t line, ImageFaultKind kind, std::string message)
    {
        ++summary.faultCount;
        if (summary.faults.size() < ImageCheck::maxFaultsKept)
            summary.faults.push_back ({ line, kind, std::move (message) });
    }

    // Compared by kind, so a file with a thousand long records gets the explanation once.
    void hint (ImageHintKind kind, const char* explanation)
    {
        const bool given = std::any_of (summary.hints.begin(), summary.hints.end(),
                                        [kind] (const ImageHint& h) { return h.kind == kind; });
        if (! given)
            summary.hints.push_back ({ kind, std::string (explanation) + rewriteCommand });
    }

    void checkLine (std::uint32_t number, std::string_view line)
    {
        // Comes first so that it holds after the end-of-file record too. HexRecordReader ends a
        // line at a zero byte, so it would split this line differently from the check.
        if (line.find ('\0') != std::string_view::npos)
            return fault (number, ImageFaultKind::nulByte, "holds a NUL byte");
        if (line.empty())
        {
            // Blank lines may only trail the image: the engine ends a run at the first line that is no record.
            if (summary.endOfFileRecords == 0)
                fault (number, ImageFaultKind::emptyLine, "an empty line before the end-of-file record");
            return;
        }
        // No line is decoded from here on, so endOfFileRecords never goes above 1.
        if (summary.endOfFileRecords > 0)
            return checkAfterEnd (number, line);
        if (line.front() != ':')
            return fault (number, ImageFaultKind::notARecord, "not a record: it does not start with ':'");

        std::vector<std::uint8_t> bytes;
        if (decodeRecord (number, line, bytes) && applyRecord (number, line, bytes))
        {
            // Counts accepted records of all types, address and end-of-file records included. Two
            // share a request, rounded up: 3 records need (3 + 1) / 2 = 2 requests.
            ++records;
            summary.programRequests = (records + 1) / 2;
        }
    }

    // The record's bytes, whole and with a good checksum; false once a fault is given.
    bool decodeRecord (std::uint32_t number, std::string_view line, std::vector<std::uint8_t>& bytes)
    {
        if (! decode (number, line.substr (1), bytes))
            return false;
        // Has to precede the reads below, which take the count from the first byte and the
        // checksum from the last.
        if (bytes.size() < recordOverhead)
            return refuse (number, ImageFaultKind::tooShort,
                           "record too short: " + std::to_string (bytes.size()) + " bytes, at least 5 needed");

        // For ":00000001FF" the count is 0 and the record has 5 bytes, 0 + 5, so it passes.
        const std::size_t count = bytes[0];
        if (bytes.size() != count + recordOverhead)
            return refuse (number, ImageFaultKind::byteCount,
                           "the byte count says " + std::to_string (count) + " data bytes, the record holds "
                               + std::to_string (bytes.size() - recordOverhead));

        // Taken over everything but the last byte, which is the checksum itself: 00 00 00 01 needs
        // FF.
        const unsigned expected = intelhex::checksum (bytes.data(), bytes.size() - 1);
        if (bytes.back() != expected)
            return refuse (number, ImageFaultKind::checksum,
                           "checksum is " + hexByte (bytes.back()) + ", the record's bytes need " + hexByte (expected));

        // Tested after the checksum, so a damaged record is reported as damaged and does not bring
        // up the hint about long records.
        if (count > ImageCheck::maxDataBytes)
        {
            hint (ImageHintKind::recordLength, recordLengthHint);
            return refuse (number, ImageFaultKind::recordLength,
                           std::to_string (count) + " data bytes, at most 16 a record");
        }
        return true;
    }

    // What a decoded record does to the image; false once a fault is given.
    bool applyRecord (std::uint32_t number, std::string_view line, const std::vector<std::uint8_t>& bytes)
    {
        const std::uint8_t type = bytes[intelhex::typeIndex];
        const std::size_t count = bytes[0];
        // High byte first: 0x12 and 0x34 give 0x1234.
        const std::uint32_t offset = (static_cast<std::uint32_t> (bytes[1]) << 8) | bytes[2];
        const std::uint8_t* data = bytes.data() + intelhex::dataIndex;
        const auto kind = static_cast<RecordType> (type);
        switch (kind)
        {
            case RecordType::data:
                // Summed in 64 bits, as 32 would wrap. With the upper address 0xFFFF0000 and
                // offset 0xFFF8, 16 bytes reach 0x100000008 and are refused, while 8 bytes end at
                // exactly 0x100000000 and pass.
                if (std::uint64_t { upperAddress } + offset + count > 0x100000000ull)
                    return refuse (number, ImageFaultKind::addressSpace,
                                   "the data runs past the end of the 32-bit address space");
                ++summary.dataRecords;
                // An overlap is a fault but no refusal: the record still counts as a data record
                // and towards the requests.
                checkWrite (number, upperAddress + offset, data, count);
                return true;
            case RecordType::endOfFile:
                if (count != 0)
                    return refuse (number, ImageFaultKind::endOfFileData, "the end-of-file record carries data");
                ++summary.endOfFileRecords;
                endOfFileLine = number;
                return true;
            case RecordType::extendedLinearAddress:
                if (count != 2)
                    return refuse (number, ImageFaultKind::addressRecordLength,
                                   "an extended linear address record holds 2 data bytes, this one "
                                       + std::to_string (count));
                // `line` still has its ':', so the count is at characters 1 and 2 and the address
                // field at 3 to 6.
                if (offset != 0)
                    return refuse (number, ImageFaultKind::addressField,
                                   "the address field of an extended linear address record must be 0000, this one is "
                                       + std::string (line.substr (3, 4)));
                ++summary.extendedAddressRecords;
                // Data bytes 0x08 and 0x00 give 0x08000000, which holds for all data that follow
                // until the next accepted record of this type.
                upperAddress = ((static_cast<std::uint32_t> (data[0]) << 8) | data[1]) << 16;
                return true;
            default:
                if (kind == RecordType::startSegmentAddress || kind == RecordType::startLinearAddress)
                    hint (ImageHintKind::startAddress, startAddressHint);
                else if (kind == RecordType::extendedSegmentAddress)
                    hint (ImageHintKind::segmentAddress, segmentAddressHint);
                return refuse (number, ImageFaultKind::recordType,
                               "record type " + hexByte (type) + " is not supported (00, 01 and 04 only)");
        }
    }

    // Returns false so that a check can report and leave in one statement; the false also keeps
    // the record out of the request count.
    bool refuse (std::uint32_t number, ImageFaultKind kind, std::string message)
    {
        fault (number, kind, std::move (message));
        return false;
    }

    // After the end-of-file record only what old tools append may follow: blank lines and one Ctrl-Z.
    void checkAfterEnd (std::uint32_t number, std::string_view line)
    {
        if (isBlank (line))
            return;
        // The mark must stand alone on its line, and a second one falls through to the fault
        // below.
        if (line.size() == 1 && line.front() == endOfTextMark && ! endOfTextSeen)
        {
            endOfTextSeen = true;
            return;
        }
        // Decides only the wording; the fault kind is the same either way.
        if (isEndOfFileRecord (line))
            return fault (number, ImageFaultKind::afterEndOfFile,
                          "a second end-of-file record, the first is on line " + std::to_string (endOfFileLine));
        fault (number, ImageFaultKind::afterEndOfFile,
               "comes after the end-of-file record, which must be the last record");
    }

    // The same address written twice is refused even with the same bytes: other Intel HEX readers
    // refuse it too, and it means the file was put together wrongly.
    void checkWrite (std::uint32_t number, std::uint32_t first, const std::uint8_t* bytes, std::size_t count)
    {
        const auto repeats = written.write (first, bytes, count, number);
        if (repeats.empty())
            return;
        std::string message = "writes " + hexRange (repeats[0].first, repeats[0].last)
                              + " again, already written by line " + std::to_string (repeats[0].line);
        bool sameBytes = repeats[0].sameBytes;
        for (std::size_t i = 1; i < repeats.size(); ++i)
        {
            message += ", and " + hexRange (repeats[i].first, repeats[i].last) + " by line "
                       + std::to_string (repeats[i].line);
            sameBytes = sameBytes && repeats[i].sameBytes;
        }
        fault (number, ImageFaultKind::overlap, message + (sameBytes ? " (the same bytes)" : " (other bytes)"));
    }

    // Looks at all digits before converting any, so `bytes` stays empty when the line is refused.
    bool decode (std::uint32_t number, std::string_view digits, std::vector<std::uint8_t>& bytes)
    {
        for (std::size_t i = 0; i < digits.size(); ++i)
        {
            if (intelhex::hexDigitValue (static_cast<unsigned char> (digits[i])) < 0)
            {
                const auto shown = static_cast<unsigned char> (digits[i]);
                // Characters outside printable ASCII are shown by value, which keeps control
                // characters out of the message.
                const std::string what =
                    shown >= 0x20 && shown < 0x7F ? "'" + std::string (1, digits[i]) + "'" : "byte " + hexByte (shown);
                // The ':' is column 1 and was cut off before, so digits[0] is column 2.
                fault (number, ImageFaultKind::notARecord,
                       "not a record: " + what + " at column " + std::to_string (i + 2) + " is no hex digit");
                return false;
            }
        }
        // An even number also keeps digits[i + 1] within the text in the loop below.
        if (digits.size() % 2 != 0)
        {
            fault (number, ImageFaultKind::notARecord, "not a record: an odd number of hex digits");
            return false;
        }
        bytes.reserve (digits.size() / 2);
        for (std::size_t i = 0; i < digits.size(); i += 2)
            bytes.push_back (static_cast<std::uint8_t> (intelhex::hexByteValue (
                static_cast<unsigned char> (digits[i]), static_cast<unsigned char> (digits[i + 1]))));
        return true;
    }

    ImageSummary summary;
    WrittenAddresses written;
    // Zero until a type 04 record sets it, so data before the first one lie at their bare 16-bit
    // offsets.
    std::uint32_t upperAddress = 0;
    std::uint32_t records = 0;
    std::uint32_t endOfFileLine = 0;
    bool endOfTextSeen = false;
};
} // namespace

// Without a default label, compilers that warn of unhandled enumerators can point out a kind added
// without a word. The return after the switch covers values outside the enumeration.
const char* toWord (ImageFaultKind kind) noexcept
{
    switch (kind)
    {
        case ImageFaultKind::emptyFile: return "empty-file";
        case ImageFaultKind::tooLarge: return "too-large";
        case ImageFaultKind::nulByte: return "nul-byte";
        case ImageFaultKind::emptyLine: return "empty-line";
        case ImageFaultKind::notARecord: return "not-a-record";
        case ImageFaultKind::tooShort: return "too-short";
        case ImageFaultKind::byteCount: return "byte-count";
        case ImageFaultKind::checksum: return "checksum";
        case ImageFaultKind::recordLength: return "record-length";
        case ImageFaultKind::recordType: return "record-type";
        case ImageFaultKind::endOfFileData: return "end-of-file-data";
        case ImageFaultKind::addressRecordLength: return "address-record-length";
        case ImageFaultKind::addressField: return "address-field";
        case ImageFaultKind::addressSpace: return "address-space";
        case ImageFaultKind::overlap: return "overlap";
        case ImageFaultKind::afterEndOfFile: return "after-end-of-file";
        case ImageFaultKind::noEndOfFile: return "no-end-of-file";
        case ImageFaultKind::noData: return "no-data";
    }
    return "unknown";
}

const char* toWord (ImageHintKind kind) noexcept
{
    switch (kind)
    {
        case ImageHintKind::startAddress: return "start-address";
        case ImageHintKind::recordLength: return "record-length";
        case ImageHintKind::segmentAddress: return "segment-address";
    }
    return "unknown";
}

// A null `text` is read as empty whatever `size` says, and so gives the empty-file fault. The
// summary holds its own strings, so the text need not outlive the call.
ImageSummary ImageCheck::check (const char* text, std::size_t size)
{
    return Checker().run (std::string_view (text == nullptr ? "" : text, text == nullptr ? 0 : size));
}

std::vector<std::string> ImageCheck::report (const std::string& name, const ImageSummary& summary)
{
    std::vector<std::string> lines;
    if (summary.isSound())
        return lines;
    for (const ImageFault& fault : summary.faults)
        lines.push_back (name + (fault.line > 0 ? ":" + std::to_string (fault.line) : std::string()) + ": "
                         + fault.message);
    // With 25 faults 20 are kept, and this line says "5 more faults".
    if (summary.faultCount > summary.faults.size())
        lines.push_back (name + ": " + std::to_string (summary.faultCount - summary.faults.size()) + " more faults");
    // Before the verdict, so the verdict stays the last line.
    for (const ImageHint& hint : summary.hints)
        lines.push_back ("hint: " + hint.text);
    lines.push_back (name + ": not a valid image (" + std::to_string (summary.faultCount)
                     + (summary.faultCount == 1 ? " fault)" : " faults)"));
    return lines;
}
