#pragma once

#include <string>
#include <vector>

// One attached unit as the HID library lists it.
struct UnitListing
{
    std::string path;
    std::wstring serialNumber;
    std::wstring product;
    unsigned short productId = 0;
};

// Lists the attached units with the boot loader's IDs. Only called while no connection is open,
// so it never shares the HID library with a worker thread.
class UnitFinder final
{
public:
    static std::vector<UnitListing> list();
    // Devices of the same maker with another product ID: most likely a unit that is not in its
    // boot loader.
    static std::vector<UnitListing> listOthersOfVendor();
};
