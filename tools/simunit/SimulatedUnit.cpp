/*
 * Holds the state of the simulated unit behind one mutex: its configuration, the boot target, a
 * link per device path and the snapshot of what was observed. Configuring replaces all of it at
 * once, while attaching and detaching edit the device list and the unplugged marks. These changes
 * signal a condition variable, on which the wait functions test the snapshot. The same snapshot
 * feeds the hex and summary files, written on request, on close or on exit, for the whole unit or
 * for a single device.
 */
#include "SimulatedUnit.h"

#include "DeviceHandle.h"
#include "UnitFiles.h"

#ifdef SIMUNIT_READ_ENVIRONMENT
 #include "EnvironmentConfig.h"
#endif

#include <chrono>

namespace simunit
{

namespace
{

constexpr const char* devicePlaceholder = "{device}";

Config startupConfig()
{
#ifdef SIMUNIT_READ_ENVIRONMENT
    // Preloaded into a program that knows nothing of us: the environment is the only way in.
    return configFromProcessEnvironment();
#else
    return Config {};
#endif
}

} // namespace

SimulatedUnit& SimulatedUnit::instance()
{
    // Never destroyed: a program's threads may still call the library while static objects go away.
    static SimulatedUnit* const theUnit = new SimulatedUnit (startupConfig());
    return *theUnit;
}

SimulatedUnit::SimulatedUnit (const Config& initial)
{
    reset (initial);
}

// Here, where the handles' type is complete.
SimulatedUnit::~SimulatedUnit() = default;

void SimulatedUnit::configure (const Config& newConfig)
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        reset (newConfig);
    }
    // Notified after the lock is released, so that a woken waiter does not immediately block on
    // the mutex.
    changed.notify_all();
}

// Takes no lock, so configure calls it with the mutex held; the constructor needs none. Raising
// the generation makes handles opened under the earlier configuration dead, and clearing the links
// drops their queued reports.
void SimulatedUnit::reset (const Config& newConfig)
{
    config = newConfig;
    target = BootTarget (config.versionMajor, config.versionMinor);
    links.clear();
    observed = Snapshot {};
    ++generation;
    unpluggedPaths.clear();
    globalError.clear();
}

Config SimulatedUnit::configuration() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return config;
}

Snapshot SimulatedUnit::snapshot() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return observed;
}

// The condition runs with the mutex held, so it must look only at the snapshot it is given;
// calling a locking method of the unit from it would deadlock. If it already holds, the call
// returns at once, and on timeout the result is its last evaluation.
bool SimulatedUnit::waitFor (const std::function<bool (const Snapshot&)>& condition, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock (mutex);
    return changed.wait_for (lock, std::chrono::milliseconds (timeoutMs), [&] { return condition (observed); });
}

bool SimulatedUnit::waitForRequests (std::size_t count, int timeoutMs) const
{
    return waitFor ([count] (const Snapshot& s) { return s.requests.size() >= count; }, timeoutMs);
}

bool SimulatedUnit::waitForEndOfFile (int timeoutMs) const
{
    return waitFor ([] (const Snapshot& s) { return s.target.endOfFileReceived; }, timeoutMs);
}

bool SimulatedUnit::waitForDeviceClosed (int timeoutMs) const
{
    // Without the check on opens, this would succeed before the device had ever been opened.
    return waitFor ([] (const Snapshot& s) { return s.opens > 0 && s.openDevices == 0; }, timeoutMs);
}

SimulatedUnit::DeviceLink& SimulatedUnit::linkOf (const std::string& devicePath)
{
    const auto [at, made] = links.try_emplace (devicePath);
    // Timing is set only when the link is made. That suffices because reset clears the links, so a
    // new configuration gets fresh ones.
    if (made)
        at->second.queue.setFrameTiming (config.frameTiming || config.busTiming);
    return at->second;
}

