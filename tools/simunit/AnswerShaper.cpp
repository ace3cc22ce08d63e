/*
 * Builds the input reports for one answer, with optional faults. The answer code is replaced
 * before the CRC is computed, so a replaced code still has a matching CRC unless corruption is
 * asked for. The frame then goes out whole or cut in two, with any second frame behind it.
 */
#include "AnswerShaper.h"

#include "DeviceFraming.h"

#include <algorithm>

namespace simunit
{

namespace
{

Bytes padded (Bytes report, std::size_t length)
{
    // Only lengthens; a report already longer than this keeps its size.
    if (report.size() < length)
        report.resize (length, 0);
    return report;
}

Bytes answerFrame (const Bytes& payload, bool corruptCrc)
{
    const std::uint16_t crc = framing::crc16 (payload.data(), payload.size());
    return framing::encodeFrameWithCrc (payload, corruptCrc ? static_cast<std::uint16_t> (crc ^ 0x5A5A) : crc);
}

} // namespace

std::vector<Bytes> shapeAnswer (Bytes payload, const AnswerShape& shape)
{
    if (shape.replacementCode && ! payload.empty())
        payload[0] = *shape.replacementCode;

    const Bytes frame = answerFrame (payload, shape.corruptCrc);
    Bytes trailer;
    if (shape.appendSecondFrame)
        trailer = framing::encodeFrame (shape.secondFramePayload);

    if (! shape.split)
    {
        Bytes report = frame;
        report.insert (report.end(), trailer.begin(), trailer.end());
        return { padded (report, shape.reportLength) };
    }

    std::size_t firstPart = shape.splitAfter == 0 ? frame.size() / 2 : shape.splitAfter;
    // Leaves at least one byte for each report: a 20-byte frame with splitAfter 30 is cut after
    // 19.
    firstPart = std::clamp<std::size_t> (firstPart, 1, frame.size() - 1);

    Bytes first (shape.reportLength > firstPart ? shape.reportLength - firstPart : 0, 0);
    first.insert (first.end(), frame.begin(), frame.begin() + static_cast<std::ptrdiff_t> (firstPart));

    Bytes second (frame.begin() + static_cast<std::ptrdiff_t> (firstPart), frame.end());
    second.insert (second.end(), trailer.begin(), trailer.end());

    return { first, padded (second, shape.reportLength) };
}

} // namespace simunit
