#pragma once

#include <cstddef>
#include <cstdint>

// What one sample image must look like: how many records of each kind, and how many runs of data
// (each opened by a pair of extended linear address records). The numbers match the maker's images
// so the sample texts have their exact sizes and line counts.
struct SampleImageShape final
{
    const char* fileName;
    std::uint64_t seed;
    std::size_t sixteenByteRecords;
    std::size_t twelveByteRecords;
    std::size_t eightByteRecords;
    std::size_t fourByteRecords; // including the four boot-flash words that open the image
    std::size_t runs;

    static SampleImageShape mainImage() noexcept;
    static SampleImageShape frontImage() noexcept;
};
