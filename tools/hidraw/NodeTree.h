#pragma once

#include "tools/simunit/DeviceList.h"
#include "tools/simunit/UnitTypes.h"

#include <cstddef>
#include <string>

// What an attached unit looks like in sysfs, as the kernel's USB HID driver lays it out and as
// hidapi's hidraw back end reads it through udev.
namespace hidraw
{

// Sysfs paths of the devices standing for node number `number` (hidraw<number>).
struct NodePaths
{
    std::string usbDevice; // the USB device, parent of everything below
    std::string hidDevice; // the HID device, holding report_descriptor and the HID_* properties
    std::string hidraw;    // the hidraw class device of /dev/hidraw<number>
};

NodePaths nodePaths (const simunit::DeviceEntry& device, int number);

// The four devices of one unit (USB device, interface, HID device, hidraw node) as a testbed
// description text, deepest last. The hidraw node gets no device file from it: its pty, with the
// numbers `major`:`minor`, is made and linked beforehand.
std::string describeNode (const simunit::DeviceEntry& device, int number, const simunit::Bytes& descriptor,
                          unsigned major, unsigned minor);

// Text for sysfs and udev: the wide device strings in ASCII, anything else as '?'.
std::string narrow (const std::wstring& text);

} // namespace hidraw
