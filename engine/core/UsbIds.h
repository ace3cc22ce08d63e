#pragma once

#include <cstdio>
#include <string>

// The boot loader's USB identity, written once for the product: the port opens by it, the device
// list filters by it and the command line and the page name it. (The stand-ins keep their own.)
namespace usbids
{
constexpr unsigned short vendorId = 0x04D8;
constexpr unsigned short productId = 0x003C;

// "04D8:003C": the vendor's ID and `product` as lsusb writes them, in capitals.
inline std::string text (unsigned short product = productId)
{
    char ids[16];
    std::snprintf (ids, sizeof (ids), "%04X:%04X", vendorId, product);
    return ids;
}
} // namespace usbids
