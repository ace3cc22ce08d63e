#pragma once

// The simulated unit: a stand-in for hidapi's C library that plays the target's USB HID boot
// loader, for tests in-process (static library `simulated_unit`) and for the real program through
// LD_PRELOAD (shared library libsimulated-unit.so).
//
// Environment variables, read once at first use by the preloaded library only (in-process tests
// call configure()). A malformed value is ignored and the default kept.
//   SIMUNIT_DEVICES=none|one|two|otherpid|otherfirst|n
//                            devices attached (default one): one boot loader 04D8:003C at "sim:0";
//                            two boot loaders ("sim:0" listed first, "sim:1"); only a device
//                            04D8:003D ("sim:other"); "sim:other" listed ahead of "sim:0"; or n
//                            boot loaders, 1..8, "sim:0" to "sim:<n-1>" (serial numbers SIM-0...).
//   SIMUNIT_VERSION=M.m      version the boot loader reports, each 0..255 (default 1.5)
//   SIMUNIT_ERASE_MS=n       the erase answer comes n ms after the erase request (default 0)
//   SIMUNIT_DELAY_MS=n       every answer comes n ms late (default 0)
//   SIMUNIT_DELAY_BY_CODE=c:n[,c:n...]
//                            answers to request code c come n ms late, overriding SIMUNIT_DELAY_MS
//                            (e.g. 1:500,3:20; codes decimal or 0x hex)
//   SIMUNIT_SILENT=c[,c...]  requests with these codes are never answered (e.g. 2)
//   SIMUNIT_SILENT_DEVICE=path
//                            SIMUNIT_SILENT applies to this device only (e.g. sim:1)
//   SIMUNIT_BAD_CRC_FIRST=1  the first answer after each open carries a wrong CRC
//   SIMUNIT_SPLIT=1          every answer frame is spread over two input reports
//   SIMUNIT_SPLIT_AFTER=n    frame bytes in the first of the two reports (default half the frame)
//   SIMUNIT_INPUT_REPORT_LENGTH=n
//                            length of every input report, 1..4096 (default 64)
//   SIMUNIT_LONG_REPORT=1    every input report is 120 bytes long (100 or more: the host drops it)
//   SIMUNIT_TWO_FRAMES=1     every answer report also carries a second valid frame, payload 04 01 02
//   SIMUNIT_UNKNOWN_CODE=1|c every answer carries code 0x7E (value 1) or code c (2..255) instead of
//                            its own
//   SIMUNIT_BLOCK_WRITE_MS=n every write blocks n ms and then fails with -1; the request is lost
//   SIMUNIT_UNPLUG_AFTER=n   the device is unplugged once the nth request has arrived: every read
//                            and write fails (-1) until it is closed, and it is no longer listed
//   SIMUNIT_FRAME_TIMING=1   answers become readable only on whole milliseconds of the steady
//                            clock, one input report per millisecond
//   SIMUNIT_BUS_TIMING=1     a full-speed USB link: as SIMUNIT_FRAME_TIMING, and every write completes
//                            at the next millisecond boundary (a request and its answer: 2 frames)
//   SIMUNIT_HEX_OUT=path     on hid_close, the records of the current run (since the last erase),
//                            in received order, as Intel HEX lines (lower-case hex, CR LF); a
//                            "{device}" in the path stands for the closed device's path with ':'
//                            as '-' (so each process of a batch writes its own file)
//   SIMUNIT_REPORT=path      on hid_close and hid_exit, a key=value summary: requests, records,
//                            end of file received, record checksum errors, device open or closed...
//                            ("{device}" as for SIMUNIT_HEX_OUT, the device last opened on hid_exit)
//   SIMUNIT_PROGRESS=path    after every request, key=value lines: requests, records,
//                            records_in_run, eof_received; replaced whole each time (written
//                            beside it as path.tmp, then renamed), so it can be watched during a run
// Boolean values: 1/0, true/false, yes/no, on/off.

#include "ReportQueue.h"
#include "UnitState.h"

