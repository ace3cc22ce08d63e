#pragma once

#include <string>
#include <vector>

// One attached device as the HID library lists it.
struct UnitListing
{
    std::string path;
    std::string serialNumber; // UTF-8, as every string the HID layer hands out
    std::string product;
    unsigned short productId = 0;
};

// The one place the program asks the HID library which devices are attached. A search holds the
// library's lock and starts it if it is not (it stays started, see HidLibrary); none is found when
// it cannot be started.
class DeviceList final
{
public:
    // The devices with the boot loader's IDs, in the library's order.
    static std::vector<UnitListing> bootLoaders();
    // Devices of the same maker with another product ID: most likely a unit that is not in its
    // boot loader.
    static std::vector<UnitListing> othersOfVendor();
};
