#pragma once

#include "UnitTypes.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace simunit
{

// One Intel HEX record as the unit received it.
struct ReceivedRecord
{
    Bytes bytes;
    bool checksumValid = true;
    TimePoint at;
};

// What the boot loader has been told so far; tests read it through the unit's snapshot.
struct TargetState
{
    std::map<std::uint32_t, std::uint8_t> flash; // programmed bytes by full 32-bit address
    std::vector<ReceivedRecord> records;         // every record received, in order, repeats included
    std::size_t runStart = 0;                    // index in `records` of the first record after the last erase
    std::uint32_t addressBase = 0;               // from the latest extended address record
    bool endOfFileReceived = false;              // since the last erase
    int versionRequests = 0;
    int eraseRequests = 0;
    int programRequests = 0;
    int recordChecksumErrors = 0;
    int malformedRecords =
        0; // a record whose length does not fit its type, an unknown type, or bytes that end inside a record
    int unknownRequests = 0;
};

// The boot loader's behaviour, apart from time and USB: turns a request payload into the state
// change and the answer payload. A record with a bad checksum is counted and kept in the record
// list, but its data is not programmed; the request is still answered, because the link has no
// negative answer and the host checks nothing but the answer code. Program requests whose bytes
// do not split into whole records are answered as well and counted as malformed.
class BootTarget final
{
public:
    BootTarget (std::uint8_t versionMajor, std::uint8_t versionMinor);

    // The answer payload, or nothing for a request code the boot loader does not know.
    std::optional<Bytes> handle (const Bytes& payload, TimePoint at, TargetState& state) const;

private:
    void program (const Bytes& payload, TimePoint at, TargetState& state) const;
    void apply (const Bytes& record, TargetState& state) const;

    std::uint8_t major;
    std::uint8_t minor;
};

} // namespace simunit
