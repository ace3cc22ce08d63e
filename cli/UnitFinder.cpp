#include "cli/UnitFinder.h"

#include "hid/HidPort.h"

namespace
{
std::vector<UnitListing> enumerate (unsigned short productId)
{
    std::vector<UnitListing> units;
    hid_device_info* const all = hid_enumerate (HidPort::vendorId, productId);
    for (const hid_device_info* info = all; info != nullptr; info = info->next)
        units.push_back ({ info->path != nullptr ? info->path : "",
                           info->serial_number != nullptr ? info->serial_number : L"",
                           info->product_string != nullptr ? info->product_string : L"", info->product_id });
    hid_free_enumeration (all);
    // Leave the library as a connection expects to find it: each one starts and ends it itself.
    hid_exit();
    return units;
}
} // namespace

std::vector<UnitListing> UnitFinder::list()
{
    return enumerate (HidPort::productId);
}

std::vector<UnitListing> UnitFinder::listOthersOfVendor()
{
    std::vector<UnitListing> others;
    for (UnitListing& device : enumerate (0))
        if (device.productId != HidPort::productId)
            others.push_back (std::move (device));
    return others;
}
