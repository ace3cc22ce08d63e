#include "hid/HidLibrary.h"

#include "engine/core/UsbIds.h"
#include "hid/WideText.h"

namespace
{
// Both under HidLibrary::lock().
bool started = false;
int openDevices = 0;
} // namespace

std::mutex& HidLibrary::lock()
{
    static std::mutex theLock;
    return theLock;
}

HidLibrary::~HidLibrary()
{
    end();
}

bool HidLibrary::startLocked()
{
    if (! started)
        started = hid_init() == 0;
    return started;
}

void HidLibrary::endLocked()
{
    if (started && openDevices == 0)
    {
        hid_exit();
        started = false;
    }
}

bool HidLibrary::start()
{
    const std::lock_guard<std::mutex> guard (lock());
    return startLocked();
}

void HidLibrary::end()
{
    const std::lock_guard<std::mutex> guard (lock());
    endLocked();
}

hid_device* HidLibrary::open (const DeviceSelector& selector, std::wstring& error)
{
    const std::lock_guard<std::mutex> guard (lock());
    hid_device* device = nullptr;
    if (startLocked())
    {
        // hid_open takes the first match in the library's own list order.
        if (! selector.path.empty())
            device = hid_open_path (selector.path.c_str());
        else
        {
            const std::wstring serial = textconvert::toWide (selector.serialNumber);
            device = hid_open (usbids::vendorId, usbids::productId, serial.empty() ? nullptr : serial.c_str());
        }
    }
    if (device == nullptr)
    {
        // The library keeps only its latest error, and another thread's call would replace it.
        const wchar_t* reason = hid_error (nullptr);
        error = reason != nullptr ? reason : L"";
        return nullptr;
    }
    // The device's facts are gathered once and kept with it; gathering them asks the system (udev on
    // Linux) the way a search does, so it is done here, under the lock.
    hid_get_device_info (device);
    ++openDevices;
    return device;
}

void HidLibrary::close (hid_device* device)
{
    if (device == nullptr)
        return;
    const std::lock_guard<std::mutex> guard (lock());
    hid_close (device);
    --openDevices;
    endLocked();
}

HidLibrary::Search::Search()
    : held (lock()),
      ready (startLocked())
{}
