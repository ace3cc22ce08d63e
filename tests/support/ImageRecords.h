#pragma once

// Intel HEX text read back into records by the tests' own reader, apart from the engine's: a
// record is a line's hex pairs after the ':', as bytes.

#include "support/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport
{

// 0 to 15, or -1 for a character that is no hex digit.
inline int hexDigit (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The bytes of one line, or nothing unless it is ':' followed by whole hex pairs.
inline std::optional<Bytes> recordBytes (const std::string& line)
{
    if (line.empty() || line[0] != ':' || line.size() % 2 != 1)
        return std::nullopt;

    Bytes record;
    for (std::size_t i = 1; i + 1 < line.size(); i += 2)
    {
        const int high = hexDigit (line[i]);
        const int low = hexDigit (line[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        record.push_back (static_cast<std::uint8_t> ((high << 4) | low));
    }
    return record;
}

// Every line that is not blank, in file order, ended by LF or CR LF. A line that is no record gives
// an empty entry, so that a comparison with what a unit received fails visibly.
inline std::vector<Bytes> recordsOf (const std::string& text)
{
    std::vector<Bytes> records;
    std::size_t start = 0;
    while (start < text.size())
    {
        auto end = text.find ('\n', start);
        if (end == std::string::npos)
            end = text.size();

        std::string line = text.substr (start, end - start);
        start = end + 1;
        if (! line.empty() && line.back() == '\r')
            line.pop_back();
        if (! line.empty())
            records.push_back (recordBytes (line).value_or (Bytes {}));
    }
    return records;
}

} // namespace testsupport
