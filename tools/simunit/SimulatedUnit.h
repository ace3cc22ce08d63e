#pragma once

// The simulated unit: a stand-in for hidapi's C library that plays the target's USB HID boot
// loader, for tests in-process (static library `simulated_unit`) and for the real program through
// LD_PRELOAD (shared library libsimulated-unit.so).
//
// The preloaded library reads its configuration from SIMUNIT_* environment variables, once, at
// first use (in-process tests call configure() instead); each variable is described once, in the
// section "The simulated unit" of docs/developing.md. EnvironmentConfig.cpp parses them.

#include "ReportQueue.h"
#include "UnitState.h"

#include <hidapi/hidapi.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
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
    // The simulated system behind the hid_* functions, one per process (hidapi's state is
    // process-wide too).
    static SimulatedUnit& instance();

    // A simulated system of its own, apart from instance(): an emulated node answers with one each.
    explicit SimulatedUnit (const Config& config);
    ~SimulatedUnit();

    SimulatedUnit (const SimulatedUnit&) = delete;
    SimulatedUnit& operator= (const SimulatedUnit&) = delete;

    // ---- Test side ----

    // Applies `config` and forgets everything seen so far; handles opened before become dead.
    void configure (const Config& config);
    Config configuration() const;
    Snapshot snapshot() const;

    // Waits until `condition` holds for the live state (checked under the unit's lock after every
    // change), at most `timeoutMs`; true if it held. The condition must not call into the unit.
    bool waitFor (const std::function<bool (const Snapshot&)>& condition, int timeoutMs) const;
    bool waitForRequests (std::size_t count, int timeoutMs) const;
    bool waitForEndOfFile (int timeoutMs) const;
    bool waitForDeviceClosed (int timeoutMs) const;

    // Plugs `device` in behind the others, keeping everything seen so far; a device pulled out
    // before comes back at its place in the list.
    void attach (const DeviceEntry& device);
    // Pulls the device at `path` out: it is no longer listed and its open handles fail until closed.
    void detach (const std::string& path);
    // Whether the device at `path` has been pulled out (by detach or by the unplug fault).
    bool isPulledOut (const std::string& path) const;

    // The records of the current run (since the last erase) in received order, as Intel HEX text.
    bool writeHexFile (const std::string& path) const;
    bool writeSummary (const std::string& path) const;

    // ---- hidapi side (the C functions forward here) ----

    enum class DeviceString
    {
        manufacturer,
        product,
        serialNumber
    };

    int initialise();
    int shutdown();
    hid_device_info* enumerate (unsigned short vendorId, unsigned short productId);
    hid_device* open (unsigned short vendorId, unsigned short productId, const wchar_t* serialNumber);
    hid_device* openPath (const char* path);
    int write (hid_device* device, const unsigned char* data, std::size_t length);
    // timeoutMs: -1 waits for a report, 0 returns at once, otherwise waits at most that long.
    int read (hid_device* device, unsigned char* data, std::size_t length, int timeoutMs);
    int readInDeviceMode (hid_device* device, unsigned char* data, std::size_t length);
    int setNonblocking (hid_device* device, int nonblock);
    void close (hid_device* device);
    int deviceString (hid_device* device, DeviceString which, wchar_t* buffer, std::size_t maxLength);
    hid_device_info* deviceInfo (hid_device* device);
    int unsupported (hid_device* device, const wchar_t* what);
    const wchar_t* lastError (hid_device* device);

private:
    void reset (const Config& config);
    void ensureInitialised();
    hid_device* liveHandle (hid_device* device) const;
    hid_device* anyHandle (hid_device* device) const;
    bool isUnplugged (const hid_device* device) const;
    bool isListed (std::size_t index) const;
    hid_device* openEntry (std::size_t index);
    void failOpen();
    int fail (hid_device* device, const wchar_t* message);
    void receive (const hid_device* device, const Bytes& report, TimePoint now);
    void queueAnswer (const std::string& devicePath, std::uint8_t requestCode, const Bytes& answer, TimePoint now);
    void writeFilesOnClose (const std::string& devicePath) const;
    void writeReportOnExit() const;

    // The answers on their way to one device, and whether the next is the first of its session.
    struct DeviceLink
    {
        ReportQueue queue;
        bool firstAnswerOfSession = true;
    };

    DeviceLink& linkOf (const std::string& devicePath);
    // `devicePath` as a file name: leading characters that cannot stand in one dropped, the others
    // written as '-' ("/dev/hidraw0" is "dev-hidraw0", "sim:0" is "sim-0").
    static std::string fileNameFor (const std::string& devicePath);
    // `pattern` with "{device}" replaced by fileNameFor (devicePath).
    static std::string outputPath (const std::string& pattern, const std::string& devicePath);
    static bool namesDevice (const std::string& pattern);

    mutable std::mutex mutex;
    mutable std::condition_variable changed;

    Config config;
    BootTarget target { 1, 5 };
    std::map<std::string, DeviceLink> links; // by device path
    Snapshot observed;

    std::vector<std::unique_ptr<hid_device>> handles;
    std::uint64_t generation = 0;
    std::set<std::string> unpluggedPaths;
    std::wstring globalError;
    std::string refusedPath; // the device an open just refused, for the error text
};

// Shorthand for tests.
inline SimulatedUnit& unit()
{
    return SimulatedUnit::instance();
}

} // namespace simunit
