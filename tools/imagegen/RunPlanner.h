#pragma once

#include "DeterministicRandom.h"
#include "SampleImageShape.h"

#include <cstdint>
#include <vector>

// One stretch of contiguous data: its first 32-bit address and the lengths of its records in order.
struct DataRun final
{
    std::uint32_t start = 0;
    std::vector<std::uint8_t> recordLengths;

    std::uint32_t length() const noexcept;
};

// Decides where the data of a sample image lies and in which order the runs appear in the file.
// The boot-flash words come first; the program runs sit in program flash from 0x1D008180 on with
// gaps between them, one of them straddling the 64 KiB boundary at 0x1D010000, and are then
// shuffled because the maker's files are not in address order either.
class RunPlanner final
{
public:
    explicit RunPlanner (const SampleImageShape& shapeToPlan) noexcept;

    // Runs in file order; empty if the shape cannot be laid out in the address space.
    std::vector<DataRun> plan (DeterministicRandom& random) const;

private:
    std::vector<std::size_t> sixteenByteCounts (DeterministicRandom& random) const;
    std::vector<std::uint8_t> closingRecords (DeterministicRandom& random) const;

    SampleImageShape shape;
};
