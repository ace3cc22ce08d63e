// Feeds the report descriptor parser whatever a device could put in its descriptor: it must read
// nothing outside the bytes, and any length it gives must be one a hidraw write can carry.
#include "FuzzCheck.h"

#include "hid/ReportDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // A buffer of exactly the input's size, so any read past its end is reported.
    const std::unique_ptr<std::uint8_t[]> bytes (new std::uint8_t[size == 0 ? 1 : size]);
    if (size > 0)
        std::memcpy (bytes.get(), data, size);
    const auto length = reportdescriptor::outputReportLength (bytes.get(), size);
    if (length)
        FUZZ_CHECK (*length > 0 && *length <= 16384);
    FUZZ_CHECK (reportdescriptor::outputReportLength (bytes.get(), size) == length);
    return 0;
}
