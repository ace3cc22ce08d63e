/*
 * Appends Intel HEX records to one growing string. The public calls choose only type, offset and
 * data; record builds the binary form, adds the checksum and spells it out in hex. Callers must
 * write an extended address ahead of the data that relies on it, and endOfFile last.
 */
#include "IntelHexWriter.h"

#include <vector>

using intelhex::RecordType;

void IntelHexWriter::extendedLinearAddress (std::uint16_t upperAddress)
{
    const std::uint8_t value[] = { static_cast<std::uint8_t> (upperAddress >> 8),
                                   static_cast<std::uint8_t> (upperAddress & 0xff) };
    record (RecordType::extendedLinearAddress, 0, value, sizeof (value));
}

void IntelHexWriter::data (std::uint16_t offset, const std::uint8_t* bytes, std::size_t count)
{
    record (RecordType::data, offset, bytes, count);
}

void IntelHexWriter::endOfFile()
{
    record (RecordType::endOfFile, 0, nullptr, 0);
}

void IntelHexWriter::record (RecordType type, std::uint16_t offset, const std::uint8_t* bytes, std::size_t count)
{
    // The count field is a single byte, so count must not exceed 255.
    std::vector<std::uint8_t> recordBytes { static_cast<std::uint8_t> (count), static_cast<std::uint8_t> (offset >> 8),
                                            static_cast<std::uint8_t> (offset & 0xff), intelhex::code (type) };
    recordBytes.insert (recordBytes.end(), bytes, bytes + count);
    // The checksum covers count, offset, type and data, so it has to come last.
    recordBytes.push_back (intelhex::checksum (recordBytes.data(), recordBytes.size()));

    out += ':';
    for (const std::uint8_t value : recordBytes)
        appendByte (value);
    out += "\r\n";
}

void IntelHexWriter::appendByte (std::uint8_t value)
{
    static constexpr char digits[] = "0123456789abcdef";
    out += digits[value >> 4];
    out += digits[value & 0x0f];
}
