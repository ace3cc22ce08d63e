#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Just enough of a binary HID report descriptor to learn how long the device's output report is,
// so HidPort can send every report at full length where the system does not fill it up itself.
namespace reportdescriptor
{

// Largest report descriptor the Linux kernel accepts (HID_MAX_DESCRIPTOR_SIZE).
constexpr std::size_t maxDescriptorBytes = 4096;

// The length in bytes (bits rounded up) of the output report of a device without report IDs, the
// report number byte not counted. Nothing when the descriptor has no output bits, uses report IDs,
// gives more than the kernel moves in one report (16384 bytes), or is malformed or cut short. Reads
// no byte outside `descriptor[0, length)`.
std::optional<std::size_t> outputReportLength (const std::uint8_t* descriptor, std::size_t length);

// For a hidraw node "/dev/hidrawN" (N decimal digits only) the sysfs file holding its report
// descriptor, "/sys/class/hidraw/hidrawN/device/report_descriptor"; nothing for any other path.
std::optional<std::string> sysfsDescriptorPath (const std::string& devicePath);

// The report descriptor of a hidraw node, at most maxDescriptorBytes; empty when the path is no
// hidraw node or the file cannot be read.
std::vector<std::uint8_t> readHidrawDescriptor (const std::string& devicePath);

} // namespace reportdescriptor