#include <hidapi/hidapi.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace simunit
{

class SimulatedUnit final
{
public:
    // The one simulated system of the process (hidapi's state is process-wide too).
    static SimulatedUnit& instance();

    SimulatedUnit(const SimulatedUnit&) = delete;
    SimulatedUnit& operator=(const SimulatedUnit&) = delete;

    // ---- Test side ----

    // Applies `config` and forgets everything seen so far; handles opened before become dead.
    void configure(const Config& config);
    Config configuration() const;
    Snapshot snapshot() const;

    // Waits until `condition` holds for the live state (checked under the unit's lock after every
    // change), at most `timeoutMs`; true if it held. The condition must not call into the unit.
    bool waitFor(const std::function<bool(const Snapshot&)>& condition, int timeoutMs) const;
    bool waitForRequests(std::size_t count, int timeoutMs) const;
    bool waitForEndOfFile(int timeoutMs) const;
    bool waitForDeviceClosed(int timeoutMs) const;

    // Plugs `device` in behind the others, keeping everything seen so far; a device pulled out
    // before comes back at its place in the list.
    void attach(const DeviceEntry& device);
    // Pulls the device at `path` out: it is no longer listed and its open handles fail until closed.
    void detach(const std::string& path);
    // Whether the device at `path` has been pulled out (by detach or by the unplug fault).
    bool isPulledOut(const std::string& path) const;

    // The records of the current run (since the last erase) in received order, as Intel HEX text.
    bool writeHexFile(const std::string& path) const;
    bool writeSummary(const std::string& path) const;

    // ---- hidapi side (the C functions forward here) ----

    enum class DeviceString
    {
        manufacturer,
        product,
        serialNumber
    };

    int initialise();
    int shutdown();
    hid_device_info* enumerate(unsigned short vendorId, unsigned short productId);
    hid_device* open(unsigned short vendorId, unsigned short productId, const wchar_t* serialNumber);
    hid_device* openPath(const char* path);
    int write(hid_device* device, const unsigned char* data, std::size_t length);
    // timeoutMs: -1 waits for a report, 0 returns at once, otherwise waits at most that long.
    int read(hid_device* device, unsigned char* data, std::size_t length, int timeoutMs);
    int readInDeviceMode(hid_device* device, unsigned char* data, std::size_t length);
    int setNonblocking(hid_device* device, int nonblock);
    void close(hid_device* device);
    int deviceString(hid_device* device, DeviceString which, wchar_t* buffer, std::size_t maxLength);
    hid_device_info* deviceInfo(hid_device* device);
    int unsupported(hid_device* device, const wchar_t* what);
    const wchar_t* lastError(hid_device* device);

private:
    explicit SimulatedUnit(const Config& config);

    void reset(const Config& config);
    void ensureInitialised();
    hid_device* liveHandle(hid_device* device) const;
    hid_device* anyHandle(hid_device* device) const;
    bool isUnplugged(const hid_device* device) const;
    bool isListed(std::size_t index) const;
    hid_device* openEntry(std::size_t index);
    int fail(hid_device* device, const wchar_t* message);
    void receive(const hid_device* device, const Bytes& report, TimePoint now);
    void queueAnswer(std::uint8_t requestCode, const Bytes& answer, TimePoint now);
    void writeFilesOnClose(const std::string& devicePath) const;
    // `pattern` with "{device}" replaced by the device's path, ':' written as '-'.
    static std::string outputPath(const std::string& pattern, const std::string& devicePath);

    mutable std::mutex mutex;
    mutable std::condition_variable changed;

    Config config;
    BootTarget target{1, 5};
    ReportQueue queue;
    Snapshot observed;

    std::vector<std::unique_ptr<hid_device>> handles;
    std::uint64_t generation = 0;
    bool firstAnswerOfSession = true;
    std::set<std::string> unpluggedPaths;
    std::wstring globalError;
};

// Shorthand for tests.
inline SimulatedUnit& unit()
{
    return SimulatedUnit::instance();
}

} // namespace simunit
