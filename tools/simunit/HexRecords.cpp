/*
 * Splits relayed bytes into records, checks their sums and prints them as text; splitting does not
 * check the sums, so a caller does that separately.
 */
#include "HexRecords.h"

namespace simunit::hexrecords
{

SplitRecords splitRecords (const std::uint8_t* bytes, std::size_t length)
{
    SplitRecords result;
    std::size_t position = 0;
    while (position < length)
    {
        // A count byte of 0x10 makes a record of 16 + 5 = 21 bytes; a count of 0 still takes 5.
        const std::size_t recordLength = bytes[position] + recordOverhead;
        if (length - position < recordLength)
        {
            result.complete = false;
            break;
        }
        result.records.emplace_back (bytes + position, bytes + position + recordLength);
        position += recordLength;
    }
    return result;
}

bool checksumValid (const Bytes& record)
{
    // For 00 00 00 01 FF the sum is 0x100, whose low byte is 0.
    unsigned sum = 0;
    for (const std::uint8_t byte : record)
        sum += byte;
    return (sum & 0xFF) == 0;
}

std::string hexLine (const Bytes& record)
{
    static const char digits[] = "0123456789abcdef";
    std::string line (1, ':');
    for (const std::uint8_t byte : record)
    {
        line.push_back (digits[byte >> 4]);
        line.push_back (digits[byte & 0x0F]);
    }
    return line;
}

} // namespace simunit::hexrecords
