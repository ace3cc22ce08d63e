#include "IntelHexWriter.h"

namespace
{
constexpr std::uint8_t dataType = 0x00;
constexpr std::uint8_t endOfFileType = 0x01;
constexpr std::uint8_t extendedLinearAddressType = 0x04;
}

void IntelHexWriter::extendedLinearAddress (std::uint16_t upperAddress)
{
    const std::uint8_t value[] = { static_cast<std::uint8_t> (upperAddress >> 8),
                                   static_cast<std::uint8_t> (upperAddress & 0xff) };
    record (extendedLinearAddressType, 0, value, sizeof (value));
}

void IntelHexWriter::data (std::uint16_t offset, const std::uint8_t* bytes, std::size_t count)
{
    record (dataType, offset, bytes, count);
}

void IntelHexWriter::endOfFile()
{
    record (endOfFileType, 0, nullptr, 0);
}

void IntelHexWriter::record (std::uint8_t type, std::uint16_t offset, const std::uint8_t* bytes, std::size_t count)
{
    const auto countByte = static_cast<std::uint8_t> (count);
    const auto offsetHigh = static_cast<std::uint8_t> (offset >> 8);
    const auto offsetLow = static_cast<std::uint8_t> (offset & 0xff);

    unsigned sum = countByte + offsetHigh + offsetLow + type;

    out += ':';
    appendByte (countByte);
    appendByte (offsetHigh);
    appendByte (offsetLow);
    appendByte (type);

    for (std::size_t i = 0; i < count; ++i)
    {
        appendByte (bytes[i]);
        sum += bytes[i];
    }

    // Two's complement: all bytes of the record, checksum included, add up to zero.
    appendByte (static_cast<std::uint8_t> ((0x100 - (sum & 0xff)) & 0xff));
    out += "\r\n";
}

void IntelHexWriter::appendByte (std::uint8_t value)
{
    static constexpr char digits[] = "0123456789abcdef";
    out += digits[value >> 4];
    out += digits[value & 0x0f];
}
