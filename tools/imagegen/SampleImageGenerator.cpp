/*
 * Turns a shape into a complete Intel HEX text. One random generator, seeded from the shape, first
 * drives the run planner and then supplies the data bytes, so the order of draws fixes the output.
 */
#include "SampleImageGenerator.h"

#include "DeterministicRandom.h"
#include "IntelHexWriter.h"
#include "RunPlanner.h"

#include <cstdint>

namespace
{
std::uint16_t upperHalf (std::uint32_t address) noexcept
{
    return static_cast<std::uint16_t> (address >> 16);
}
std::uint16_t lowerHalf (std::uint32_t address) noexcept
{
    return static_cast<std::uint16_t> (address & 0xffff);
}
}

SampleImageGenerator::SampleImageGenerator (const SampleImageShape& shapeToBuild) noexcept
    : shape (shapeToBuild)
{}

std::string SampleImageGenerator::generate() const
{
    DeterministicRandom random (shape.seed);
    const auto runs = RunPlanner (shape).plan (random);

    if (runs.empty())
        return {};

    IntelHexWriter writer;

    for (const auto& run : runs)
    {
        auto address = run.start;
        auto upper = upperHalf (address);

        // The maker's tool clears the upper address before setting it, at the head of every run.
        writer.extendedLinearAddress (0);
        writer.extendedLinearAddress (upper);

        for (auto recordLength : run.recordLengths)
        {
            // Data records carry only the low 16 address bits. Once a record ends at 0x1d00ffff,
            // address is 0x1d010000 and the new half 0x1d01 must be announced before more data.
            if (upperHalf (address) != upper)
            {
                upper = upperHalf (address);
                writer.extendedLinearAddress (upper);
            }

            // Holds the longest record the planner hands out, which is 16 bytes.
            std::uint8_t bytes[16] = {};

            for (std::size_t i = 0; i < recordLength; ++i)
                bytes[i] = random.nextByte();

            writer.data (lowerHalf (address), bytes, recordLength);
            address += recordLength;
        }
    }

    writer.endOfFile();
    return writer.text();
}
