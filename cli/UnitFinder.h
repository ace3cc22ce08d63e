#pragma once

#include <string>
#include <vector>

// One attached unit as the HID library lists it.
struct UnitListing
{
    std::string path;
    std::wstring serialNumber;
    std::wstring product;
};

// Lists the attached units with the boot loader's IDs. Only called while no connection is open,
// so it never shares the HID library with a worker thread.
class UnitFinder final
{
public:
    static std::vector<UnitListing> list();
};
