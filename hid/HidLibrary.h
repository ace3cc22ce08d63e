#pragma once

#include "hid/DeviceSelector.h"

#include <hidapi/hidapi.h>

#include <mutex>
#include <string>

// hidapi keeps its state for the whole process (the back end's context, the text of its last
// error), and hid_init, hid_exit, hid_enumerate, hid_open and hid_close must not run on two threads
// at once. So only this class calls them, each under one lock, and the program holds one
// HidLibrary for its whole run, which ends the library on the way out if it is still started.
// Reads and writes belong to each device and stay outside the lock, on the thread that owns it.
//
// The library is started by the first open (or a device search) and ended when the last open device
// closes: the window's one connection starts it at open and ends it at close, and the units of
// `program --all` share one started library until the last of them closes. Closing comes before
// hid_exit because hid_exit frees what the back ends' handles rest on: the libusb back end ends the
// context every handle belongs to, the macOS one closes its HID manager. Ending the library drops
// the error text of a failed open with it, so the open reads that text at once, under the lock.
class HidLibrary final
{
public:
    HidLibrary() = default;
    ~HidLibrary();

    HidLibrary (const HidLibrary&) = delete;
    HidLibrary& operator= (const HidLibrary&) = delete;

    // hid_init unless the library is started; false when it failed (hid_error (nullptr) says why).
    static bool start();
    // hid_exit if the library is started and no device is open.
    static void end();

    // Starts the library if needed and opens the chosen device: by path, by serial number, or the
    // first listed with the unit's IDs. Null when it failed, with the library's reason in `error`.
    static hid_device* open (const DeviceSelector& selector, std::wstring& error);
    // Closes a device `open` gave; the last one open ends the library.
    static void close (hid_device* device);

    // Held around a device search: the lock, with the library started if it could be.
    class Search final
    {
    public:
        Search();
        Search (const Search&) = delete;
        Search& operator= (const Search&) = delete;

        bool isReady() const noexcept { return ready; }

    private:
        std::lock_guard<std::mutex> held;
        bool ready = false;
    };

private:
    static std::mutex& lock();
    // Both under the lock.
    static bool startLocked();
    static void endLocked();
};
