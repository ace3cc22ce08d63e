#pragma once

// The link's framing as the tests write it, apart from the engine's codec and from the simulated
// unit's framing: the CRC fed one bit at a time (unlike the codec's nibble table and the unit's
// byte loop), the stuffing, a frame reader, and requests and answers written out byte by byte.

#include "support/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace testsupport
{

// CRC-16/XMODEM, most significant bit first.
inline std::uint16_t referenceCrc (const Bytes& bytes)
{
    std::uint16_t crc = 0;
    for (const auto byte : bytes)
    {
        for (int bit = 7; bit >= 0; --bit)
        {
            const bool in = ((byte >> bit) & 1) != 0;
            const bool top = (crc & 0x8000) != 0;
            crc = static_cast<std::uint16_t> (crc << 1);
            if (in != top)
                crc = static_cast<std::uint16_t> (crc ^ 0x1021);
        }
    }
    return crc;
}

// The payload followed by its CRC, low byte first.
inline Bytes bodyOf (const Bytes& payload)
{
    Bytes body = payload;
    const auto crc = referenceCrc (payload);
    body.push_back (static_cast<std::uint8_t> (crc & 0xFF));
    body.push_back (static_cast<std::uint8_t> (crc >> 8));
    return body;
}

// SOH, the body with a DLE before each of SOH, EOT and DLE, then EOT.
inline Bytes stuffed (const Bytes& body)
{
    Bytes frame { 0x01 };
    for (const auto byte : body)
    {
        if (byte == 0x01 || byte == 0x04 || byte == 0x10)
            frame.push_back (0x10);
        frame.push_back (byte);
    }
    frame.push_back (0x04);
    return frame;
}

// A frame as it crosses the link (no report number): what the unit sends back.
inline Bytes frameOf (const Bytes& payload)
{
    return stuffed (bodyOf (payload));
}

// What the tool writes for a request: report number 0, then the frame.
inline Bytes reportOf (const Bytes& payload)
{
    return concat ({ { 0x00 }, frameOf (payload) });
}

// The first frame in `bytes` from `from` on: its payload, whether its CRC matches, and where it ended.
struct SeenFrame
{
    Bytes payload;
    bool crcMatches = false;
    std::size_t end = 0;
};

inline std::optional<SeenFrame> firstFrame (const Bytes& bytes, std::size_t from = 0)
{
    std::size_t i = from;
    while (i < bytes.size() && bytes[i] != 0x01)
        ++i;
    if (i == bytes.size())
        return std::nullopt;
    Bytes body;
    for (++i; i < bytes.size(); ++i)
    {
        if (bytes[i] == 0x10 && i + 1 < bytes.size())
        {
            body.push_back (bytes[++i]);
        }
        else if (bytes[i] == 0x04)
        {
            if (body.size() < 2)
                return std::nullopt;
            SeenFrame frame;
            frame.payload.assign (body.begin(), body.end() - 2);
            frame.crcMatches = referenceCrc (frame.payload) == (body[body.size() - 2] | (body.back() << 8));
            frame.end = i + 1;
            return frame;
        }
        else
        {
            body.push_back (bytes[i]);
        }
    }
    return std::nullopt;
}

// Requests and answers written out by hand, byte for byte as the link carries them.
inline const Bytes versionRequestReport { 0x00, 0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04 };
inline const Bytes eraseRequestReport { 0x00, 0x01, 0x02, 0x42, 0x20, 0x04 };
inline const Bytes endOfFileProgramReport { 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x10, 0x01, 0xFF, 0x21, 0xE3, 0x04 };
// The answer 01 01 05 (version 1.5) as a frame.
inline const Bytes versionAnswerFrame { 0x01, 0x10, 0x01, 0x10, 0x01, 0x05, 0xA4, 0x54, 0x04 };
// Answer payloads to the erase and to a program request.
inline const Bytes eraseAnswer { 0x02 };
inline const Bytes programAnswer { 0x03 };

} // namespace testsupport
