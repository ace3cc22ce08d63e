#pragma once

#include <hidapi/hidapi.h>

#include <string>
#include <vector>

namespace simunit
{

constexpr unsigned short bootVendorId = 0x04D8;
constexpr unsigned short bootProductId = 0x003C;
constexpr unsigned short otherProductId = 0x003D; // same vendor, not the boot loader

// One HID device the simulated system lists.
struct DeviceEntry
{
    std::string path;
    unsigned short vendorId = bootVendorId;
    unsigned short productId = bootProductId;
    std::wstring serialNumber;
    std::wstring manufacturer;
    std::wstring product;
};

// Ready-made device lists.
enum class DeviceSet
{
    none,             // nothing attached
    one,              // one boot loader, "sim:0"
    two,              // two boot loaders, "sim:0" listed first, then "sim:1"
    otherProduct,     // only a device of the same vendor with another product ID, "sim:other"
    otherProductFirst // "sim:other" listed first, then the boot loader "sim:0"
};

std::vector<DeviceEntry> devicesFor (DeviceSet set);

// `count` boot loaders, "sim:0" (serial number SIM-0) first, then "sim:1" and so on.
std::vector<DeviceEntry> bootLoaders (std::size_t count);

// Does `device` answer an enumeration or open filter? 0 matches any ID; a null serial any serial.
bool matches (const DeviceEntry& device, unsigned short vendorId, unsigned short productId);
bool matchesExactly (const DeviceEntry& device, unsigned short vendorId, unsigned short productId,
                     const wchar_t* serialNumber);

// A hidapi device-info node for `device` (next = null); release with releaseInfo.
hid_device_info* makeInfo (const DeviceEntry& device);

// Releases a whole list built from makeInfo nodes.
void releaseInfo (hid_device_info* list);

} // namespace simunit
