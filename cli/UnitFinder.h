#pragma once

#include "hid/DeviceList.h"

#include <vector>

// Lists the attached units with the boot loader's IDs. A search holds the HID library's lock, so it
// may run while units of a batch are open on other threads; it leaves the library started for the
// next connection, and the program's HidLibrary or the last connection's close ends it.
class UnitFinder final
{
public:
    static std::vector<UnitListing> list();
    // Devices of the same maker with another product ID: most likely a unit that is not in its
    // boot loader.
    static std::vector<UnitListing> listOthersOfVendor();
};
