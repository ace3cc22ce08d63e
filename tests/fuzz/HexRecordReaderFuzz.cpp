// Loads arbitrary text as an image and reads it record by record with varying room, twice: the
// reader must never write past the room it is given, never report more bytes than that, never
// count more records than the text has lines, and read the same records again after a rewind.
//
// Input: n = first byte % 16, then n room selectors, then the text. Selector FF is 65536 bytes of
// room, FE 4096, FD 255, anything else v is v % 65; with no selectors every call gets 64.
#include "FuzzCheck.h"

#include "engine/core/HexRecordReader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace
{

constexpr std::size_t guardLength = 16;
constexpr std::uint8_t guardByte = 0xA5;

std::size_t roomFor (std::uint8_t selector)
{
    switch (selector)
    {
        case 0xFF: return 65536;
        case 0xFE: return 4096;
        case 0xFD: return 255;
        default: return selector % 65u;
    }
}

struct Rooms
{
    const std::uint8_t* selectors;
    std::size_t count;

    std::size_t forCall (std::size_t call) const { return count == 0 ? 64 : roomFor (selectors[call % count]); }
};

std::vector<std::vector<std::uint8_t>> readAll (HexRecordReader& reader, const Rooms& rooms)
{
    const std::uint32_t lines = reader.getTotalLines();
    std::vector<std::vector<std::uint8_t>> results;
    // Every call consumes a line, so two more calls than lines reach the end whatever the text.
    for (std::size_t call = 0; call < static_cast<std::size_t> (lines) + 2; ++call)
    {
        const std::size_t room = rooms.forCall (call);
        std::vector<std::uint8_t> buffer (room + guardLength, guardByte);
        const std::uint16_t written = reader.nextRecord (buffer.data(), room);

        FUZZ_CHECK (written <= room);
        FUZZ_CHECK (std::all_of (buffer.begin() + static_cast<std::ptrdiff_t> (room), buffer.end(),
                                 [] (std::uint8_t b) { return b == guardByte; }));
        FUZZ_CHECK (reader.getCurrentLine() <= lines);
        results.emplace_back (buffer.begin(), buffer.begin() + written);
    }
    FUZZ_CHECK (reader.nextRecord (nullptr, 0) == 0);
    return results;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;

    const Rooms rooms { data + 1, std::min<std::size_t> (data[0] % 16u, size - 1) };
    const std::uint8_t* text = rooms.selectors + rooms.count;
    const std::size_t textLength = size - 1 - rooms.count;

    HexRecordReader reader;
    FUZZ_CHECK (reader.loadText (text, textLength, "Image loaded"));
    FUZZ_CHECK (reader.rewind());
    const auto first = readAll (reader, rooms);

    FUZZ_CHECK (reader.rewind());
    FUZZ_CHECK (reader.getCurrentLine() == 0);
    FUZZ_CHECK (! reader.hasReadEndOfFile());
    FUZZ_CHECK (readAll (reader, rooms) == first);
    return 0;
}
