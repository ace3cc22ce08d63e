#pragma once

#include "UnitTypes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace simunit
{

// How one answer is laid out in input reports, faults included.
struct AnswerShape
{
    std::size_t reportLength = 64;  // every input report has this many bytes
    bool corruptCrc = false;        // send a CRC that does not match the payload
    bool split = false;             // spread the frame over two reports
    std::size_t splitAfter = 0;     // frame bytes in the first report; 0 = half the frame
    bool appendSecondFrame = false; // a further valid frame behind the answer, same report
    Bytes secondFramePayload;
    std::optional<std::uint8_t> replacementCode; // answer with this code instead of the normal one
};

// The input reports that carry `payload`, in the order they are to be read. A split frame keeps
// the fixed report length by starting the first report with zero bytes, so that the first part of
// the frame fills it to its end; zero bytes ahead of SOH are discarded by the host's decoder.
std::vector<Bytes> shapeAnswer (Bytes payload, const AnswerShape& shape);

} // namespace simunit
