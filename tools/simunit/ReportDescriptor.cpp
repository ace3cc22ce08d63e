#include "ReportDescriptor.h"

namespace simunit
{

namespace
{

void appendCount (Bytes& bytes, std::size_t count)
{
    // Report Count with a two-byte value, so that any length up to 65535 fits.
    bytes.push_back (0x96);
    bytes.push_back (static_cast<std::uint8_t> (count & 0xFF));
    bytes.push_back (static_cast<std::uint8_t> ((count >> 8) & 0xFF));
}

} // namespace

Bytes reportDescriptor (std::size_t inputLength, std::size_t outputLength)
{
    Bytes bytes {
        0x06, 0x00, 0xFF, // Usage Page (vendor defined 0xFF00)
        0x09, 0x01,       // Usage (1)
        0xA1, 0x01,       // Collection (application)
        0x15, 0x00,       //   Logical Minimum (0)
        0x26, 0xFF, 0x00, //   Logical Maximum (255)
        0x75, 0x08,       //   Report Size (8 bits)
    };
    appendCount (bytes, inputLength);
    bytes.insert (bytes.end(), { 0x09, 0x01, 0x81, 0x02 }); // Usage (1), Input (data, variable, absolute)
    appendCount (bytes, outputLength);
    bytes.insert (bytes.end(), { 0x09, 0x01, 0x91, 0x02 }); // Usage (1), Output (data, variable, absolute)
    bytes.push_back (0xC0);                                 // End Collection
    return bytes;
}

} // namespace simunit