void SimulatedUnit::attach (const DeviceEntry& device)
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        bool known = false;
        for (const DeviceEntry& entry : config.devices)
            known = known || entry.path == device.path;
        // A known path keeps its existing entry, even if the other fields of `device` differ;
        // attaching it again only removes the unplugged mark.
        if (! known)
            config.devices.push_back (device);
        unpluggedPaths.erase (device.path);
    }
    changed.notify_all();
}

void SimulatedUnit::detach (const std::string& path)
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // The entry stays in config.devices and is only marked, which lets attach bring it back in
        // its old place. Indexing observed.devices creates a record for a path not seen before.
        unpluggedPaths.insert (path);
        observed.unplugged = true;
        observed.devices[path].unplugged = true;
    }
    changed.notify_all();
}

bool SimulatedUnit::writeHexFile (const std::string& path) const
{
    // Held while writing, so the records and the run start come from the same moment.
    const std::lock_guard<std::mutex> lock (mutex);
    return files::writeHexText (path, observed.target.records, observed.target.runStart);
}

bool SimulatedUnit::writeSummary (const std::string& path) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return files::writeSummaryText (path, observed, nullptr, {});
}

std::string SimulatedUnit::fileNameFor (const std::string& devicePath)
{
    // A device path may hold folders ("/dev/hidraw0") or a drive-like colon ("sim:0"); the file must
    // still land in the folder the pattern names.
    const auto unfit = [] (char c) {
        return c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|'
               || static_cast<unsigned char> (c) < 0x20;
    };
    std::string name;
    // Unfit characters at the start are dropped and later ones become '-': "/dev/hidraw0" gives
    // "dev-hidraw0" and "sim:0" gives "sim-0".
    for (const char c : devicePath)
        if (! name.empty() || ! unfit (c))
            name += unfit (c) ? '-' : c;
    return name;
}

std::string SimulatedUnit::outputPath (const std::string& pattern, const std::string& devicePath)
{
    const std::string device = fileNameFor (devicePath);
    std::string path = pattern;
    // Only the first placeholder is replaced: "out-{device}.hex" with "sim:0" gives
    // "out-sim-0.hex". A pattern without one is used as it stands, so all devices then share that
    // file.
    if (const auto at = path.find (devicePlaceholder); at != std::string::npos)
        path.replace (at, std::string (devicePlaceholder).size(), device);
    return path;
}

bool SimulatedUnit::namesDevice (const std::string& pattern)
{
    return pattern.find (devicePlaceholder) != std::string::npos;
}

// Reads the snapshot without locking; the caller must hold the mutex.
void SimulatedUnit::writeFilesOnClose (const std::string& devicePath) const
{
    // With the device in the file's name, the file holds that device's own part.
    const auto seen = observed.devices.find (devicePath);
    const DeviceSeen* own = seen != observed.devices.end() ? &seen->second : nullptr;
    // Falls back to the state of the whole unit when the pattern names no device or this path has
    // no record. The report below makes that choice from its own pattern, so one file can be per
    // device and the other shared.
    const TargetState& state = own != nullptr && namesDevice (config.hexOutPath) ? own->target : observed.target;
    if (! config.hexOutPath.empty())
        files::writeHexText (outputPath (config.hexOutPath, devicePath), state.records, state.runStart);
    if (! config.reportPath.empty())
        files::writeSummaryText (outputPath (config.reportPath, devicePath), observed,
                                 namesDevice (config.reportPath) ? own : nullptr, devicePath);
}

// Like writeFilesOnClose, this relies on the caller for locking.
void SimulatedUnit::writeReportOnExit() const
{
    if (config.reportPath.empty())
        return;
    if (! namesDevice (config.reportPath))
    {
        files::writeSummaryText (config.reportPath, observed, nullptr, {});
        return;
    }
    // Each device opened gets its own file; a process that opened none (it only listed the units)
    // has no device to name one after.
    for (const auto& [path, seen] : observed.devices)
        if (seen.opens > 0)
            files::writeSummaryText (outputPath (config.reportPath, path), observed, &seen, path);
}

} // namespace simunit
