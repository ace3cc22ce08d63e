// HidPort against the simulated unit, which stands in for hidapi in this test binary.
#include "hid/HidLibrary.h"
#include "hid/HidPort.h"
#include "support/CaseName.h"
#include "support/PortReads.h"
#include "support/ReferenceFraming.h"
#include "tools/simunit/SimulatedUnit.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace
{

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

using testsupport::Bytes;
// The version request on the wire: report number, SOH, 01, CRC 0x1021 escaped, EOT.
const Bytes& versionRequest = testsupport::versionRequestReport;
// The boot loader's answer 01 01 05 as a frame.
using testsupport::versionAnswerFrame;

// Fixture shared by the tests below: each sets up the simulated unit, opens the port, and then
// compares what the port returned with what the unit recorded in its snapshot. The unit is a
// single process-wide object, so a test configures it before opening the port; the exact counts
// expected later depend on that order.
class HidPortTest : public ::testing::Test
{
protected:
    void configure (const simunit::Config& config = simunit::Config {}) { simunit::unit().configure (config); }

    // A test may end with the port open, closed or never opened, also after a failed ASSERT. Only
    // an open port is closed here, so a test about close() on a port that found no device has to
    // call it itself.
    void TearDown() override
    {
        if (port.isOpen())
            port.close();
    }

    // The count returned on success includes the leading report number, so tests compare it with
    // the full size of the report; -1 means the write failed.
    int writeReport (const Bytes& report) { return port.write (report.data(), report.size()); }

    // Bound to the fixture's port. A test that opens further ports calls the testsupport function
    // directly and names the port it means.
    int readWithin (std::uint8_t* buffer, int timeoutMs) { return testsupport::readWithin (port, buffer, timeoutMs); }

    // Held as a program holds it, so every test leaves the library ended behind it.
    HidLibrary library;
    // Declared after the library so that it is destroyed before it: members go in reverse order,
    // and the port must be gone before the library object ends.
    HidPort port;
};

using Calls = std::vector<std::string>;

// ---- Device selection ----

struct SelectionCase
{
    const char* name;
    simunit::DeviceSet devices;
    bool opens;
    // Compared only when opens is true; the rows that expect no device leave it empty.
    const char* expectedPath;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failure would show the raw bytes of the struct.
void PrintTo (const SelectionCase& selection, std::ostream* out)
{
    *out << selection.name;
}

class HidPortSelection : public HidPortTest,
                         public ::testing::WithParamInterface<SelectionCase>
{};

// Both the result of open() and the paths the unit saw opened are checked, so a port that reports
// success on the wrong device fails too.
TEST_P (HidPortSelection, OpensOnlyTheFirstDeviceWithBothIds)
{
    simunit::Config config;
    config.devices = simunit::devicesFor (GetParam().devices);
    configure (config);

    EXPECT_EQ (port.open(), GetParam().opens);
    EXPECT_EQ (port.isOpen(), GetParam().opens);

    const simunit::Snapshot seen = simunit::unit().snapshot();
    // The whole list is compared, not just its first entry: opening a second device as well, or
    // the same one twice, would also fail.
    if (GetParam().opens)
        EXPECT_EQ (seen.openedPaths, std::vector<std::string> { GetParam().expectedPath });
    else
        EXPECT_TRUE (seen.openedPaths.empty());
}

INSTANTIATE_TEST_SUITE_P (
    Devices, HidPortSelection,
    ::testing::Values (SelectionCase { "OneBootLoader", simunit::DeviceSet::one, true, "sim:0" },
                       SelectionCase { "FirstOfTwoBootLoaders", simunit::DeviceSet::two, true, "sim:0" },
                       SelectionCase { "NoDevice", simunit::DeviceSet::none, false, "" },
                       SelectionCase { "OnlyAnotherProductId", simunit::DeviceSet::otherProduct, false, "" },
                       SelectionCase { "BootLoaderBehindAnotherProductId", simunit::DeviceSet::otherProductFirst, true,
                                       "sim:0" }),
    testsupport::CaseName());

// ---- Reading ----

TEST_F (HidPortTest, ReadWithNothingPendingReturnsZeroAtOnce)
{
    configure();
    ASSERT_TRUE (port.open());

    std::array<std::uint8_t, 256> buffer {};
    // Run the read apart, so a port left in blocking mode fails the test instead of hanging it.
    auto reading = std::async (std::launch::async, [&] { return port.read (buffer.data()); });
    // A future from std::async waits for its task when destroyed, so leaving the test with the
    // read still blocked would hang it after all. The read is therefore ended first and then
    // waited for, as it uses the local buffer by reference.
    if (reading.wait_for (std::chrono::seconds (2)) != std::future_status::ready)
    {
        configure(); // a new configuration ends the blocked read with -1
        reading.wait();
        FAIL() << "read waited for input";
    }
    EXPECT_EQ (reading.get(), 0);
}

TEST_F (HidPortTest, ReadReturnsTheAnswerReportWithoutAReportNumber)
{
    simunit::Config config;
    config.inputReportLength = 64;
    configure (config);
    ASSERT_TRUE (port.open());

    EXPECT_EQ (writeReport (versionRequest), static_cast<int> (versionRequest.size()));

    std::array<std::uint8_t, 256> buffer {};
    // Exactly 64, the configured report length: a report number in front would make it 65 or shift
    // the frame by one byte, which the comparison below would catch.
    ASSERT_EQ (readWithin (buffer.data(), 2000), 64);
    // The unit pads its answer with zeros to the report length, so the expected bytes are the
    // frame followed by zeros up to 64.
    Bytes expected = versionAnswerFrame;
    expected.resize (64, 0x00);
    EXPECT_EQ (Bytes (buffer.begin(), buffer.begin() + 64), expected);
}

TEST_F (HidPortTest, ReadCopiesAtMost245BytesOfALongerReport)
{
    simunit::Config config;
    // Longer than both the 245 bytes a read takes by default and the 256-byte buffer, so a read
    // that ignored its limit would run past the buffer's end.
    config.inputReportLength = 300;
    configure (config);
    ASSERT_TRUE (port.open());
    ASSERT_EQ (writeReport (versionRequest), static_cast<int> (versionRequest.size()));

    std::array<std::uint8_t, 256> buffer;
    // The report's padding is zero, so a marker other than zero shows any byte written past the
    // limit. With 245 bytes allowed, the last 11 of the 256 must keep it.
    buffer.fill (0xEE);
    EXPECT_EQ (readWithin (buffer.data(), 2000), 245);
    EXPECT_EQ (Bytes (buffer.begin(), buffer.begin() + 9), versionAnswerFrame);
    for (std::size_t i = 245; i < buffer.size(); ++i)
        EXPECT_EQ (buffer[i], 0xEE) << "byte " << i << " was written";
}

// ---- Waiting for input ----

double millisecondsSince (SteadyClock::time_point start)
{
    // Kept as a fraction: a cast to whole milliseconds would cut 39.9 to 39 and blur the lower
    // bounds checked below.
    return std::chrono::duration<double, std::milli> (SteadyClock::now() - start).count();
}

TEST_F (HidPortTest, AwaitingInputEndsAsTheAnswerArrivesAndTheNextReadTakesItOnce)
{
    simunit::Config config;
    config.inputReportLength = 64;
    config.answerDelayMs = 60;
    configure (config);
    ASSERT_TRUE (port.open());
    ASSERT_EQ (writeReport (versionRequest), static_cast<int> (versionRequest.size()));

    const auto start = SteadyClock::now();
    EXPECT_EQ (port.awaitInput (5000), 1);
    const double waited = millisecondsSince (start);
    // The clock starts only after the write has returned, when part of the 60 ms delay may already
    // have passed, hence the 10 ms of slack.
    EXPECT_GE (waited, 50.0) << "ended before the answer came";
    EXPECT_LT (waited, 2500.0) << "waited out its time although the answer came";
    EXPECT_EQ (port.awaitInput (5000), 1) << "the kept report counts at once";

    std::array<std::uint8_t, 256> buffer {};
    ASSERT_EQ (port.read (buffer.data()), 64);
    Bytes expected = versionAnswerFrame;
    expected.resize (64, 0x00);
    EXPECT_EQ (Bytes (buffer.begin(), buffer.begin() + 64), expected);
    EXPECT_EQ (port.read (buffer.data()), 0) << "the kept report was handed out twice";
    // One report left the unit although awaitInput() succeeded twice and read() once: the wait
    // takes the report from the library and the port keeps it until a read collects it.
    EXPECT_EQ (simunit::unit().snapshot().deliveredReports.size(), 1u);
}

TEST_F (HidPortTest, EveryRequestGoesOutWithAReadAlreadyQueuedForItsAnswer)
{
    simunit::Config config;
    config.inputReportLength = 64;
    configure (config);
    ASSERT_TRUE (port.open());
    std::array<std::uint8_t, 256> buffer {};

    // Answers taken by polling reads and by the wait, one after the other.
    for (int round = 0; round < 3; ++round)
    {
        ASSERT_EQ (writeReport (versionRequest), static_cast<int> (versionRequest.size()));
        // Only the middle round waits first, so its answer is already kept by the port when the
        // read asks for it. The rounds around it show that a read is queued again after either way
        // of taking an answer.
        if (round == 1)
        {
            ASSERT_EQ (port.awaitInput (2000), 1);
        }
        ASSERT_EQ (readWithin (buffer.data(), 2000), 64) << "round " << round;
    }
    // A fourth request, sent after the last answer was collected, checks that the final read of
    // the loop also left a new one queued.
    ASSERT_EQ (writeReport (versionRequest), static_cast<int> (versionRequest.size()));

    const auto snapshot = simunit::unit().snapshot();
    EXPECT_EQ (snapshot.writtenReports.size(), 4u);
    EXPECT_EQ (snapshot.writesWithNoReadWaiting, 0) << "a request went out while no read was queued";
}

TEST_F (HidPortTest, ReportsAlreadyWaitingWhenTheNextReadIsQueuedComeOutOnceEachInOrder)
{
    simunit::Config config;
    config.inputReportLength = 64;
    configure (config);
    ASSERT_TRUE (port.open());
    // Two requests, the second the erase request, whose answer differs from the version's.
    ASSERT_EQ (writeReport (versionRequest), static_cast<int> (versionRequest.size()));
    ASSERT_EQ (writeReport (testsupport::eraseRequestReport),
               static_cast<int> (testsupport::eraseRequestReport.size()));
    // Gives both answers time to arrive before the first read, so that two reports are waiting at
    // once; the reads below do not wait themselves.
    std::this_thread::sleep_for (milliseconds (50));

    std::array<std::uint8_t, 256> first {}, second {}, third {};
    ASSERT_EQ (port.read (first.data()), 64);
    ASSERT_EQ (port.read (second.data()), 64);
    EXPECT_EQ (port.read (third.data()), 0) << "a kept report came out twice";
    EXPECT_EQ (Bytes (first.begin(), first.begin() + 9), versionAnswerFrame);
    // Two equal reports would mean the first was handed out again in place of the erase answer.
    EXPECT_NE (Bytes (second.begin(), second.begin() + 64), Bytes (first.begin(), first.begin() + 64));
    EXPECT_EQ (simunit::unit().snapshot().deliveredReports.size(), 2u);
}

TEST_F (HidPortTest, AwaitingInputThatDoesNotComeTakesItsTimeAndKeepsNothing)
{
    configure();
    ASSERT_TRUE (port.open());

    const auto start = SteadyClock::now();
    // 0 means the time ran out with no input; a lost device gives -1 instead.
    EXPECT_EQ (port.awaitInput (40), 0);
    const double waited = millisecondsSince (start);
    // One millisecond under the 40 asked for, to allow for rounding in the wait.
    EXPECT_GE (waited, 39.0) << "a rest that does not wait would let the worker spin";
    EXPECT_LT (waited, 2000.0);
    std::array<std::uint8_t, 256> buffer {};
    EXPECT_EQ (port.read (buffer.data()), 0);
}

TEST_F (HidPortTest, AKeptReportIsCutToTheReadersBufferLikeAnyOther)
{
    simunit::Config config;
    config.inputReportLength = 300;
    configure (config);
    ASSERT_TRUE (port.open());
    ASSERT_EQ (writeReport (versionRequest), static_cast<int> (versionRequest.size()));
    ASSERT_EQ (port.awaitInput (2000), 1);

    std::array<std::uint8_t, 16> buffer;
    buffer.fill (0xEE);
    // The second argument is the room in the caller's buffer. Nine bytes are just the version
    // answer's frame, so the frame survives whole while the other 291 bytes of the report are
    // dropped.
    EXPECT_EQ (port.read (buffer.data(), 9), 9);
    EXPECT_EQ (Bytes (buffer.begin(), buffer.begin() + 9), versionAnswerFrame);
    EXPECT_EQ (buffer[9], 0xEE);
}

TEST_F (HidPortTest, AReportKeptWhenThePortClosesIsNotReadAfterItOpensAgain)
{
    simunit::Config config;
    config.inputReportLength = 64;
    configure (config);
    ASSERT_TRUE (port.open());
    ASSERT_EQ (writeReport (versionRequest), static_cast<int> (versionRequest.size()));
    // Moves the answer out of the unit and into the port's own keeping, the state that close() has
    // to clear.
    ASSERT_EQ (port.awaitInput (2000), 1);

    port.close();
    ASSERT_TRUE (port.open());
    std::array<std::uint8_t, 256> buffer {};
    // Nothing was written since the port opened again, so any report read here could only be the
    // old one.
    EXPECT_EQ (port.read (buffer.data()), 0) << "an answer from before the close came out of the new connection";
}

// ---- Closing and the library's lifetime ----

TEST_F (HidPortTest, CloseReleasesTheLibrarySoANewPortInitialisesItAgain)
{
    configure();
    ASSERT_TRUE (port.open());
    port.close();
    EXPECT_FALSE (port.isOpen());

    simunit::Snapshot seen = simunit::unit().snapshot();
    EXPECT_EQ (seen.closes, 1);
    EXPECT_EQ (seen.openDevices, 0);
    EXPECT_EQ (seen.hidExitCalls, 1);
    EXPECT_FALSE (seen.libraryInitialised);

    // A second object, not the fixture's port opened again: the library has to start for whichever
    // port comes next after it was ended.
    HidPort next;
    ASSERT_TRUE (next.open());
    seen = simunit::unit().snapshot();
    // The counts run on from configure(), so they cover both ports: two starts of the library and
    // two opened devices.
    EXPECT_EQ (seen.libraryInitialisations, 2);
    EXPECT_TRUE (seen.libraryInitialised);
    EXPECT_EQ (seen.opens, 2);
    next.close();
}

TEST_F (HidPortTest, CloseReleasesTheLibraryEvenWhenNoDeviceWasOpen)
{
    simunit::Config config;
    config.devices = simunit::devicesFor (simunit::DeviceSet::none);
    configure (config);
    ASSERT_FALSE (port.open());

    // The failed open() has already started the library, so close() must end it even though there
    // is no device to close. Hence no closes but one hid_exit below.
    port.close();

    const simunit::Snapshot seen = simunit::unit().snapshot();
    EXPECT_EQ (seen.closes, 0);
    EXPECT_EQ (seen.hidExitCalls, 1);
    EXPECT_FALSE (seen.libraryInitialised);
}

TEST_F (HidPortTest, DestroyingAnOpenPortClosesTheDeviceAndThenEndsTheLibrary)
{
    // The inner block ends the port's life before the snapshot is taken, so the record shows what
    // its destructor did.
    configure();
    {
        HidPort owned;
        ASSERT_TRUE (owned.open());
    }
    const simunit::Snapshot seen = simunit::unit().snapshot();
    EXPECT_EQ (seen.openDevices, 0);
    EXPECT_EQ (seen.closes, 1);
    EXPECT_EQ (seen.lifetimeCalls, (Calls { "hid_init", "hid_open", "hid_close", "hid_exit" }));
}

// ---- Ports on several threads share the library ----

TEST_F (HidPortTest, TheLibraryStaysStartedUntilTheLastOfTwoPortsCloses)
{
    simunit::Config config;
    config.devices = simunit::devicesFor (simunit::DeviceSet::two);
    config.inputReportLength = 64;
    configure (config);
    // Each port is given its own path. Without a selector both would pick the first boot loader,
    // and the unit would record hid_open in place of hid_open_path.
    HidPort first (DeviceSelector { "sim:0", {} });
    HidPort second (DeviceSelector { "sim:1", {} });
    ASSERT_TRUE (first.open());
    ASSERT_TRUE (second.open());

    first.close();
    simunit::Snapshot seen = simunit::unit().snapshot();
    EXPECT_EQ (seen.lifetimeCalls, (Calls { "hid_init", "hid_open_path", "hid_open_path", "hid_close" }));
    EXPECT_TRUE (seen.libraryInitialised) << "the first close ended the library under the second port";

    // The port left open still talks to its unit.
    ASSERT_EQ (second.write (versionRequest.data(), versionRequest.size()), static_cast<int> (versionRequest.size()));
    std::array<std::uint8_t, 256> buffer {};
    ASSERT_EQ (testsupport::readWithin (second, buffer.data(), 2000), 64);
    EXPECT_EQ (Bytes (buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t> (versionAnswerFrame.size())),
               versionAnswerFrame);

    second.close();
    seen = simunit::unit().snapshot();
    // hid_exit appears once, after the second hid_close: the library ends with the last open port,
    // not with each one.
    EXPECT_EQ (seen.lifetimeCalls,
               (Calls { "hid_init", "hid_open_path", "hid_open_path", "hid_close", "hid_close", "hid_exit" }));
    EXPECT_FALSE (seen.libraryInitialised);
}

TEST_F (HidPortTest, PortsOpenedAndClosedOnManyThreadsNeverEndTheLibraryUnderAnOpenDevice)
{
    simunit::Config config;
    // One boot loader for each thread, so the threads share nothing but the library and no open
    // can fail because another thread holds the device.
    config.devices = simunit::bootLoaders (4);
    configure (config);
    // A constexpr local is usable in the thread's lambda without being captured.
    constexpr int rounds = 40;
    std::vector<std::thread> threads;
    std::atomic<int> failedOpens { 0 };
    for (int unit = 0; unit < 4; ++unit)
        threads.emplace_back ([unit, &failedOpens] {
            for (int round = 0; round < rounds; ++round)
            {
                // Destroyed at the end of each round, which closes the device and, when no other
                // port is open at that moment, ends the library. The rounds therefore start and
                // stop it at unpredictable points.
                HidPort each (DeviceSelector { "sim:" + std::to_string (unit), {} });
                if (! each.open())
                    ++failedOpens;
                // Held open a moment, with a search on the side as an unplug check makes one, so the
                // threads' devices overlap.
                each.isListed();
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });
    // All threads must be done before the snapshot, or the replay could stop with devices still
    // open.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ (failedOpens.load(), 0);

    // Replayed from the library's own account: a device is opened only while the library is started,
    // and the library is ended only with no device open.
    const simunit::Snapshot seen = simunit::unit().snapshot();
    bool started = false;
    // Follows the number of open devices through the calls: init, open, open, close, close, exit
    // gives 0, 1, 2, 1, 0, 0, and the exit is allowed because the count is back at 0.
    int open = 0;
    for (std::size_t i = 0; i < seen.lifetimeCalls.size(); ++i)
    {
        const std::string& call = seen.lifetimeCalls[i];
        if (call == "hid_init")
            started = true;
        else if (call == "hid_exit")
        {
            EXPECT_EQ (open, 0) << "hid_exit with devices open, call " << i;
            started = false;
        }
        else if (call == "hid_close")
            --open;
        else
        {
            // Any call not named in the branches above counts as an open, which covers both
            // hid_open and hid_open_path. A new kind of call in the unit's record would need its
            // own branch here.
            EXPECT_TRUE (started) << call << " before hid_init, call " << i;
            ++open;
        }
    }
    EXPECT_EQ (open, 0);
    EXPECT_FALSE (seen.libraryInitialised) << "the last close ends the library";
    // 4 threads of 40 rounds make 160 opens, so no round was skipped or opened twice.
    EXPECT_EQ (seen.opens, 4 * rounds);
}

// ---- Failures ----

TEST_F (HidPortTest, AWriteTheUnitDoesNotTakeFailsAfterItsTime)
{
    simunit::Config config;
    config.blockedWriteMs = 300;
    configure (config);
    ASSERT_TRUE (port.open());

    const auto started = SteadyClock::now();
    EXPECT_EQ (writeReport (versionRequest), -1);
    const auto elapsed = SteadyClock::now() - started;

    // The lower bound shows that the write really waited on the unit, the upper one that it gave
    // up instead of blocking for good.
    EXPECT_GE (elapsed, milliseconds (300));
    EXPECT_LT (elapsed, milliseconds (3000));
    EXPECT_TRUE (simunit::unit().snapshot().requests.empty());
}

TEST_F (HidPortTest, AnUnpluggedDeviceFailsEveryReadAndWriteAndIsNotFoundAgain)
{
    simunit::Config config;
    config.unplugAfterRequests = 1;
    configure (config);
    ASSERT_TRUE (port.open());

    // The request that unplugs the unit still arrives.
    EXPECT_EQ (writeReport (versionRequest), static_cast<int> (versionRequest.size()));

    std::array<std::uint8_t, 256> buffer {};
    // Repeated to show that the failure lasts: each call reports -1, not the 0 that would mean no
    // input yet and keep a caller waiting.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        EXPECT_EQ (port.read (buffer.data()), -1);
        EXPECT_EQ (port.awaitInput (10), -1);
        EXPECT_EQ (writeReport (versionRequest), -1);
    }
    // Still only the request that caused the unplugging; none of the three failed writes reached
    // the unit.
    EXPECT_EQ (simunit::unit().snapshot().requests.size(), 1u);

    port.close();
    EXPECT_FALSE (port.open());
}

} // namespace
