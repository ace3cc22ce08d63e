// The port and the panel through the system's own hidapi (hidraw back end), against units emulated
// at the kernel interface: real enumeration through udev, the open ioctl, write() and poll()/read()
// on a /dev/hidraw node. This binary runs under umockdev's preload library.
#include "support/CaseName.h"
#include "support/LogLines.h"
#include "support/PanelDriver.h"
#include "support/PortReads.h"
#include "support/ReferenceFraming.h"
#include "support/TextFiles.h"
#include "support/Timing.h"
#include "support/Tolerances.h"
#include "support/UnitSetup.h"

#include "hid/HidPort.h"
#include "tools/hidraw/EmulatedUnits.h"
#include "tools/simunit/SimulatedUnit.h"

#include <gtest/gtest.h>
#include <hidapi/hidapi.h>

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#ifndef MAIN_IMAGE_PATH
 #error "MAIN_IMAGE_PATH must name the main image's Intel HEX file"
#endif

using namespace testsupport;

namespace
{

using std::chrono::milliseconds;

// Each wide character is cast to a single char, so only plain ASCII text is sure to come through
// unchanged. A null pointer gives an empty string, which covers a device for which hidapi has no
// serial number or product name.
std::string narrow (const wchar_t* text)
{
    std::string result;
    for (; text != nullptr && *text != 0; ++text)
        result += static_cast<char> (*text);
    return result;
}

// Holds its own copies of the compared fields, because the strings in a hid_device_info are
// released together with the enumeration list.
struct Listing
{
    std::string path;
    std::string serial;
    std::string product;
    unsigned short productId = 0;

