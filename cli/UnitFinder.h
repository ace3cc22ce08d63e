#pragma once

#include "hid/DeviceList.h"

#include <vector>

// Lists the attached units with the boot loader's IDs, starting the HID library for it. Only
// called while no connection is open, so it never shares the library with a worker thread.
class UnitFinder final
{
public:
    static std::vector<UnitListing> list();
    // Devices of the same maker with another product ID: most likely a unit that is not in its
    // boot loader.
    static std::vector<UnitListing> listOthersOfVendor();
};
