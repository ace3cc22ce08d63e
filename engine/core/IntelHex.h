#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// The Intel HEX format as the image reader, the image check and the command line spell it: record
// types, the checksum and hex digits. A record in byte form is the byte count, the address (high byte
// first), the type, the data and the checksum.
namespace intelhex
{

enum class RecordType : std::uint8_t
{
    data = 0x00,
    endOfFile = 0x01,
    extendedSegmentAddress = 0x02,
    startSegmentAddress = 0x03,
    extendedLinearAddress = 0x04,
    startLinearAddress = 0x05
};

// Byte count, two address bytes, type and checksum.
constexpr std::size_t recordOverhead = 5;
// Where the type sits in a record's byte form; the data follow it.
constexpr std::size_t typeIndex = 3;
constexpr std::size_t dataIndex = 4;

constexpr std::uint8_t code (RecordType type) noexcept
{
    return static_cast<std::uint8_t> (type);
}

// The type's name in words, as the command line prints it; nullptr for a type the format does not have.
constexpr const char* recordTypeName (RecordType type) noexcept
{
    switch (type)
    {
        case RecordType::data: return "data";
        case RecordType::endOfFile: return "end of file";
        case RecordType::extendedSegmentAddress: return "extended segment address";
        case RecordType::startSegmentAddress: return "start segment address";
        case RecordType::extendedLinearAddress: return "extended linear address";
        case RecordType::startLinearAddress: return "start linear address";
    }
    return nullptr;
}

// The byte that makes all bytes of a record, itself included, add up to 0 modulo 256: the two's
// complement of the sum of the `count` bytes before it.
constexpr std::uint8_t checksum (const std::uint8_t* bytes, std::size_t count) noexcept
{
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += bytes[i];
    return static_cast<std::uint8_t> ((0x100u - (sum & 0xFFu)) & 0xFFu);
}

// 0 to 15 for an ASCII hex digit of either case, otherwise -1.
constexpr int hexDigitValue (std::uint32_t character) noexcept
{
    if (character >= '0' && character <= '9')
        return static_cast<int> (character - '0');
    if (character >= 'a' && character <= 'f')
        return static_cast<int> (character - 'a') + 10;
    if (character >= 'A' && character <= 'F')
        return static_cast<int> (character - 'A') + 10;
    return -1;
}

// The byte two hex digits spell, high digit first, or -1 when either is no hex digit.
constexpr int hexByteValue (std::uint32_t high, std::uint32_t low) noexcept
{
    const int h = hexDigitValue (high);
    const int l = hexDigitValue (low);
    return h < 0 || l < 0 ? -1 : (h << 4) | l;
}

// A 32-bit address as messages write it: "0x0001FC00".
inline std::string addressText (std::uint32_t address)
{
    char text[16];
    std::snprintf (text, sizeof (text), "0x%08X", static_cast<unsigned> (address));
    return text;
}

} // namespace intelhex