    // All four fields count, so comparing two vectors of listings also checks the order in which
    // the devices were found.
    bool operator== (const Listing& other) const
    {
        return path == other.path && serial == other.serial && product == other.product && productId == other.productId;
    }
};

void PrintTo (const Listing& listing, std::ostream* os)
{
    *os << listing.path << ' ' << listing.serial << ' ' << listing.product << " pid " << listing.productId;
}

// Vendor and product 0 act as wildcards in hid_enumerate, so every device on the bus is listed.
// The copies must be made before the list is freed. hid_exit then ends the library's use, and for
// that reason the tests call this only while no port is open; hidapi starts itself again at the
// next enumeration or open.
std::vector<Listing> enumerateAll()
{
    std::vector<Listing> listings;
    hid_device_info* all = hid_enumerate (0, 0);
    for (const hid_device_info* info = all; info != nullptr; info = info->next)
        listings.push_back (
            { info->path, narrow (info->serial_number), narrow (info->product_string), info->product_id });
    hid_free_enumeration (all);
    hid_exit();
    return listings;
}

//==============================================================================
// The port through the real library

TEST (HidrawPort, EnumerationReadsPathSerialAndProductFromSysfs)
{
    hidraw::EmulatedUnits units (unitWith (simunit::DeviceSet::otherProductFirst), {});
    // An empty error means the emulated nodes came up. Each test asserts this before anything
    // else, so that a broken test bed is not mistaken for a fault in the port.
    ASSERT_EQ (units.error(), "");
    const std::vector<Listing> expected {
        { "/dev/hidraw0", "SIM-OTHER", "Simulated other device", simunit::otherProductId },
        { "/dev/hidraw1", "SIM-0", "Simulated boot loader", simunit::bootProductId },
    };
    EXPECT_EQ (enumerateAll(), expected);

    // The device with the other product ID is listed first, and still not opened.
    HidPort port;
    ASSERT_TRUE (port.open());
    ASSERT_NE (units.unitOf ("/dev/hidraw0"), nullptr);
    ASSERT_NE (units.unitOf ("/dev/hidraw1"), nullptr);
    // Each emulated unit keeps its own record of opened paths, so an empty list shows that the
    // port left this node alone, not merely that it settled on the other one.
    EXPECT_EQ (units.unitOf ("/dev/hidraw0")->snapshot().openedPaths, std::vector<std::string> {});
    EXPECT_EQ (units.unitOf ("/dev/hidraw1")->snapshot().openedPaths, std::vector<std::string> { "/dev/hidraw1" });
    port.close();
}

// The descriptor's output length leaves out the leading report number, while the request and write
// lengths include it. The expected write is therefore the larger of requestLength and
// descriptorOutputLength + 1: a request of 8 with a descriptor of 128 gives 129, and one of 60
// with a descriptor of 32 stays 60.
struct FillCase
{
    const char* name;
    std::size_t descriptorOutputLength;
    std::size_t requestLength;
    std::size_t expectedWriteLength;
};

void PrintTo (const FillCase& row, std::ostream* os)
{
    *os << row.name;
}

class HidrawFill : public ::testing::TestWithParam<FillCase>
{};

// Sends one version request of the row's length through the port, then compares what the emulated
// node recorded with what was handed in: same leading bytes, zeros behind them, and the expected
// total.
TEST_P (HidrawFill, NodeReceivesTheRequestFilledToTheDescriptorsOutputLength)
{
    const FillCase& row = GetParam();
    hidraw::NodeOptions options;
    options.outputReportLength = row.descriptorOutputLength;
    hidraw::EmulatedUnits units (simunit::Config {}, options);
    ASSERT_EQ (units.error(), "");

    // The version request, followed by zero bytes up to the length asked for: the unit ignores
    // padding behind the frame, so it still answers.
    Bytes request = versionRequestReport;
    request.resize (row.requestLength, 0x00);

    HidPort port;
    ASSERT_TRUE (port.open());
    // Any result that is not negative counts as success here; how many bytes really went out is
    // judged from the node's own record below.
    EXPECT_GE (port.write (request.data(), request.size()), 0);
    std::array<std::uint8_t, HidPort::maxReadBytes> buffer {};
    const int count = readWithin (port, buffer.data(), 1000);
    port.close();

    const std::vector<Bytes> writes = units.writesTo ("/dev/hidraw0");
    // Exactly one write, so a long request was neither split in two nor sent again.
    ASSERT_EQ (writes.size(), 1u);
    // Fatal on purpose: the expected length is never below the request's in the rows, so once it
    // holds, the comparison with the request cannot run past the end of the recorded write.
    ASSERT_EQ (writes[0].size(), row.expectedWriteLength);
    EXPECT_TRUE (std::equal (request.begin(), request.end(), writes[0].begin())) << "the request changed on its way";
    for (std::size_t i = request.size(); i < writes[0].size(); ++i)
        ASSERT_EQ (writes[0][i], 0) << "byte " << i << " of the filled report";

    // hidraw hands over the unit's whole 64-byte input report; the library adds no report number.
    ASSERT_EQ (count, 64);
    // Only the frame at the front is compared; the rest of the 64 bytes is left unchecked.
    EXPECT_TRUE (std::equal (versionAnswerFrame.begin(), versionAnswerFrame.end(), buffer.begin()));
}

// The rows lie on both sides of the filling rule. The last one is its boundary: 64 bytes of
// descriptor plus the report number make 65, exactly the request's length, so nothing is added.
INSTANTIATE_TEST_SUITE_P (Descriptors, HidrawFill,
                          ::testing::Values (FillCase { "ShortRequestFilledTo128", 128, 8, 129 },
                                             FillCase { "LongestRequestFilledTo128", 128, 90, 129 },
                                             FillCase { "ShortRequestFilledTo32", 32, 8, 33 },
                                             FillCase { "RequestLongerThanTheReportUnchanged", 32, 60, 60 },
                                             FillCase { "RequestOfExactlyTheReportUnchanged", 64, 65, 65 }),
                          testsupport::CaseName());

// The unit's answer faults reach the program through the node as they do through the stand-in.
struct AnswerFaultCase
{
    const char* name;
    // A plain function pointer, so the rows can use only lambdas without captures. It changes a
    // default configuration before the unit is created.
    void (*configure) (simunit::Config&);
    bool answered;
    std::uint8_t answerCode; // first payload byte of the answer frame, when answered
    int earliestMs;          // the answer is not readable before this
};

void PrintTo (const AnswerFaultCase& row, std::ostream* os)
{
    *os << row.name;
}

class HidrawAnswerFault : public ::testing::TestWithParam<AnswerFaultCase>
{};

// Sends one version request and times the answer from just before the write. A silent unit is
// given 600 ms in which no byte may arrive; the others get up to 2000 ms, well beyond the longest
// configured delay of 300 ms.
TEST_P (HidrawAnswerFault, ReachesTheProgramThroughTheNode)
{
    const AnswerFaultCase& row = GetParam();
    simunit::Config config;
    row.configure (config);
    hidraw::EmulatedUnits units (config, {});
    ASSERT_EQ (units.error(), "");

    HidPort port;
    ASSERT_TRUE (port.open());
    const auto start = SteadyClock::now();
    EXPECT_GE (port.write (versionRequestReport.data(), versionRequestReport.size()), 0);
    std::array<std::uint8_t, HidPort::maxReadBytes> buffer {};
    const int count = readWithin (port, buffer.data(), row.answered ? 2000 : 600);
    const auto took = std::chrono::duration_cast<milliseconds> (SteadyClock::now() - start).count();
    port.close();

    if (! row.answered)
    {
        EXPECT_EQ (count, 0) << "an answer came from a unit that stays silent";
        return;
    }
    // At least three bytes are needed, because an escaped code is read from buffer[2].
    ASSERT_GT (count, 2);
    // SOH, then the code, escaped when it is one of the framing bytes.
    EXPECT_EQ (buffer[0], 0x01);
    // Code 0x01 equals SOH, so it arrives as 0x01 0x10 0x01 and is taken from buffer[2]. Code 0x7E
    // needs no escape and is found directly in buffer[1].
    const std::uint8_t code = buffer[1] == 0x10 ? buffer[2] : buffer[1];
    EXPECT_EQ (code, row.answerCode);
    EXPECT_GE (took, row.earliestMs);
}

// The "Late" row delays the answer by 300 ms but accepts it from 290 ms on, which leaves 10 ms for
// differences between the clocks and for rounding. In the "Silent" row the code and the time are
// never looked at.
INSTANTIATE_TEST_SUITE_P (
    Faults, HidrawAnswerFault,
    ::testing::Values (AnswerFaultCase { "AtOnce", [] (simunit::Config&) {}, true, 0x01, 0 },
                       AnswerFaultCase { "Late", [] (simunit::Config& c) { c.answerDelayMs = 300; }, true, 0x01, 290 },
                       AnswerFaultCase { "Silent", [] (simunit::Config& c) { c.silentCodes = { 1 }; }, false, 0, 0 },
                       AnswerFaultCase { "UnknownCode", [] (simunit::Config& c) { c.answerCodeOverride = 0x7E; }, true,
                                         0x7E, 0 }),
    testsupport::CaseName());

// Follows one unplug from the first request to a new connection: the node vanishes, the open port
// turns from "nothing to read" to failure, and a unit plugged in afterwards is reached through a
// fresh port.
TEST (HidrawPort, UnplugWhileOpenFailsReadsAndWritesAtOnceAndANewNodeOpens)
{
    simunit::Config config;
    // The single version request written below is the one that sets off the unplug.
    config.unplugAfterRequests = 1;
    hidraw::EmulatedUnits units (config, {});
    ASSERT_EQ (units.error(), "");

    HidPort port;
    ASSERT_TRUE (port.open());
    EXPECT_GE (port.write (versionRequestReport.data(), versionRequestReport.size()), 0);
    ASSERT_TRUE (units.waitFor ([&] { return units.nodes().empty(); }, 2000)) << "the node was not pulled out";

    // The unplug reaches the open file a moment later, as a real one does; no call waits for it.
    std::array<std::uint8_t, HidPort::maxReadBytes> buffer {};
    int readResult = 0;
    const auto deadline = SteadyClock::now() + milliseconds (1000);
    // A read that returns 0 only means nothing has arrived yet, so the loop goes on until the
    // result changes or a second has passed. An answer, being positive, would also end the loop
    // and then fail the check for -1.
    while (readResult == 0 && SteadyClock::now() < deadline)
    {
        const auto before = SteadyClock::now();
        readResult = port.read (buffer.data());
        // Timed for every single read, so one blocking call is caught even if the loop as a whole
        // finishes in time.
        ASSERT_LT (SteadyClock::now() - before, milliseconds (100)) << "a read waited on the unplugged node";
        std::this_thread::sleep_for (milliseconds (1));
    }
    EXPECT_EQ (readResult, -1);
    const auto start = SteadyClock::now();
    EXPECT_EQ (port.write (versionRequestReport.data(), versionRequestReport.size()), -1);
    EXPECT_LT (SteadyClock::now() - start, milliseconds (500)) << "a write on the unplugged node waited";
    port.close();
    // The port is closed first, since enumerateAll ends the library's use. The empty list shows
    // that the unit is gone from enumeration too, not only from the open file.
    EXPECT_TRUE (enumerateAll().empty());

    const std::string replugged = units.plug (simunit::devicesFor (simunit::DeviceSet::one).front());
    // The new node takes the next number instead of reusing hidraw0, so opening it depends on a
    // fresh enumeration and not on a remembered path.
    EXPECT_EQ (replugged, "/dev/hidraw1");
    HidPort again;
    ASSERT_TRUE (again.open());
    EXPECT_GE (again.write (versionRequestReport.data(), versionRequestReport.size()), 0);
    EXPECT_EQ (readWithin (again, buffer.data(), 1000), 64);
    again.close();
}

// As Wine's HID driver does: open the node the moment it appears, then at once the ioctl with
// which a program learns the report descriptor, a request and its answer.
TEST (HidrawPort, NodeAnswersFromTheMomentItAppears)
{
    // Starts without a node, so that the opener thread is already trying when the unit is plugged
    // in.
    hidraw::EmulatedUnits units (unitWith (simunit::DeviceSet::none), {});
    ASSERT_EQ (units.error(), "");

    std::atomic<bool> stop { false };
    // Written by the opener thread and read here only after join(), which orders the two accesses;
    // that is why it need not be atomic, unlike stop.
    int fd = -1;
    // Spins without sleeping, so that the open lands as close as possible to the moment the node
    // appears.
    std::thread opener ([&] {
        while (! stop && (fd = ::open ("/dev/hidraw0", O_RDWR | O_CLOEXEC)) < 0)
        {}
    });
    const std::string node = units.plug (simunit::devicesFor (simunit::DeviceSet::one).front());
    // An empty name means that plugging in failed. No node will then appear, and without the stop
    // flag the opener would spin forever and join() would never return.
    if (node.empty())
        stop = true;
    // Joined before the next assertion, because a failing ASSERT returns from the test and
    // destroying a thread that is still joinable terminates the program.
    opener.join();
    ASSERT_EQ (node, "/dev/hidraw0") << units.error();
    ASSERT_GE (fd, 0);

    int descriptorSize = 0;
    EXPECT_EQ (::ioctl (fd, HIDIOCGRDESCSIZE, &descriptorSize), 0);
    EXPECT_GT (descriptorSize, 0);
    // Written straight to the file descriptor, past HidPort and hidapi, so nothing is filled up
    // and the full count returned is the request's own length.
    EXPECT_EQ (::write (fd, versionRequestReport.data(), versionRequestReport.size()),
               static_cast<ssize_t> (versionRequestReport.size()));
    pollfd input { fd, POLLIN, 0 };
    ASSERT_EQ (::poll (&input, 1, 1000), 1) << "no answer within a second";
    std::array<std::uint8_t, 64> answer {};
    ASSERT_EQ (::read (fd, answer.data(), answer.size()), 64);
    EXPECT_TRUE (std::equal (versionAnswerFrame.begin(), versionAnswerFrame.end(), answer.begin()));
    ::close (fd);
}

// Here the node can be found but not used: enumeration lists it, its open ioctl fails, and the
// port must report failure without keeping the file open.
TEST (HidrawPort, NodeThatFailsTheOpenIoctlIsNotOpened)
{
    hidraw::NodeOptions options;
    options.refuseOpen = true;
    hidraw::EmulatedUnits units (simunit::Config {}, options);
    ASSERT_EQ (units.error(), "");
    ASSERT_EQ (enumerateAll().size(), 1u) << "the node is listed all the same";

    HidPort port;
    EXPECT_FALSE (port.open());
    // The ioctl needs an open file, so the node was already open when the refusal came. The count
    // of clients has to fall back to zero.
    EXPECT_TRUE (units.waitFor ([&] { return units.openClients ("/dev/hidraw0") == 0; }, 1000))
        << "the failed open left the node open";
    port.close();
}

// The unit holds the write for 5000 ms. The lower bound of 4900 shows that the port waited for the
// system's verdict instead of giving up early; the upper bound keeps the failure within the port's
// own 6000 ms.
TEST (HidrawPort, WriteTheUnitDoesNotTakeFailsAfterTheKernelsFiveSeconds)
{
    simunit::Config config;
    config.blockedWriteMs = 5000;
    hidraw::EmulatedUnits units (config, {});
    ASSERT_EQ (units.error(), "");

    HidPort port;
    ASSERT_TRUE (port.open());
    const auto start = SteadyClock::now();
    EXPECT_EQ (port.write (versionRequestReport.data(), versionRequestReport.size()), -1);
    const auto took = std::chrono::duration_cast<milliseconds> (SteadyClock::now() - start).count();
    EXPECT_GE (took, 4900);
    EXPECT_LT (took, 6000) << "the port must give a write up within 6000 ms";
    port.close();
}

//==============================================================================
// The panel through the real library

class HidrawPanel : public ::testing::Test
{
protected:
    // The units come up before the panel is built, so whatever the panel looks for is already in
    // place. TearDown takes the two down in the opposite order.
    void start (const simunit::Config& config, const hidraw::NodeOptions& options = {})
    {
        units = std::make_unique<hidraw::EmulatedUnits> (config, options);
        ASSERT_EQ (units->error(), "");
        driver = std::make_unique<PanelDriver>();
    }

