#include "cli/UnitFinder.h"

#include "hid/HidLibrary.h"
#include "hid/HidPort.h"

namespace
{
std::vector<UnitListing> enumerate (unsigned short productId)
{
    std::vector<UnitListing> units;
    // Left started afterwards: a connection's open finds it so, and the program's HidLibrary or the
    // next connection's close ends it.
    if (! HidLibrary::start())
        return units;
    hid_device_info* const all = hid_enumerate (HidPort::vendorId, productId);
    for (const hid_device_info* info = all; info != nullptr; info = info->next)
        units.push_back ({ info->path != nullptr ? info->path : "",
                           info->serial_number != nullptr ? info->serial_number : L"",
                           info->product_string != nullptr ? info->product_string : L"", info->product_id });
    hid_free_enumeration (all);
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
