/*
 * Converts between payloads and framed bytes on the link. A frame is a start byte, the payload,
 * its CRC and an end byte, with an escape ahead of each special byte in between. decodeRequest
 * undoes this strictly and yields a payload or the reason for refusal; encodeFrameWithCrc takes
 * the CRC from its caller, so a mismatching one can be sent.
 */
#include "DeviceFraming.h"

namespace simunit::framing
{

namespace
{

bool needsEscape (std::uint8_t byte)
{
    return byte == startOfFrame || byte == endOfFrame || byte == escape;
}

// The byte follows its escape unchanged, so each special byte adds one byte to the frame.
void appendEscaped (Bytes& frame, std::uint8_t byte)
{
    if (needsEscape (byte))
        frame.push_back (escape);
    frame.push_back (byte);
}

DecodedRequest rejected (RequestStatus status)
{
    DecodedRequest result;
    result.status = status;
    return result;
}

} // namespace

// CRC-16 with polynomial 0x1021 and start value 0, most significant bit first, with no final XOR.
// Empty input gives 0.
std::uint16_t crc16 (const std::uint8_t* bytes, std::size_t length)
{
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < length; ++i)
    {
        crc = static_cast<std::uint16_t> (crc ^ (bytes[i] << 8));
        for (int bit = 0; bit < 8; ++bit)
        {
            // The top bit has to be read before the shift drops it.
            const bool top = (crc & 0x8000) != 0;
            crc = static_cast<std::uint16_t> (crc << 1);
            if (top)
                crc = static_cast<std::uint16_t> (crc ^ 0x1021);
        }
    }
    return crc;
}

DecodedRequest decodeRequest (const std::uint8_t* bytes, std::size_t length)
{
    if (length < 2 || bytes[0] != startOfFrame)
        return rejected (RequestStatus::malformed);

    Bytes body;
    bool escaped = false;
    std::size_t position = 1;
    bool ended = false;
    // The increment runs before ended is tested, so position stops one past the end byte, where
    // the padding check picks up.
    for (; position < length && ! ended; ++position)
    {
        const std::uint8_t byte = bytes[position];
        if (escaped)
        {
            // An escape in front of an ordinary byte means the sender escapes too much.
            if (! needsEscape (byte))
                return rejected (RequestStatus::malformed);
            body.push_back (byte);
            escaped = false;
        }
        else if (byte == escape)
            escaped = true;
        else if (byte == endOfFrame)
            ended = true;
        else if (byte == startOfFrame)
            return rejected (RequestStatus::malformed);
        else
            body.push_back (byte);
    }
    // Also catches a report that stops right after an escape.
    if (! ended)
        return rejected (RequestStatus::malformed);

    // A frame never shares its report with anything but padding.
    for (; position < length; ++position)
        if (bytes[position] != 0)
            return rejected (RequestStatus::malformed);

    // One payload byte and two CRC bytes are the minimum, so the payload has at least its code.
    if (body.size() < 3)
        return rejected (RequestStatus::malformed);

    const std::size_t payloadLength = body.size() - 2;
    // Low byte first: 0x34 followed by 0x12 reads as 0x1234.
    const std::uint16_t received = static_cast<std::uint16_t> (body[payloadLength] | (body[payloadLength + 1] << 8));
    if (crc16 (body.data(), payloadLength) != received)
        return rejected (RequestStatus::badCrc);

    DecodedRequest result;
    result.status = RequestStatus::accepted;
    result.payload.assign (body.begin(), body.begin() + static_cast<std::ptrdiff_t> (payloadLength));
    return result;
}

Bytes encodeFrame (const Bytes& payload)
{
    return encodeFrameWithCrc (payload, crc16 (payload.data(), payload.size()));
}

Bytes encodeFrameWithCrc (const Bytes& payload, std::uint16_t crc)
{
    Bytes frame;
    frame.push_back (startOfFrame);
    for (const std::uint8_t byte : payload)
        appendEscaped (frame, byte);
    // Either CRC byte may equal a special byte, so both are escaped like the payload.
    appendEscaped (frame, static_cast<std::uint8_t> (crc & 0xFF));
    appendEscaped (frame, static_cast<std::uint8_t> (crc >> 8));
    frame.push_back (endOfFrame);
    return frame;
}

} // namespace simunit::framing
