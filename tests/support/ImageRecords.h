#pragma once

// Intel HEX text as the tests read and write it, apart from the engine's: a record is a line's hex
// pairs after the ':', as bytes (count, address high and low, type, data, checksum).

#include "support/Bytes.h"
#include "support/TextLines.h"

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
    for (const std::string& line : linesOf (text))
        if (! line.empty())
            records.push_back (recordBytes (line).value_or (Bytes {}));
    return records;
}

// The byte that makes all of a record's bytes add up to 0 modulo 256, for the bytes before it.
inline std::uint8_t checksumFor (const Bytes& bytes)
{
    unsigned sum = 0;
    for (const std::uint8_t byte : bytes)
        sum += byte;
    return static_cast<std::uint8_t> ((0x100 - (sum & 0xFF)) & 0xFF);
}

// A record in byte form with its checksum worked out here.
inline Bytes recordOf (std::uint8_t type, std::uint16_t address, const Bytes& data)
{
    Bytes record { static_cast<std::uint8_t> (data.size()), static_cast<std::uint8_t> (address >> 8),
                   static_cast<std::uint8_t> (address & 0xFF), type };
    record.insert (record.end(), data.begin(), data.end());
    record.push_back (checksumFor (record));
    return record;
}

enum class HexLetters
{
    upper,
    lower
};

inline std::string hexPair (std::uint8_t value, HexLetters letters)
{
    const char* digits = letters == HexLetters::upper ? "0123456789ABCDEF" : "0123456789abcdef";
    return { digits[value >> 4], digits[value & 0xF] };
}

// ':' and the record's bytes as hex pairs, without a line end.
inline std::string hexLine (const Bytes& record, HexLetters letters = HexLetters::upper)
{
    std::string line = ":";
    for (const std::uint8_t byte : record)
        line += hexPair (byte, letters);
    return line;
}

inline std::string recordLine (std::uint8_t type, std::uint16_t address, const Bytes& data,
                               HexLetters letters = HexLetters::upper)
{
    return hexLine (recordOf (type, address, data), letters);
}

// The line with its last pair, the checksum, written again for the pairs before it; the rest stays
// as it is, so that a test changes one field and leaves only the fault it means. A line that is no
// record stays as it is.
inline std::string withFreshChecksum (const std::string& line, HexLetters letters)
{
    Bytes record = recordBytes (line).value_or (Bytes {});
    if (record.empty())
        return line;
    record.pop_back();
    return line.substr (0, line.size() - 2) + hexPair (checksumFor (record), letters);
}

} // namespace testsupport
