// Feeds the image check whatever a file could hold: it must read nothing outside the bytes, give the
// same verdict twice, keep at most its limit of faults, and for a sound image hand the engine only
// records that fit one request two at a time.
#include "FuzzCheck.h"

#include "engine/core/ImageCheck.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // A buffer of exactly the input's size, so any read past its end is reported.
    const std::unique_ptr<char[]> text (new char[size == 0 ? 1 : size]);
    if (size > 0)
        std::memcpy (text.get(), data, size);

    const ImageSummary summary = ImageCheck::check (text.get(), size);
    FUZZ_CHECK (summary.faults.size() <= ImageCheck::maxFaultsKept);
    FUZZ_CHECK (summary.faults.size() <= summary.faultCount);
    FUZZ_CHECK (ImageCheck::check (text.get(), size).faultCount == summary.faultCount);
    if (summary.isSound())
    {
        FUZZ_CHECK (summary.endOfFileRecords == 1);
        FUZZ_CHECK (summary.dataBytes <= std::uint64_t { 16 } * summary.dataRecords);
        const std::uint32_t records = summary.dataRecords + summary.endOfFileRecords + summary.extendedAddressRecords;
        FUZZ_CHECK (summary.programRequests == (records + 1) / 2);
        for (std::size_t i = 1; i < summary.ranges.size(); ++i)
            FUZZ_CHECK (summary.ranges[i - 1].last < summary.ranges[i].first);
    }
    for (const ImageFault& fault : summary.faults)
        FUZZ_CHECK (fault.line <= summary.lines && ! fault.message.empty());
    return 0;
}
