// The report descriptor reader HidPort uses to send full-length output reports on Linux.
#include "support/CaseName.h"

#include "hid/ReportDescriptor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<std::uint8_t>;

// "06 00 FF" -> {0x06, 0x00, 0xFF}; keeps the descriptors below readable as they appear in dumps.
Bytes hex (const std::string& text)
{
    Bytes bytes;
    std::istringstream in (text);
    unsigned int byte = 0;
    while (in >> std::hex >> byte)
        bytes.push_back (static_cast<std::uint8_t> (byte));
    return bytes;
}

// ---- Output report length ----

struct DescriptorCase
{
    const char* name;
    const char* descriptor;
    std::optional<std::size_t> expected;
};

void PrintTo (const DescriptorCase& c, std::ostream* out)
{
    *out << c.name;
}

// Expected lengths are worked out by hand from the items: Report Size (75/77) times Report Count
// (95/96/97) summed over the Output items (91), in bytes, rounded up.
const DescriptorCase descriptorCases[] = {
    { "VendorDefined64In64Out", "06 00 FF 09 01 A1 01 15 00 26 FF 00 75 08 95 40 09 01 81 02 95 40 09 01 91 02 C0",
      64 },
    { "TwoByteReportCount128Out", "06 00 FF 09 01 A1 01 75 08 96 80 00 09 01 91 02 C0", 128 },
    { "FourByteItemsReadLittleEndian", "77 08 00 00 00 97 40 00 00 00 91 02", 64 },
    { "NineBitsRoundUpToTwoBytes", "75 03 95 03 91 02", 2 },
    { "TwoOutputItemsSummedInputIgnored", "75 08 95 10 91 02 95 20 81 02 75 01 95 08 91 03", 17 },
    { "PopRestoresPushedSizeAndCount", "75 08 95 40 A4 75 01 95 03 91 02 B4 91 02", 65 },
    { "LongItemDataSkipped", "FE 03 10 91 02 95 75 08 95 20 91 02", 32 },
    { "LargestReportTheKernelMoves", "75 08 96 00 40 91 02", 16384 },
    { "LongerThanTheKernelMoves", "75 08 96 01 40 91 02", std::nullopt },
    { "HostileSizeTimesCount", "77 FF FF FF FF 97 FF FF FF FF 91 02 91 02", std::nullopt },
    { "ReportIdBeforeOutput", "06 00 FF 09 01 A1 01 85 01 75 08 95 40 09 01 81 02 95 40 09 01 91 02 C0", std::nullopt },
    { "ReportIdAfterOutput", "75 08 95 40 91 02 85 02 95 04 81 02", std::nullopt },
    { "NoOutputItem", "06 00 FF 09 01 A1 01 75 08 95 40 09 01 81 02 C0", std::nullopt },
    { "OutputOfZeroBits", "75 00 95 40 91 02", std::nullopt },
    { "Empty", "", std::nullopt },
    { "TwoByteItemCutShort", "75 08 96 40", std::nullopt },
    { "FourByteItemCutShortAfterOutput", "75 08 95 40 91 02 27 FF FF", std::nullopt },
    { "LongItemHeaderCutShort", "75 08 95 40 91 02 FE 05", std::nullopt },
    { "LongItemDataCutShort", "75 08 95 40 91 02 FE 05 10 01 02", std::nullopt },
    { "PopWithoutPush", "B4 75 08 95 40 91 02", std::nullopt },
    { "PushesBeyondTheStack", "75 08 95 40 A4 A4 A4 A4 A4 A4 A4 A4 A4 91 02", std::nullopt },
};

class OutputReportLength : public ::testing::TestWithParam<DescriptorCase>
{};

TEST_P (OutputReportLength, MatchesTheDescriptorsOutputItems)
{
    // An exactly sized heap copy, so a read past the end shows under the sanitizers.
    const Bytes descriptor = hex (GetParam().descriptor);
    EXPECT_EQ (reportdescriptor::outputReportLength (descriptor.data(), descriptor.size()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P (Descriptors, OutputReportLength, ::testing::ValuesIn (descriptorCases),
                          testsupport::CaseName());

// Every cut through the middle of an item must be refused, never read on; cuts on an item boundary
// measure what came before. The typical descriptor's Output item ends at byte 26, so only cuts from
// there on have output bits.
TEST (OutputReportLengthCuts, EveryPrefixOfTheTypicalDescriptor)
{
    const Bytes full = hex ("06 00 FF 09 01 A1 01 15 00 26 FF 00 75 08 95 40 09 01 81 02 95 40 09 01 91 02 C0");
    // Item boundaries of that descriptor, by hand.
    const std::vector<std::size_t> boundaries { 0, 3, 5, 7, 9, 12, 14, 16, 18, 20, 22, 24, 26, 27 };
    for (std::size_t cut = 0; cut <= full.size(); ++cut)
    {
        SCOPED_TRACE ("cut at " + std::to_string (cut));
        const Bytes prefix (full.begin(), full.begin() + static_cast<std::ptrdiff_t> (cut));
        const bool onBoundary = std::find (boundaries.begin(), boundaries.end(), cut) != boundaries.end();
        const std::optional<std::size_t> expected =
            onBoundary && cut >= 26 ? std::optional<std::size_t> (64) : std::nullopt;
        EXPECT_EQ (reportdescriptor::outputReportLength (prefix.data(), prefix.size()), expected);
    }
}

// ---- Hidraw node paths ----

struct PathCase
{
    const char* devicePath;
    std::optional<std::string> sysfsPath;
};

void PrintTo (const PathCase& c, std::ostream* out)
{
    *out << '"' << c.devicePath << '"';
}

const PathCase pathCases[] = {
    { "/dev/hidraw0", std::string ("/sys/class/hidraw/hidraw0/device/report_descriptor") },
    { "/dev/hidraw12", std::string ("/sys/class/hidraw/hidraw12/device/report_descriptor") },
    { "sim:0", std::nullopt },
    { "", std::nullopt },
    { "/dev/hidraw", std::nullopt },
    { "/dev/hidrawx", std::nullopt },
    { "/dev/hidraw1x", std::nullopt },
    { "/dev/hidraw-1", std::nullopt },
    { "/dev/hidraw0/../x", std::nullopt },
    { "/dev/../dev/hidraw0", std::nullopt },
    { "hidraw0", std::nullopt },
    { "/dev/usb/hidraw0", std::nullopt },
    { "1-2:1.0", std::nullopt },
};

class SysfsDescriptorPath : public ::testing::TestWithParam<PathCase>
{};

TEST_P (SysfsDescriptorPath, OnlyPlainHidrawNodesMapIntoSysfs)
{
    EXPECT_EQ (reportdescriptor::sysfsDescriptorPath (GetParam().devicePath), GetParam().sysfsPath);
}

INSTANTIATE_TEST_SUITE_P (Paths, SysfsDescriptorPath, ::testing::ValuesIn (pathCases));

// The simulated unit's paths, other back ends' paths and nodes that do not exist all give no bytes,
// which leaves HidPort sending reports unchanged.
TEST (ReadHidrawDescriptor, NothingForPathsWithoutADescriptor)
{
    for (const char* path : { "sim:0", "/dev/hidraw0/../x", "/dev/hidraw4294967295" })
    {
        SCOPED_TRACE (path);
        EXPECT_TRUE (reportdescriptor::readHidrawDescriptor (path).empty());
    }
}

} // namespace
