/*
 * Turns a seed into a repeatable stream of values. Each narrower draw uses up one whole 64-bit
 * step, so the order of calls decides what a caller gets.
 */
#include "DeterministicRandom.h"

DeterministicRandom::DeterministicRandom (std::uint64_t seed) noexcept
    : state (seed)
{}

std::uint64_t DeterministicRandom::next() noexcept
{
    state += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

std::uint32_t DeterministicRandom::below (std::uint32_t bound) noexcept
{
    // Multiply-shift instead of modulo: integer-only, so still identical everywhere.
    const auto high = next() >> 32;
    // The top half of the product stays below bound: high 0x80000000 with bound 10 gives 5.
    return static_cast<std::uint32_t> ((high * bound) >> 32);
}

std::uint8_t DeterministicRandom::nextByte() noexcept
{
    return static_cast<std::uint8_t> (next() >> 56);
}
