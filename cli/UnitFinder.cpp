#include "cli/UnitFinder.h"

#include "hid/HidPort.h"

std::vector<UnitListing> UnitFinder::list()
{
    std::vector<UnitListing> units;
    hid_device_info* const all = hid_enumerate (HidPort::vendorId, HidPort::productId);
    for (const hid_device_info* info = all; info != nullptr; info = info->next)
        units.push_back ({ info->path != nullptr ? info->path : "",
                           info->serial_number != nullptr ? info->serial_number : L"",
                           info->product_string != nullptr ? info->product_string : L"" });
    hid_free_enumeration (all);
    // Leave the library as a connection expects to find it: each one starts and ends it itself.
    hid_exit();
    return units;
}
