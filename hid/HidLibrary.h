#pragma once

// hidapi keeps its state for the whole process (the back end's context, the text of its last
// error), so the program holds one HidLibrary for its whole run: only this class calls hid_init and
// hid_exit, and the held object ends the library on the way out if it is still started.
//
// A connection starts the library before it opens its device and ends it once it has closed it
// (HidPort::open and close). Closing comes first because hid_exit frees what the back ends' handles
// rest on: the libusb back end ends the context every handle belongs to, the macOS one closes its
// HID manager. Ending the library with every connection drops the error text of a failed open with
// it, and the worker thread that closes a connection ends the library as its last act, before the
// next connection or a device search on the message thread starts it again: hid_init and hid_exit
// must not run on two threads at once.
class HidLibrary final
{
public:
    HidLibrary() = default;
    ~HidLibrary();

    HidLibrary (const HidLibrary&) = delete;
    HidLibrary& operator= (const HidLibrary&) = delete;

    // hid_init unless the library is started; false when it failed (hid_error (nullptr) says why).
    static bool start();
    // hid_exit if the library is started. No device may be open then.
    static void end();
};
