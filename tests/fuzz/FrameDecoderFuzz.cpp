// Feeds one frame decoder the input cut into chunks, the way the receive path hands it what each
// read returned, and clears every decoded frame as that path does.
//
// Input: a sequence of (selector, bytes). Selector FF is a failed read (count 65535, no bytes),
// FE and FD are counts 100 and 99, FC is an empty read, FB takes a little-endian count from the
// next two bytes; any other value v gives v % 99 + 1 bytes. Counts of 100 or more reach the decoder
// as they are, with fewer bytes behind them when the input runs out; smaller counts are cut to the
// bytes left, and each chunk sits in a buffer of exactly its size so any over-read is reported.
#include "FuzzCheck.h"

#include "engine/core/FrameCodec.h"
#include "tools/simunit/DeviceFraming.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

constexpr std::uint16_t firstIgnoredCount = 100;

std::uint16_t nextCount (const std::uint8_t* data, std::size_t size, std::size_t& pos)
{
    const std::uint8_t selector = data[pos++];
    switch (selector)
    {
        case 0xFF: return 65535;
        case 0xFE: return 100;
        case 0xFD: return 99;
        case 0xFC: return 0;
        case 0xFB:
            if (size - pos < 2)
                return 0;
            pos += 2;
            return static_cast<std::uint16_t> (data[pos - 2] | (data[pos - 1] << 8));
        default: return static_cast<std::uint16_t> (selector % 99 + 1);
    }
}

struct DecoderState
{
    std::vector<std::uint8_t> buffer;
    std::uint16_t length;
    bool valid;
    bool escapePending;

    bool operator== (const DecoderState& other) const
    {
        return buffer == other.buffer && length == other.length && valid == other.valid
               && escapePending == other.escapePending;
    }
};

DecoderState stateOf (const bootlink::FrameDecoder& decoder)
{
    return { std::vector<std::uint8_t> (decoder.rxBuffer.begin(), decoder.rxBuffer.end()), decoder.rxLen,
             decoder.rxFrameValid, decoder.escapePending };
}

void checkDecodedFrame (const bootlink::FrameDecoder& decoder)
{
    FUZZ_CHECK (decoder.rxLen > 2);
    FUZZ_CHECK (decoder.payloadLength() == decoder.rxLen - 2);
    const std::size_t payloadLength = decoder.rxLen - 2u;
    const std::uint16_t stored =
        static_cast<std::uint16_t> (decoder.rxBuffer[payloadLength] | (decoder.rxBuffer[payloadLength + 1] << 8));
    // The unit's own bitwise CRC, written apart from the host's table-driven one.
    FUZZ_CHECK (simunit::framing::crc16 (decoder.rxBuffer.data(), payloadLength) == stored);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    bootlink::FrameDecoder decoder;

    std::size_t pos = 0;
    while (pos < size)
    {
        std::uint16_t count = nextCount (data, size, pos);
        const std::size_t left = size - pos;
        const bool ignored = count == 0 || count >= firstIgnoredCount;
        if (! ignored)
            count = static_cast<std::uint16_t> (std::min<std::size_t> (count, left));
        // A failed read delivers nothing; an oversized report still used up its bytes.
        const std::size_t available = count == 65535 ? 0 : std::min<std::size_t> (count, left);
        const std::vector<std::uint8_t> chunk (data + pos, data + pos + available);
        pos += available;

        const DecoderState before = stateOf (decoder);
        // A chunk that is exactly one well-formed frame, read with no escape pending, must decode
        // to that frame's payload whatever came before it.
        const simunit::framing::DecodedRequest whole = simunit::framing::decodeRequest (chunk.data(), chunk.size());
        const bool wholeFrame =
            ! ignored && ! before.escapePending && whole.status == simunit::framing::RequestStatus::accepted;

        decoder.decodeChunk (chunk.empty() ? nullptr : chunk.data(), count);

        FUZZ_CHECK (decoder.rxLen <= bootlink::maxRxBody);
        if (ignored)
            FUZZ_CHECK (stateOf (decoder) == before);
        if (wholeFrame)
        {
            FUZZ_CHECK (decoder.rxFrameValid);
            FUZZ_CHECK (decoder.payloadLength() == whole.payload.size());
            FUZZ_CHECK (std::memcmp (decoder.payload(), whole.payload.data(), whole.payload.size()) == 0);
        }
        if (decoder.rxFrameValid)
        {
            checkDecodedFrame (decoder);
            decoder.rxFrameValid = false;
        }
    }
    return 0;
}
