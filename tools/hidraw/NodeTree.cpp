/*
 * Turns a device entry and a node number into the sysfs paths and the testbed description text of
 * an emulated HID unit. nodePaths() derives the nested paths, and describeNode() writes a record
 * for each level under them, filled with narrowed strings and hex numbers. The functions keep no
 * state, so the same device and number give the same paths again.
 */
#include "NodeTree.h"

#include <cstdio>
#include <sstream>

namespace hidraw
{

namespace
{

std::string hex4 (unsigned value, bool upper)
{
    char text[8];
    std::snprintf (text, sizeof text, upper ? "%04X" : "%04x", value & 0xFFFF);
    return text;
}

std::string hexBytes (const simunit::Bytes& bytes)
{
    std::string text;
    char pair[3];
    for (const std::uint8_t byte : bytes)
    {
        std::snprintf (pair, sizeof pair, "%02X", byte);
        text += pair;
    }
    return text;
}

} // namespace

// Yields one character for each wchar_t, so the length is kept and an empty string stays empty.
// Control characters turn into '?' too: a newline in a serial number would otherwise end its line
// in the description text early.
std::string narrow (const std::wstring& text)
{
    std::string result;
    for (const wchar_t c : text)
        result += c >= 0x20 && c < 0x7F ? static_cast<char> (c) : '?';
    return result;
}

NodePaths nodePaths (const simunit::DeviceEntry& device, int number)
{
    // One USB port per node number, so a unit plugged in again gets paths of its own.
    NodePaths paths;
    paths.usbDevice = "/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string (number + 1);
    const std::string interface = paths.usbDevice + "/1-" + std::to_string (number + 1) + ":1.0";
    // The port counts in decimal but this suffix in hex: vendor 0x1234, product 0xabcd and number
    // 9 give 1-10/1-10:1.0/0003:1234:ABCD.000A, with hidraw/hidraw9 below it.
    paths.hidDevice = interface + "/0003:" + hex4 (device.vendorId, true) + ":" + hex4 (device.productId, true) + "."
                      + hex4 (static_cast<unsigned> (number + 1), true);
    paths.hidraw = paths.hidDevice + "/hidraw/hidraw" + std::to_string (number);
    return paths;
}

std::string describeNode (const simunit::DeviceEntry& device, int number, const simunit::Bytes& descriptor,
                          unsigned major, unsigned minor)
{
    const NodePaths paths = nodePaths (device, number);
    // Lower case for idVendor and idProduct; the directory name and HID_ID take upper case, the
    // latter with four zeros in front, as in 0003:00001234:0000ABCD.
    const std::string vendor = hex4 (device.vendorId, false);
    const std::string product = hex4 (device.productId, false);
    const std::string manufacturer = narrow (device.manufacturer);
    const std::string productName = narrow (device.product);
    const std::string serial = narrow (device.serialNumber);
    const std::string port = std::to_string (number + 1);

    std::ostringstream text;
    text << "P: " << paths.usbDevice << "\n"
         << "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n"
         << "A: idVendor=" << vendor << "\nA: idProduct=" << product << "\nA: bcdDevice=0100\n"
         << "A: manufacturer=" << manufacturer << "\nA: product=" << productName << "\n"
         << "A: serial=" << serial << "\nA: speed=12\nA: busnum=1\nA: devnum=" << number + 2 << "\n\n";
    // NodePaths has no field for the interface, so its path is built again here and must match the
    // one in nodePaths(), or the HID device would lose its parent.
    text << "P: " << paths.usbDevice << "/1-" << port << ":1.0\n"
         << "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=usbhid\n"
         << "A: bInterfaceNumber=00\nA: bInterfaceClass=03\n\n";
    // hidapi skips a HID device unless HID_ID, HID_NAME and HID_UNIQ are all there.
    text << "P: " << paths.hidDevice << "\n"
         << "E: SUBSYSTEM=hid\nE: DRIVER=hid-generic\n"
         << "E: HID_ID=0003:0000" << hex4 (device.vendorId, true) << ":0000" << hex4 (device.productId, true) << "\n"
         << "E: HID_NAME=" << manufacturer << " " << productName << "\n"
         << "E: HID_PHYS=usb-0000:00:14.0-" << port << "/input0\n"
         << "E: HID_UNIQ=" << serial << "\n"
         << "H: report_descriptor=" << hexBytes (descriptor) << "\n\n";
    // The node's numbers are its pty's: fstat() on the node is not emulated, and hidapi looks the
    // device up by them (/sys/dev/char) when it reads the strings of an open device.
    text << "P: " << paths.hidraw << "\n"
         << "E: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/hidraw" << number << "\n"
         << "E: MAJOR=" << major << "\nE: MINOR=" << minor << "\n"
         << "A: dev=" << major << ":" << minor << "\n"
         << "L: device=../..\n";
    return text.str();
}

} // namespace hidraw
