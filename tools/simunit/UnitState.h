#pragma once

#include "BootTarget.h"
#include "DeviceList.h"
#include "UnitTypes.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace simunit
{

constexpr std::size_t normalInputReportLength = 64;
constexpr std::size_t longInputReportLength = 120; // 100 bytes or more: the host drops such a report whole

// Everything the simulated system can be told; configure() applies it and resets all state.
struct Config
{
    // Devices attached, in the order the library lists them.
    std::vector<DeviceEntry> devices = devicesFor (DeviceSet::one);

    // Boot loader.
    std::uint8_t versionMajor = 1;
    std::uint8_t versionMinor = 5;
    int eraseMs = 0; // the erase answer comes this long after the request
    std::size_t inputReportLength = normalInputReportLength;
    std::size_t outputReportLength = 128; // longer writes are refused (-1)

    // Answer timing.
    int answerDelayMs = 0;                           // every answer
    std::map<std::uint8_t, int> answerDelayMsByCode; // overrides answerDelayMs for one request code
    std::set<std::uint8_t> silentCodes;              // requests with these codes are never answered
    std::string silentDevicePath;                    // ...by this device only; empty: by every device
    bool frameTiming = false;                        // answers only on 1 ms frame boundaries, one report per frame
    bool busTiming = false;                          // frameTiming, and a write completes at the next frame boundary

    // Faults in the answers.
    bool badCrcOnFirstAnswer = false; // the first answer after each open has a wrong CRC
    bool splitAnswers = false;        // every answer frame spread over two reports
    std::size_t splitAfter = 0;       // frame bytes in the first report; 0 = half
    bool secondFrameInReport = false; // a further valid frame behind every answer
    Bytes secondFramePayload { 0x04, 0x01, 0x02 };
    std::optional<std::uint8_t> answerCodeOverride; // every answer carries this code instead

    // Faults of the link.
    int blockedWriteMs = 0;             // every write blocks this long, then fails (-1); 0 = off
    std::string blockedWriteDevicePath; // ...to this device only; empty: to every device
    int unplugAfterRequests = 0;        // unplugged once this many requests arrived; 0 = never
    bool refuseOpen = false;            // listed, but every open fails as for a node the user may not open

    // Files written when the device is closed (hex and summary) and at hid_exit (summary).
    std::string hexOutPath;
    std::string reportPath;
    // Rewritten after every request while the device is in use, for scripts that watch a run.
    std::string progressPath;
};

// What one device has seen since the last configure(): the boot loader behind it and its own link.
// Each device is a unit of its own, so a program may drive several at once.
struct DeviceSeen
{
    TargetState target;
    std::size_t requests = 0;
    int badCrcRequests = 0;
    int malformedRequests = 0;
    int answersQueued = 0;
    std::size_t reportsRead = 0;
    int failedWrites = 0;
    int opens = 0;
    int closes = 0;
    int openDevices = 0;
    bool unplugged = false;
};

// What the simulated system has seen and done since the last configure(): everything together,
// and each device's own part in `devices`.
struct Snapshot
{
    std::vector<TimedBytes> writtenReports;   // every report handed to hid_write and taken, as written
    std::vector<TimedBytes> requests;         // payloads of the requests decoded from them
    std::vector<TimedBytes> deliveredReports; // input reports returned by reads, whole
    TargetState target; // the boot loader: records, flash, end-of-file, counts (every device's requests)

    int badCrcRequests = 0;    // request frames ignored for their CRC
    int malformedRequests = 0; // reports that were no well-formed frame
    int answersQueued = 0;
    int failedWrites = 0;            // writes that returned -1
    int reads = 0;                   // hid_read and hid_read_timeout calls on an open device
    int writesWithNoReadWaiting = 0; // reports taken while no read of their handle was waiting

    int hidInitCalls = 0; // explicit hid_init calls
    int hidExitCalls = 0;
    // hid_init, hid_exit, hid_open, hid_open_path (successful or not) and hid_close by their names,
    // in the order they came: the library's and the devices' lifetimes, not reads, writes or lists.
    std::vector<std::string> lifetimeCalls;
    int libraryInitialisations = 0; // times the library went from closed to initialised
    bool libraryInitialised = false;

    int opens = 0; // successful hid_open / hid_open_path
    int failedOpens = 0;
    int closes = 0;
    int openDevices = 0;                  // handles open right now
    std::vector<std::string> openedPaths; // path of every successful open, in order
    bool unplugged = false;

    std::map<std::string, DeviceSeen> devices; // by path, from its first open or request on
};

} // namespace simunit
