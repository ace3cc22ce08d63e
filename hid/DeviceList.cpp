/*
 * Lists the vendor's attached HID devices, copying each hidapi entry into a UnitListing so that
 * the library's own list can be freed before returning. bootLoaders lets hidapi filter by product
 * ID, while othersOfVendor asks for every product and drops that one.
 */
#include "hid/DeviceList.h"

#include "engine/core/UsbIds.h"
#include "hid/HidLibrary.h"
#include "hid/WideText.h"

#include <hidapi/hidapi.h>

namespace
{
// Every device of the maker with `productId`, or with any product ID for 0.
std::vector<UnitListing> enumerate (unsigned short productId)
{
    std::vector<UnitListing> units;
    const HidLibrary::Search search;
    // An unready search gives an empty list, which a caller cannot tell from no device being
    // attached.
    if (! search.isReady())
        return units;
    hid_device_info* const all = hid_enumerate (usbids::vendorId, productId);
    // The text pointers may be null in hidapi's entries, so each is replaced by an empty string.
    for (const hid_device_info* info = all; info != nullptr; info = info->next)
        units.push_back ({ info->path != nullptr ? info->path : "",
                           textconvert::toUtf8 (info->serial_number != nullptr ? info->serial_number : L""),
                           textconvert::toUtf8 (info->product_string != nullptr ? info->product_string : L""),
                           info->product_id });
    hid_free_enumeration (all);
    return units;
}
} // namespace

std::vector<UnitListing> DeviceList::bootLoaders()
{
    return enumerate (usbids::productId);
}

std::vector<UnitListing> DeviceList::othersOfVendor()
{
    std::vector<UnitListing> others;
    for (UnitListing& device : enumerate (0))
        if (device.productId != usbids::productId)
            others.push_back (std::move (device));
    return others;
}
