#pragma once

// Byte strings as the tests write, join and print them.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace testsupport
{

using Bytes = std::vector<std::uint8_t>;

inline Bytes concat (std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& part : parts)
        all.insert (all.end(), part.begin(), part.end());
    return all;
}

// "00 01 10": upper-case pairs, so that a failed comparison reads like a wire trace.
inline std::string hexOf (const Bytes& bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    for (const auto byte : bytes)
    {
        if (! text.empty())
            text += ' ';
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

} // namespace testsupport
