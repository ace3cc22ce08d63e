#pragma once

#include "DeviceList.h"

#include <hidapi/hidapi.h>

#include <cstddef>
#include <cstdint>
#include <string>

// hidapi leaves its device structure opaque; the simulated library defines its own.
struct hid_device_ final
{
    hid_device_() = default;
    hid_device_ (const hid_device_&) = delete;
    hid_device_& operator= (const hid_device_&) = delete;
    ~hid_device_() { simunit::releaseInfo (info); }

    std::size_t deviceIndex = 0; // into the configured device list
    std::string path;
    std::uint64_t generation = 0; // the configuration it was opened under; older handles are dead
    bool blocking = true;         // hidapi opens devices in blocking mode
    // As on Windows, where a read that finds nothing stays queued in the system until a report
    // comes: whether the last read of this handle came back empty. A request written while none is
    // queued may have its answer arrive while the next read is being queued.
    bool readWaiting = false;
    std::wstring lastError;
    hid_device_info* info = nullptr; // built on first hid_get_device_info, owned
};
