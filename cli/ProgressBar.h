#pragma once

#include <cstdint>
#include <string>

// The one-line picture of how far a run is: "[#####.....]  50% (120/240)".
class ProgressBar final
{
public:
    static std::string render (std::uint32_t current, std::uint32_t total, int width);
};
