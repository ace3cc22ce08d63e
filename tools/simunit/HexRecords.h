#pragma once

#include "UnitTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Intel HEX records in the byte form the host relays: count, address high, address low, type,
// `count` data bytes, checksum.
namespace simunit::hexrecords
{

constexpr std::uint8_t dataType = 0x00;
constexpr std::uint8_t endOfFileType = 0x01;
constexpr std::uint8_t extendedSegmentAddressType = 0x02;
constexpr std::uint8_t extendedLinearAddressType = 0x04;

// Bytes a record takes besides its data: count, two address bytes, type, checksum.
constexpr std::size_t recordOverhead = 5;

struct SplitRecords
{
    std::vector<Bytes> records;
    bool complete = true; // false when the bytes end inside a record (the rest is not a record)
};

// Cuts back-to-back records apart by each one's count byte.
SplitRecords splitRecords (const std::uint8_t* bytes, std::size_t length);

// The bytes of a record, checksum included, add up to 0 modulo 256.
bool checksumValid (const Bytes& record);

// ":" followed by the record's bytes in lower-case hex, no line end.
std::string hexLine (const Bytes& record);

} // namespace simunit::hexrecords
