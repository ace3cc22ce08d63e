// What an emulated /dev/hidraw node answers to each ioctl, checked against the kernel's hidraw
// answers for the node's own facts, without a testbed.
#include "tools/hidraw/IoctlResponder.h"

#include "support/CaseName.h"

#include <gtest/gtest.h>

#include <linux/hidraw.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <string>
#include <vector>

namespace
{

using simunit::Bytes;

// The expected values in the tests below follow from these facts: a descriptor of 6 bytes, a name
// and a phys of 12 characters each, and a uniq of 4. Whoever changes a field here must change the
// table's results with it.
hidraw::NodeState attachedNode()
{
    hidraw::NodeState node;
    node.attached = true;
    node.descriptor = { 0x06, 0x00, 0xFF, 0x09, 0x01, 0xC0 };
    node.vendorId = 0x04D8;
    node.productId = 0x003C;
    node.name = "Maker Widget";
    node.phys = "usb-1/input0";
    node.uniq = "SN-7";
    return node;
}

// A count one above the text's length takes in the terminating zero, which c_str() guarantees:
// "SN-7" with 5 gives four letters and a zero. A larger count would read past the string, a
// smaller one cuts it, as "Maker Widget" with 4 gives "Make".
Bytes textBytes (const std::string& text, std::size_t count)
{
    return Bytes (text.c_str(), text.c_str() + count);
}

struct IoctlCase
{
    const char* name;
    unsigned long request;
    // On success this is 0 or the number of bytes answered, depending on the request; on failure
    // it is -1 and the reason stands in error.
    long result;
    int error;
    Bytes data;
};

// GoogleTest finds this overload through the type's namespace and prints the row's name in failure
// messages instead of its raw bytes.
void PrintTo (const IoctlCase& row, std::ostream* os)
{
    *os << row.name;
}

class HidrawIoctl : public ::testing::TestWithParam<IoctlCase>
{};

TEST_P (HidrawIoctl, AnswersAsTheKernelsHidrawDoes)
{
    const IoctlCase& row = GetParam();
    // Each row gets a freshly built node, so no request can depend on what an earlier one did.
    const hidraw::IoctlAnswer answer = hidraw::answerIoctl (row.request, attachedNode());
    EXPECT_EQ (answer.result, row.result);
    EXPECT_EQ (answer.error, row.error);
    EXPECT_EQ (answer.data, row.data);
}

// The descriptor size is spelled out as four bytes with the lowest first, which ties that row to a
// little-endian host with a four-byte int. A failing row expects no data at all, not a zeroed
// buffer.
INSTANTIATE_TEST_SUITE_P (Requests, HidrawIoctl,
                          ::testing::Values (
                              // The descriptor's 6 bytes, as a native int.
                              IoctlCase { "DescriptorSize", HIDIOCGRDESCSIZE, 0, 0, Bytes { 6, 0, 0, 0 } },
                              // The terminating zero counts, as in the kernel's answer.
                              IoctlCase { "Name", HIDIOCGRAWNAME (64), 13, 0, textBytes ("Maker Widget", 13) },
                              IoctlCase { "Phys", HIDIOCGRAWPHYS (64), 13, 0, textBytes ("usb-1/input0", 13) },
                              IoctlCase { "Uniq", HIDIOCGRAWUNIQ (64), 5, 0, textBytes ("SN-7", 5) },
                              // A buffer too short for the name gets what fits, without the terminating zero.
                              IoctlCase { "NameIntoTooShortBuffer", HIDIOCGRAWNAME (4), 4, 0, textBytes ("Make", 4) },
                              IoctlCase { "SetFeatureStalls", HIDIOCSFEATURE (9), -1, EPIPE, {} },
                              IoctlCase { "GetFeatureStalls", HIDIOCGFEATURE (9), -1, EPIPE, {} },
                              // The descriptor-size request with a two-byte argument is not one hidraw knows.
                              IoctlCase { "DescriptorSizeIntoTooShortBuffer", _IOR ('H', 0x01, short), -1, ENOTTY, {} },
                              IoctlCase { "NameWrittenInstead", _IOC (_IOC_WRITE, 'H', 0x04, 64), -1, ENOTTY, {} },
                              IoctlCase { "TerminalRequest", TCGETS, -1, ENOTTY, {} }),
                          testsupport::CaseName());

TEST (HidrawIoctlAnswer, DescriptorCarriesItsSizeAndBytes)
{
    const hidraw::IoctlAnswer answer = hidraw::answerIoctl (HIDIOCGRDESC, attachedNode());
    ASSERT_EQ (answer.result, 0);
    // The answer has the size of the whole kernel structure, not just of the 6 bytes in use. The
    // check has to stop the test here, because the cast below reads the buffer as that structure.
    ASSERT_EQ (answer.data.size(), sizeof (hidraw_report_descriptor));
    const auto* sent = reinterpret_cast<const hidraw_report_descriptor*> (answer.data.data());
    EXPECT_EQ (sent->size, 6u);
    EXPECT_EQ (Bytes (sent->value, sent->value + 6), attachedNode().descriptor);
}

TEST (HidrawIoctlAnswer, RawInfoIsAUsbDeviceWithItsIds)
{
    const hidraw::IoctlAnswer answer = hidraw::answerIoctl (HIDIOCGRAWINFO, attachedNode());
    ASSERT_EQ (answer.result, 0);
    ASSERT_EQ (answer.data.size(), sizeof (hidraw_devinfo));
    const auto* info = reinterpret_cast<const hidraw_devinfo*> (answer.data.data());
    EXPECT_EQ (info->bustype, static_cast<__u32> (BUS_USB));
    // The kernel declares both ids as signed 16-bit fields. The cast compares their bit patterns,
    // which matters for ids from 0x8000 up, where the signed value would be negative.
    EXPECT_EQ (static_cast<std::uint16_t> (info->vendor), 0x04D8);
    EXPECT_EQ (static_cast<std::uint16_t> (info->product), 0x003C);
}

TEST (HidrawIoctlAnswer, UnpluggedNodeFailsEveryRequestWithNoDevice)
{
    hidraw::NodeState node = attachedNode();
    node.attached = false;
    // One request of each kind of answer is tried: an int, a structure and a text. With the node
    // detached, all three must give ENODEV and no data, although the node's facts are still filled
    // in.
    for (const unsigned long request :
         std::vector<unsigned long> { HIDIOCGRDESCSIZE, HIDIOCGRAWINFO, HIDIOCGRAWNAME (64) })
    {
        const hidraw::IoctlAnswer answer = hidraw::answerIoctl (request, node);
        EXPECT_EQ (answer.result, -1) << std::hex << request;
        EXPECT_EQ (answer.error, ENODEV) << std::hex << request;
        EXPECT_TRUE (answer.data.empty()) << std::hex << request;
    }
}

// The node is still attached here, so the error is EIO and not ENODEV, and the raw info is
// answered as usual. That tells a node whose descriptor size can't be read from one that is gone.
TEST (HidrawIoctlAnswer, NodeThatRefusesTheOpenFailsOnlyTheDescriptorSize)
{
    hidraw::NodeState node = attachedNode();
    node.refuseOpen = true;
    EXPECT_EQ (hidraw::answerIoctl (HIDIOCGRDESCSIZE, node).error, EIO);
    EXPECT_EQ (hidraw::answerIoctl (HIDIOCGRDESCSIZE, node).result, -1);
    EXPECT_EQ (hidraw::answerIoctl (HIDIOCGRAWINFO, node).result, 0);
}

} // namespace
