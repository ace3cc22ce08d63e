#pragma once

#include "SampleImageShape.h"

#include <string>

// Produces a stand-in for one of the maker's enciphered images: the same framing, record counts and
// address layout, with pseudo-random data bytes. The same shape always gives the same text.
class SampleImageGenerator final
{
public:
    explicit SampleImageGenerator (const SampleImageShape& shapeToBuild) noexcept;

    // The whole Intel HEX text; empty if the shape cannot be laid out.
    std::string generate() const;

private:
    SampleImageShape shape;
};