    void TearDown() override
    {
        // The panel first: it closes its connection while the node still answers.
        driver.reset();
        units.reset();
    }

    // With ten lines this copies indexes 8 and 9. With fewer than two, jmax holds the start at 0
    // and the result is simply shorter.
    juce::StringArray lastTwoLines() const
    {
        const juce::StringArray& lines = driver->lines();
        juce::StringArray tail;
        for (int i = juce::jmax (0, lines.size() - 2); i < lines.size(); ++i)
            tail.add (lines[i]);
        return tail;
    }

    // The steps run in order and the first failure ends them with false: the click, then the
    // watchdog stopping, then the version line as the newest one. A true result therefore means
    // the unit has answered, not just that its node was opened.
    bool connect()
    {
        return driver->click ("Connect") && driver->waitForWatchdog (3000)
               && driver->waitForLastLine ("Bootloader Firmware Version: 1.5", 2000);
    }

    std::unique_ptr<hidraw::EmulatedUnits> units;
    std::unique_ptr<PanelDriver> driver;
};

// Runs the whole path from the buttons to the node and back: the panel programs the image, the
// emulated unit writes out what it received, and that file must equal the source image byte for
// byte.
TEST_F (HidrawPanel, ProgramsTheMainImageAndDisconnectClosesTheNode)
{
    start (simunit::Config {});
    ASSERT_TRUE (connect());
    EXPECT_EQ (units->openClients ("/dev/hidraw0"), 1);
    ASSERT_TRUE (driver->programMainImage());
    ASSERT_TRUE (driver->waitForLastLine (completionLine, 60000)) << "last line: " << driver->lastLine();

    juce::StringArray expectedTail;
    expectedTail.add ("Programming progress: 90%");
    expectedTail.add (completionLine);
    EXPECT_EQ (lastTwoLines(), expectedTail);

    simunit::SimulatedUnit* const unit = units->unitOf ("/dev/hidraw0");
    ASSERT_NE (unit, nullptr);
    const simunit::Snapshot seen = unit->snapshot();
    EXPECT_EQ (seen.target.eraseRequests, 1);
    // The two counters are added so that one check covers both kinds of damaged request.
    EXPECT_EQ (seen.badCrcRequests + seen.malformedRequests, 0);
    const std::string received = ::testing::TempDir() + "hidraw_received.hex";
    ASSERT_TRUE (unit->writeHexFile (received));
    // Compared inside EXPECT_TRUE so that a mismatch prints only the path and not the text of two
    // whole images.
    EXPECT_TRUE (fileText (received) == fileText (MAIN_IMAGE_PATH))
        << "the node's records differ from " << MAIN_IMAGE_PATH;
    std::remove (received.c_str());

    // Every report reached the node at the descriptor's full length.
    for (const Bytes& write : units->writesTo ("/dev/hidraw0"))
        ASSERT_EQ (write.size(), 129u);

    ASSERT_TRUE (driver->click ("Disconnect"));
    EXPECT_EQ (driver->lastLine(), deviceDisconnected);
    // Polled for up to a second, so the node's count of clients may drop slightly after the click
    // has returned.
    EXPECT_TRUE (units->waitFor ([&] { return units->openClients ("/dev/hidraw0") == 0; }, 1000))
        << "the node is still open";
}

TEST_F (HidrawPanel, UnplugMidRunEndsWithNoResponseAndAReplugConnects)
{
    simunit::Config config;
    // Far enough into the session that the version exchange is over and the panel is in the middle
    // of sending the image.
    config.unplugAfterRequests = 200;
    start (config);
    ASSERT_TRUE (connect());
    ASSERT_TRUE (driver->programMainImage());

    // Three program attempts 5000 ms apart, then the no-response line about 1 ms after the last.
    ASSERT_TRUE (driver->waitForLastLine (noResponseLine, 15000)) << "last line: " << driver->lastLine();
    // The lost unit does not end the connection by itself: the panel still offers "Disconnect",
    // and the click must log its line before connecting again.
    ASSERT_TRUE (driver->click ("Disconnect"));
    EXPECT_EQ (driver->lastLine(), deviceDisconnected);

    ASSERT_EQ (units->plug (simunit::devicesFor (simunit::DeviceSet::one).front()), "/dev/hidraw1");
    ASSERT_TRUE (connect()) << "last line: " << driver->lastLine();
    EXPECT_EQ (units->openClients ("/dev/hidraw1"), 1);
}

struct NoUnitCase
{
    const char* name;
    simunit::DeviceSet devices;
    bool refuseOpen;
};

void PrintTo (const NoUnitCase& row, std::ostream* os)
{
    *os << row.name;
}

// HidrawPanel is already a gtest fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class HidrawNoUnit : public HidrawPanel,
                     public ::testing::WithParamInterface<NoUnitCase>
{};

// To the user a node that refuses to open and a missing unit must look alike: the same line, after
// the same wait, with "Connect" on offer again.
TEST_P (HidrawNoUnit, ConnectReportsUnableToConnectAfterAboutTwoSeconds)
{
    hidraw::NodeOptions options;
    options.refuseOpen = GetParam().refuseOpen;
    start (unitWith (GetParam().devices), options);

    const double clicked = nowMs();
    ASSERT_TRUE (driver->click ("Connect"));
    ASSERT_TRUE (driver->waitForLastLine (unableToConnect, 5000)) << "last line: " << driver->lastLine();
    const double took = nowMs() - clicked;
    // The connection watchdog's 2 s, each of its ticks possibly late.
    EXPECT_GE (took, 1900);
    // The bound comes to 2000 + 4 * 500 = 4000 ms, below the 5000 ms allowed for the line, so a
    // late report fails here with its measured time.
    EXPECT_LT (took, 2000.0 + 4 * lateToleranceMs);
    EXPECT_TRUE (findButton (driver->getPanel(), "Connect")->isVisible());
}

INSTANTIATE_TEST_SUITE_P (Cases, HidrawNoUnit,
                          ::testing::Values (NoUnitCase { "NodeFailsTheOpenIoctl", simunit::DeviceSet::one, true },
                                             NoUnitCase { "NoUnitAttached", simunit::DeviceSet::none, false }),
                          testsupport::CaseName());

} // namespace
