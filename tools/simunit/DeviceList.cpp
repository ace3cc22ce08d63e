/*
 * Builds the simulated device entries and turns them into the linked nodes hidapi gives its
 * callers. The fixed sets and the numbered lists share one boot loader builder, so "sim:0" carries
 * serial number SIM-0 whichever way it was made. Two filters serve two kinds of lookup: one treats
 * an ID of 0 as a wildcard, the other compares IDs literally. The nodes own copies of their
 * strings, so they outlive the entry they were made from until releaseInfo frees them.
 */
#include "DeviceList.h"

#include <cstring>
#include <cwchar>

namespace simunit
{

namespace
{

DeviceEntry bootLoader (const std::string& path, const std::wstring& serial)
{
    DeviceEntry device;
    device.path = path;
    device.serialNumber = serial;
    device.manufacturer = L"Simulated";
    device.product = L"Simulated boot loader";
    return device;
}

DeviceEntry otherDevice()
{
    DeviceEntry device;
    device.path = "sim:other";
    device.productId = otherProductId;
    device.serialNumber = L"SIM-OTHER";
    device.manufacturer = L"Simulated";
    device.product = L"Simulated other device";
    return device;
}

// Allocates with new[] and copies the terminator too; releaseInfo must therefore free it with
// delete[], not free().
char* copyText (const std::string& text)
{
    char* copy = new char[text.size() + 1];
    std::memcpy (copy, text.c_str(), text.size() + 1);
    return copy;
}

wchar_t* copyText (const std::wstring& text)
{
    wchar_t* copy = new wchar_t[text.size() + 1];
    std::wmemcpy (copy, text.c_str(), text.size() + 1);
    return copy;
}

} // namespace

std::vector<DeviceEntry> devicesFor (DeviceSet set)
{
    switch (set)
    {
        case DeviceSet::none: return {};
        case DeviceSet::one: return { bootLoader ("sim:0", L"SIM-0") };
        case DeviceSet::two: return { bootLoader ("sim:0", L"SIM-0"), bootLoader ("sim:1", L"SIM-1") };
        case DeviceSet::otherProduct: return { otherDevice() };
        case DeviceSet::otherProductFirst: return { otherDevice(), bootLoader ("sim:0", L"SIM-0") };
    }
    // Reached only for a value that is none of the enumerators; it yields an empty list.
    return {};
}

std::vector<DeviceEntry> bootLoaders (std::size_t count)
{
    std::vector<DeviceEntry> devices;
    for (std::size_t i = 0; i < count; ++i)
    {
        const std::string index = std::to_string (i);
        // Decimal digits widen one character at a time without conversion, so i = 2 gives "sim:2"
        // and L"SIM-2".
        devices.push_back (bootLoader ("sim:" + index, L"SIM-" + std::wstring (index.begin(), index.end())));
    }
    return devices;
}

bool matches (const DeviceEntry& device, unsigned short vendorId, unsigned short productId)
{
    return (vendorId == 0 || device.vendorId == vendorId) && (productId == 0 || device.productId == productId);
}

bool matchesExactly (const DeviceEntry& device, unsigned short vendorId, unsigned short productId,
                     const wchar_t* serialNumber)
{
    // An ID of 0 is no wildcard here, unlike in matches; only a null serial number leaves its
    // field unchecked.
    return device.vendorId == vendorId && device.productId == productId
           && (serialNumber == nullptr || device.serialNumber == serialNumber);
}

hid_device_info* makeInfo (const DeviceEntry& device)
{
    hid_device_info* info = new hid_device_info {};
    info->path = copyText (device.path);
    info->vendor_id = device.vendorId;
    info->product_id = device.productId;
    info->serial_number = copyText (device.serialNumber);
    info->release_number = 0x0100;
    info->manufacturer_string = copyText (device.manufacturer);
    info->product_string = copyText (device.product);
    info->usage_page = 0xFF00;
    info->usage = 0x0001;
    info->interface_number = 0;
    info->next = nullptr;
    info->bus_type = HID_API_BUS_USB;
    return info;
}

void releaseInfo (hid_device_info* list)
{
    while (list != nullptr)
    {
        // The link must be read before the node that holds it is deleted.
        hid_device_info* next = list->next;
        delete[] list->path;
        delete[] list->serial_number;
        delete[] list->manufacturer_string;
        delete[] list->product_string;
        delete list;
        list = next;
    }
}

} // namespace simunit
