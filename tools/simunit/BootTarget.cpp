/*
 * Plays the boot loader's side of a request: the first payload byte selects version, erase or
 * program. A program payload is split into HEX records, and each is checked, logged and, if valid,
 * applied to the simulated flash. All progress lives in the caller's TargetState, so an address
 * base set in one request still holds in the next, until an erase or a new address record changes
 * it.
 */
#include "BootTarget.h"

#include "HexRecords.h"

namespace simunit
{

namespace
{

constexpr std::uint8_t readVersion = 0x01;
constexpr std::uint8_t eraseFlash = 0x02;
constexpr std::uint8_t programFlash = 0x03;

// Needs a record with two data bytes; they start at index 4, high byte first.
std::uint32_t twoByteValue (const Bytes& record)
{
    return static_cast<std::uint32_t> ((record[4] << 8) | record[5]);
}

} // namespace

BootTarget::BootTarget (std::uint8_t versionMajor, std::uint8_t versionMinor)
    : major (versionMajor),
      minor (versionMinor)
{}

std::optional<Bytes> BootTarget::handle (const Bytes& payload, TimePoint at, TargetState& state) const
{
    if (payload.empty())
        return std::nullopt;

    switch (payload[0])
    {
        case readVersion: ++state.versionRequests; return Bytes { readVersion, major, minor };

        case eraseFlash:
            ++state.eraseRequests;
            state.flash.clear();
            state.addressBase = 0;
            state.endOfFileReceived = false;
            // The record list survives an erase, so this marks where the new run begins: with 5
            // records logged, the next one has index 5.
            state.runStart = state.records.size();
            return Bytes { eraseFlash };

        case programFlash:
            ++state.programRequests;
            program (payload, at, state);
            return Bytes { programFlash };

        default: ++state.unknownRequests; return std::nullopt;
    }
}

void BootTarget::program (const Bytes& payload, TimePoint at, TargetState& state) const
{
    // handle has already turned away an empty payload, so size() - 1 cannot wrap.
    const hexrecords::SplitRecords split = hexrecords::splitRecords (payload.data() + 1, payload.size() - 1);
    if (! split.complete || split.records.empty())
        ++state.malformedRecords;

    for (const Bytes& record : split.records)
    {
        const bool valid = hexrecords::checksumValid (record);
        state.records.push_back (ReceivedRecord { record, valid, at });
        if (! valid)
        {
            ++state.recordChecksumErrors;
            continue;
        }
        apply (record, state);
    }
}

void BootTarget::apply (const Bytes& record, TargetState& state) const
{
    const std::uint8_t count = record[0];
    const std::uint32_t offset = static_cast<std::uint32_t> ((record[1] << 8) | record[2]);
    const std::uint8_t type = record[3];

    switch (type)
    {
        case hexrecords::dataType:
            // With base 0x1d000000 and offset 0x8180 the first byte lands at 0x1d008180. A later
            // write to the same address replaces the earlier byte.
            for (std::uint8_t i = 0; i < count; ++i)
                state.flash[state.addressBase + offset + i] = record[4 + i];
            return;

        case hexrecords::endOfFileType:
            if (count != 0)
                ++state.malformedRecords;
            state.endOfFileReceived = true;
            return;

        case hexrecords::extendedSegmentAddressType:
        case hexrecords::extendedLinearAddressType:
            if (count != 2)
            {
                ++state.malformedRecords;
                return;
            }
            // A linear value of 0x1d01 gives base 0x1d010000; a segment value of 0x1000 gives
            // 0x10000.
            state.addressBase = twoByteValue (record) << (type == hexrecords::extendedLinearAddressType ? 16 : 4);
            return;

        case 0x03:
        case 0x05: return; // start addresses mean nothing to a boot loader that never jumps on its own

        default: ++state.malformedRecords; return;
    }
}

} // namespace simunit
