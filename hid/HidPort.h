#pragma once

#include "engine/core/LinkPort.h"
#include "hid/DeviceSelector.h"

#include <hidapi/hidapi.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The thin layer over hidapi through which one thread reaches one unit's boot loader (the worker of
// a BootLoader, or a command-line unit's driver): it finds the unit by its USB IDs, reads and writes
// single reports, and closes the device, the last one open ending the library (see HidLibrary).
// Only the thread that owns it uses it.
class HidPort final : public LinkPort
{
public:
    static constexpr std::size_t maxReadBytes = 245;

    HidPort() = default;
    explicit HidPort (const DeviceSelector& target)
        : selector (target)
    {}
    // Closes the device if one is still open, as close() does.
    ~HidPort() override;

    HidPort (const HidPort&) = delete;
    HidPort& operator= (const HidPort&) = delete;

    // Starts the library, opens the chosen device (by default the first listed with both IDs) and
    // switches it to non-blocking reads. A failed open leaves the library started until close().
    bool open();

    // One input report if one has arrived, without waiting: its length, 0 when none is waiting,
    // -1 on error. `buffer` must hold maxReadBytes bytes.
    int read (std::uint8_t* buffer);
    // The same into a buffer of `capacity` bytes; at most maxReadBytes are read.
    int read (std::uint8_t* buffer, std::size_t capacity) override;

    // Waits up to `ms` for an input report without taking it from the caller: the report is kept
    // for the next read. 1 when one is kept (or was already), 0 when none came in time, -1 on error.
    int awaitInput (int ms);

    // One output report, byte 0 the report number. A report shorter than the device's output report
    // is sent filled up with zero bytes to that length where the device's report descriptor gives
    // it (on Linux; elsewhere the system fills it). The bytes the library wrote, which then count
    // the filling, or -1 on failure or time-out.
    int write (const std::uint8_t* report, std::size_t length) override;

    // Closes the device if one is open, then ends the library unless another port holds a device open.
    void close();

    bool isOpen() const;

    // Why the last open failed, as the library words it (UTF-8); empty when it gave no reason.
    const std::string& getOpenError() const noexcept { return openError; }

    // Whether the open device is still among the units the library lists; a device search, so not
    // for every read.
    bool isListed() const override;

private:
    DeviceSelector selector;
    hid_device* handle = nullptr;
    // The device's output report length without the report number, 0 when unknown.
    std::size_t outputReportLength = 0;
    // Room for one full-length report, sized at open so a write needs no allocation.
    std::vector<std::uint8_t> fullReport;
    // A report taken from the library before anyone asked for it (by awaitInput, or by queueing the
    // next read), handed out by the next read.
    std::array<std::uint8_t, maxReadBytes> kept {};
    std::size_t keptLength = 0;
    std::string openedPath;
    std::string openError;

    // Asks the library for the next report without waiting, so that one read is always queued with
    // the system while the unit may answer; a report that is already there is kept.
    void queueNextRead();
};
