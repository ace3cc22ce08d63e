#pragma once

#include <cstdint>

// SplitMix64: the same sequence from the same seed on every compiler and machine, which the
// standard distributions do not promise.
class DeterministicRandom final
{
public:
    explicit DeterministicRandom (std::uint64_t seed) noexcept;

    std::uint64_t next() noexcept;

    // A value in [0, bound); bound must not be 0.
    std::uint32_t below (std::uint32_t bound) noexcept;

    std::uint8_t nextByte() noexcept;

private:
    std::uint64_t state;
};
