#pragma once

#include "tools/simunit/DeviceList.h"
#include "tools/simunit/UnitTypes.h"

#include <cstddef>
#include <cstdint>
#include <optional>

// What the unit tells a USB host about itself: a full-speed HID device with one interface, an
// interrupt IN endpoint 0x81 and an interrupt OUT endpoint 0x01 (64-byte packets, polled every frame).
namespace usbredir
{

constexpr std::uint8_t inEndpoint = 0x81;
constexpr std::uint8_t outEndpoint = 0x01;
constexpr std::uint16_t maxPacketSize = 64;
constexpr std::uint8_t pollIntervalFrames = 1;
constexpr std::uint16_t deviceRelease = 0x0100;

class UsbDescriptors final
{
public:
    UsbDescriptors (const simunit::DeviceEntry& device, simunit::Bytes reportDescriptor);

    // The answer to GET_DESCRIPTOR with wValue `value` (type in the high byte, index in the low),
    // wIndex `index`; nothing for a descriptor the unit does not have (the request stalls).
    std::optional<simunit::Bytes> descriptor (std::uint16_t value, std::uint16_t index) const;

    const simunit::Bytes& device() const { return deviceBytes; }
    const simunit::Bytes& configuration() const { return configurationBytes; }
    const simunit::Bytes& report() const { return reportBytes; }

private:
    std::optional<simunit::Bytes> string (std::uint8_t index) const;

    simunit::DeviceEntry entry;
    simunit::Bytes reportBytes;
    simunit::Bytes deviceBytes;
    simunit::Bytes configurationBytes;
};

} // namespace usbredir
