#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace simunit
{

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// Bytes as they crossed the simulated USB link, with the moment they did.
struct TimedBytes
{
    Bytes bytes;
    TimePoint at;
};

} // namespace simunit
