#include "hid/ReportDescriptor.h"

#include <array>
#include <fstream>

namespace reportdescriptor
{

namespace
{

// Item prefixes with their size bits masked off.
constexpr std::uint8_t outputItem = 0x90;
constexpr std::uint8_t reportSizeItem = 0x74;
constexpr std::uint8_t reportIdItem = 0x84;
constexpr std::uint8_t reportCountItem = 0x94;
constexpr std::uint8_t pushItem = 0xA4;
constexpr std::uint8_t popItem = 0xB4;
// A long item: prefix, data size, tag, then the data. No long item tags are defined, so its data
// is only skipped.
constexpr std::uint8_t longItemPrefix = 0xFE;

// The kernel will not move a report longer than HID_MAX_BUFFER_SIZE; anything beyond is nonsense,
// and bounding the sum keeps it from overflowing on hostile Report Size and Count values.
constexpr std::uint64_t maxReportBits = 16384 * 8;

// The globals an Output item depends on, as Push and Pop save and restore them.
struct Globals
{
    std::uint32_t reportSize = 0;
    std::uint32_t reportCount = 0;
};

// Deep enough for any real descriptor; the kernel itself allows only 4 levels.
constexpr std::size_t maxPushDepth = 8;

} // namespace

std::optional<std::size_t> outputReportLength (const std::uint8_t* descriptor, std::size_t length)
{
    if (descriptor == nullptr)
        return std::nullopt;

    Globals globals;
    std::array<Globals, maxPushDepth> stack {};
    std::size_t depth = 0;
    std::uint64_t outputBits = 0;

    std::size_t pos = 0;
    while (pos < length)
    {
        const std::uint8_t prefix = descriptor[pos++];
        if (prefix == longItemPrefix)
        {
            if (length - pos < 2)
                return std::nullopt;
            const std::size_t dataSize = descriptor[pos];
            pos += 2;
            if (length - pos < dataSize)
                return std::nullopt;
            pos += dataSize;
            continue;
        }

        const std::size_t sizeCode = prefix & 0x03u;
        const std::size_t dataSize = sizeCode == 3 ? 4 : sizeCode;
        if (length - pos < dataSize)
            return std::nullopt;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < dataSize; ++i)
            value |= static_cast<std::uint32_t> (descriptor[pos + i]) << (8 * i);
        pos += dataSize;

        switch (prefix & 0xFCu)
        {
            case reportSizeItem: globals.reportSize = value; break;
            case reportCountItem: globals.reportCount = value; break;
            case reportIdItem:
                // Once a descriptor names a report ID every report of the device carries one, so
                // there is no output report without an ID to measure.
                return std::nullopt;
            case pushItem:
                if (depth == stack.size())
                    return std::nullopt;
                stack[depth++] = globals;
                break;
            case popItem:
                if (depth == 0)
                    return std::nullopt;
                globals = stack[--depth];
                break;
            case outputItem:
                outputBits += static_cast<std::uint64_t> (globals.reportSize) * globals.reportCount;
                if (outputBits > maxReportBits)
                    return std::nullopt;
                break;
            default: break;
        }
    }

    if (outputBits == 0)
        return std::nullopt;
    return static_cast<std::size_t> ((outputBits + 7) / 8);
}

std::optional<std::string> sysfsDescriptorPath (const std::string& devicePath)
{
    static const std::string nodePrefix = "/dev/";
    static const std::string namePrefix = "hidraw";
    if (devicePath.compare (0, nodePrefix.size(), nodePrefix) != 0)
        return std::nullopt;
    const std::string name = devicePath.substr (nodePrefix.size());
    if (name.compare (0, namePrefix.size(), namePrefix) != 0 || name.size() == namePrefix.size())
        return std::nullopt;
    // Digits only: nothing else may reach the path we build, so it cannot climb out of sysfs.
    for (std::size_t i = namePrefix.size(); i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9')
            return std::nullopt;
    return "/sys/class/hidraw/" + name + "/device/report_descriptor";
}

std::vector<std::uint8_t> readHidrawDescriptor (const std::string& devicePath)
{
    const auto sysfsPath = sysfsDescriptorPath (devicePath);
    if (! sysfsPath)
        return {};
    std::ifstream file (*sysfsPath, std::ios::binary);
    if (! file)
        return {};
    std::vector<std::uint8_t> bytes (maxDescriptorBytes);
    file.read (reinterpret_cast<char*> (bytes.data()), static_cast<std::streamsize> (bytes.size()));
    // A short read ends at the end of the file, which sets failbit as well; only a read error
    // (badbit) makes the bytes unusable.
    if (file.bad())
        return {};
    bytes.resize (static_cast<std::size_t> (file.gcount()));
    return bytes;
}

} // namespace reportdescriptor
