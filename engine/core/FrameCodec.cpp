#include "engine/core/FrameCodec.h"

#include <limits>

namespace bootlink
{
namespace
{

// T[k] is the CRC of the nibble k, so the CRC advances four bits per lookup.
constexpr std::array<std::uint16_t, 16> crcNibbleTable {
    0x0000, 0x1021, 0x2042, 0x3063, 0x4084, 0x50A5, 0x60C6, 0x70E7,
    0x8108, 0x9129, 0xA14A, 0xB16B, 0xC18C, 0xD1AD, 0xE1CE, 0xF1EF
};

// Chunks this long or longer are read errors (a negative count seen unsigned) or oversized reports.
constexpr std::uint16_t maxChunk = 100;

bool needsEscape (std::uint8_t byte)
{
    return byte == SOH || byte == EOT || byte == DLE;
}

} // namespace

std::uint16_t crc16 (const std::uint8_t* bytes, std::size_t length)
{
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < length; ++i)
    {
        const std::uint8_t b = bytes[i];
        crc = static_cast<std::uint16_t> ((crc << 4) ^ crcNibbleTable[((crc >> 12) ^ (b >> 4)) & 0xF]);
        crc = static_cast<std::uint16_t> ((crc << 4) ^ crcNibbleTable[((crc >> 12) ^ b) & 0xF]);
    }
    return crc;
}

std::uint16_t encodeReport (const std::uint8_t* payload, std::size_t length, std::uint8_t* report, std::size_t capacity)
{
    const std::uint16_t crc = crc16 (payload, length);
    const std::uint8_t crcBytes[2] = { static_cast<std::uint8_t> (crc & 0xFF), static_cast<std::uint8_t> (crc >> 8) };

    // Size the report before writing so a refused request leaves no partial frame behind.
    std::size_t needed = 3; // report number, SOH, EOT
    for (std::size_t i = 0; i < length; ++i)
        needed += needsEscape (payload[i]) ? 2 : 1;
    for (const std::uint8_t b : crcBytes)
        needed += needsEscape (b) ? 2 : 1;
    if (needed > capacity || needed > std::numeric_limits<std::uint16_t>::max())
        return 0;

    std::size_t pos = 0;
    const auto emitEscaped = [&] (std::uint8_t b) {
        if (needsEscape (b))
            report[pos++] = DLE;
        report[pos++] = b;
    };

    report[pos++] = 0x00;
    report[pos++] = SOH;
    for (std::size_t i = 0; i < length; ++i)
        emitEscaped (payload[i]);
    for (const std::uint8_t b : crcBytes)
        emitEscaped (b);
    report[pos++] = EOT;
    return static_cast<std::uint16_t> (pos);
}

void FrameDecoder::decodeChunk (const std::uint8_t* bytes, std::uint16_t count)
{
    if (count == 0 || count >= maxChunk)
        return;

    for (std::uint16_t i = 0; i < count; ++i)
    {
        // A decoded frame waits for the receive path; whatever follows it in the chunk is dropped.
        if (rxFrameValid)
            return;

        if (rxLen >= maxRxBody)
            rxLen = 0;

        const std::uint8_t byte = bytes[i];
        if (escapePending)
        {
            store (byte);
            escapePending = false;
        }
        else if (byte == SOH)
            rxLen = 0;
        else if (byte == EOT)
            onEndOfFrame();
        else if (byte == DLE)
            escapePending = true;
        else
            store (byte);
    }
}

void FrameDecoder::onEndOfFrame()
{
    // A rejected frame is not discarded: bytes keep accumulating behind it until the next SOH.
    if (rxLen < 2)
        return;
    const std::size_t payloadLen = rxLen - 2u;
    const std::uint16_t received = static_cast<std::uint16_t> (rxBuffer[payloadLen] | (rxBuffer[payloadLen + 1] << 8));
    // A frame with an empty payload carries no command, however good its CRC.
    if (crc16 (rxBuffer.data(), payloadLen) == received && rxLen > 2)
        rxFrameValid = true;
}

void FrameDecoder::store (std::uint8_t byte)
{
    rxBuffer[rxLen] = byte;
    ++rxLen;
}

} // namespace bootlink
