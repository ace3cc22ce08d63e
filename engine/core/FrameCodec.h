#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Framing of the boot loader link: every request and every answer is one frame,
// SOH, the byte-stuffed body (payload, then its CRC-16 low byte first), EOT.
namespace bootlink
{

constexpr std::uint8_t SOH = 0x01;
constexpr std::uint8_t EOT = 0x04;
constexpr std::uint8_t DLE = 0x10;

// Largest number of unescaped body bytes the decoder holds; a body that reaches it never completes.
constexpr std::size_t maxRxBody = 253;

// Room for one encoded outgoing report; the longest program request needs 90 bytes.
constexpr std::size_t reportCapacity = 256;

// CRC-16 with the XMODEM parameters (poly 0x1021, init 0, unreflected, no final XOR); 0 for no bytes.
std::uint16_t crc16 (const std::uint8_t* bytes, std::size_t length);

// Writes report number 0x00 and the frame of `payload` into `report`. Returns the report length,
// or 0 when the report would not fit `capacity` (nothing is written past `capacity`).
std::uint16_t encodeReport (const std::uint8_t* payload, std::size_t length, std::uint8_t* report,
                            std::size_t capacity);

// Reassembles incoming frames from the chunks read from the port. The caller looks at
// `rxFrameValid` after each chunk, consumes the payload and clears the flag; until then
// further chunks are ignored.
class FrameDecoder final
{
public:
    void decodeChunk (const std::uint8_t* bytes, std::uint16_t count);

    // Valid while `rxFrameValid` is set.
    const std::uint8_t* payload() const { return rxBuffer.data(); }
    std::uint16_t payloadLength() const { return static_cast<std::uint16_t> (rxLen - 2); }

    std::array<std::uint8_t, maxRxBody> rxBuffer {};
    std::uint16_t rxLen = 0;
    bool rxFrameValid = false;
    // A DLE that ends one read escapes the first byte of the next. Each decoder has its own, so an
    // escape left over from one connection never reaches the next.
    bool escapePending = false;

private:
    void onEndOfFrame();
    void store (std::uint8_t byte);
};

} // namespace bootlink
