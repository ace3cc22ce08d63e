#pragma once

#include "engine/core/IntelHex.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Builds an Intel HEX text the way the maker's images are written: lower-case digits, CR LF after
// every line including the last.
class IntelHexWriter final
{
public:
    void extendedLinearAddress (std::uint16_t upperAddress);
    void data (std::uint16_t offset, const std::uint8_t* bytes, std::size_t count);
    void endOfFile();

    const std::string& text() const noexcept { return out; }

private:
    void record (intelhex::RecordType type, std::uint16_t offset, const std::uint8_t* bytes, std::size_t count);
    void appendByte (std::uint8_t value);

    std::string out;
};
