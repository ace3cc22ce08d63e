#pragma once

#include "UnitTypes.h"

#include <cstddef>
#include <cstdint>

// The unit's own side of the link framing. It is written apart from the host's codec on purpose:
// a mistake made on one side must show up as a failure on the other, not cancel out.
namespace simunit::framing
{

constexpr std::uint8_t startOfFrame = 0x01;
constexpr std::uint8_t endOfFrame = 0x04;
constexpr std::uint8_t escape = 0x10;

// CRC-16/XMODEM, computed bit by bit (the host uses a nibble table; both must agree).
std::uint16_t crc16 (const std::uint8_t* bytes, std::size_t length);

enum class RequestStatus
{
    accepted,
    badCrc,
    malformed
};

struct DecodedRequest
{
    RequestStatus status = RequestStatus::malformed;
    Bytes payload;
};

// Decodes the bytes of one output report after its report number. The unit is strict: the report
// must start with SOH, escape exactly the bytes that need it, end the frame with EOT and carry
// nothing but zero padding after it; the frame must hold at least one payload byte.
DecodedRequest decodeRequest (const std::uint8_t* bytes, std::size_t length);

// SOH, payload and CRC (low byte first) with 01/04/10 escaped, EOT.
Bytes encodeFrame (const Bytes& payload);

// The same with a CRC of the caller's choice, so a fault can send a frame that fails its check.
Bytes encodeFrameWithCrc (const Bytes& payload, std::uint16_t crc);

} // namespace simunit::framing
