/*
 * Builds the bytes a simulated HID unit answers GET_DESCRIPTOR with, 16-bit fields low byte first.
 * The constructor lays out the device and configuration descriptors once, from the device entry
 * and the report descriptor's length. descriptor() then picks a stored block by type and index, or
 * hands string requests to string(), which builds its answer at each call. A request that matches
 * nothing gives an empty optional.
 */
#include "UsbDescriptors.h"

#include <utility>

namespace usbredir
{

namespace
{

constexpr std::uint8_t deviceType = 0x01;
constexpr std::uint8_t configurationType = 0x02;
constexpr std::uint8_t stringType = 0x03;
constexpr std::uint8_t hidType = 0x21;
constexpr std::uint8_t reportType = 0x22;

constexpr std::uint8_t manufacturerIndex = 1;
constexpr std::uint8_t productIndex = 2;
constexpr std::uint8_t serialIndex = 3;

void put16 (simunit::Bytes& bytes, unsigned value)
{
    bytes.push_back (static_cast<std::uint8_t> (value & 0xFF));
    bytes.push_back (static_cast<std::uint8_t> ((value >> 8) & 0xFF));
}

simunit::Bytes deviceDescriptor (const simunit::DeviceEntry& device)
{
    // The leading 18 is the whole length, 2 + 2 + 4 + 2 + 2 + 2 + 4, and must follow any field
    // added here.
    simunit::Bytes bytes { 18, deviceType };
    put16 (bytes, 0x0200);                       // bcdUSB 2.00
    bytes.insert (bytes.end(), { 0, 0, 0, 64 }); // class from the interface; 64-byte control packets
    put16 (bytes, device.vendorId);
    put16 (bytes, device.productId);
    put16 (bytes, deviceRelease);
    bytes.insert (bytes.end(), { manufacturerIndex, productIndex, serialIndex, 1 });
    return bytes;
}

void appendEndpoint (simunit::Bytes& bytes, std::uint8_t address)
{
    bytes.insert (bytes.end(), { 7, 0x05, address, 0x03 }); // interrupt
    put16 (bytes, maxPacketSize);
    bytes.push_back (pollIntervalFrames);
}

simunit::Bytes configurationDescriptor (std::size_t reportLength)
{
    simunit::Bytes bytes { 9, configurationType, 0, 0, 1, 1, 0, 0x80, 50 }; // bus powered, 100 mA
    bytes.insert (bytes.end(), { 9, 0x04, 0, 0, 2, 0x03, 0, 0, 0 });        // HID, no boot protocol
    // This block starts at offset 18, after two blocks of 9 bytes; descriptor() cuts it out by
    // that offset, so nothing may be put in before it.
    bytes.insert (bytes.end(), { 9, hidType });
    put16 (bytes, 0x0111); // HID 1.11
    bytes.insert (bytes.end(), { 0, 1, reportType });
    put16 (bytes, static_cast<unsigned> (reportLength));
    appendEndpoint (bytes, inEndpoint);
    appendEndpoint (bytes, outEndpoint);
    // The total is known only now: 9 + 9 + 9 + 7 + 7 = 41, which leaves the high byte at 0.
    bytes[2] = static_cast<std::uint8_t> (bytes.size());
    return bytes;
}

// "AB" gives 6, 3, 0x41, 0, 0x42, 0; a character above 0xFFFF does not fit one 16-bit unit and
// becomes U+FFFD.
simunit::Bytes stringDescriptor (const std::wstring& text)
{
    simunit::Bytes bytes { 0, stringType };
    for (const wchar_t c : text)
        put16 (bytes, c <= 0xFFFF ? static_cast<unsigned> (c) : 0xFFFDu);
    bytes[0] = static_cast<std::uint8_t> (bytes.size());
    return bytes;
}

} // namespace

// The report length is read from the member because the parameter has been moved from by then, so
// reportBytes must stay declared before configurationBytes.
UsbDescriptors::UsbDescriptors (const simunit::DeviceEntry& device, simunit::Bytes reportDescriptor)
    : entry (device),
      reportBytes (std::move (reportDescriptor)),
      deviceBytes (deviceDescriptor (device)),
      configurationBytes (configurationDescriptor (reportBytes.size()))
{}

std::optional<simunit::Bytes> UsbDescriptors::descriptor (std::uint16_t value, std::uint16_t index) const
{
    // A value of 0x0302 splits into type 3 and number 2, the product string.
    const std::uint8_t type = static_cast<std::uint8_t> (value >> 8);
    const std::uint8_t number = static_cast<std::uint8_t> (value & 0xFF);
    switch (type)
    {
        case deviceType: return number == 0 ? std::optional (deviceBytes) : std::nullopt;
        case configurationType: return number == 0 ? std::optional (configurationBytes) : std::nullopt;
        case stringType: return string (number);
        case hidType:
            return index == 0 ? std::optional (
                       simunit::Bytes (configurationBytes.begin() + 18, configurationBytes.begin() + 27))
                              : std::nullopt;
        case reportType: return index == 0 ? std::optional (reportBytes) : std::nullopt;
        default: return std::nullopt;
    }
}

std::optional<simunit::Bytes> UsbDescriptors::string (std::uint8_t index) const
{
    switch (index)
    {
        case 0: return simunit::Bytes { 4, stringType, 0x09, 0x04 }; // US English only
        case manufacturerIndex: return stringDescriptor (entry.manufacturer);
        case productIndex: return stringDescriptor (entry.product);
        case serialIndex: return stringDescriptor (entry.serialNumber);
        default: return std::nullopt;
    }
}

} // namespace usbredir
