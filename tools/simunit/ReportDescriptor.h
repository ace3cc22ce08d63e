#pragma once

#include "UnitTypes.h"

#include <cstddef>

namespace simunit
{

// The unit's HID report descriptor as its USB interface presents it: vendor-defined, without
// report IDs, one input report and one output report of the given lengths in bytes (each 1..65535).
// The emulated hidraw node and the unit on an emulated USB bus both present it.
Bytes reportDescriptor (std::size_t inputLength, std::size_t outputLength);

} // namespace simunit
