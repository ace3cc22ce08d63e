// hidapi's C functions, each handed to the simulated unit. Built into a shared library they take
// the place of the real library's functions in a program started with LD_PRELOAD, so they must
// stay visible even though everything else in the library is hidden.
#pragma GCC visibility push(default)
#include <hidapi/hidapi.h>
#pragma GCC visibility pop

#include "SimulatedUnit.h"

using simunit::SimulatedUnit;

namespace
{

// The unit is created on whichever library call comes first, so it exists even if the program
// never calls hid_init.
SimulatedUnit& simulated()
{
    return SimulatedUnit::instance();
}

} // namespace

// C linkage keeps the names unmangled, which is what lets the dynamic linker bind a program's
// hidapi calls to these functions. Names and signatures must stay those of the hidapi header.
extern "C"
{
    int HID_API_EXPORT HID_API_CALL hid_init (void)
    {
        return simulated().initialise();
    }

    int HID_API_EXPORT HID_API_CALL hid_exit (void)
    {
        return simulated().shutdown();
    }

    struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate (unsigned short vendor_id,
                                                                       unsigned short product_id)
    {
        return simulated().enumerate (vendor_id, product_id);
    }

    void HID_API_EXPORT HID_API_CALL hid_free_enumeration (struct hid_device_info* devs)
    {
        // Works on the nodes alone and does not involve the unit. They were allocated with new by
        // makeInfo, so they have to be released here and not with free(). A null list is fine: the
        // loop simply does not run.
        simunit::releaseInfo (devs);
    }

    HID_API_EXPORT hid_device* HID_API_CALL hid_open (unsigned short vendor_id, unsigned short product_id,
                                                      const wchar_t* serial_number)
    {
        return simulated().open (vendor_id, product_id, serial_number);
    }

    HID_API_EXPORT hid_device* HID_API_CALL hid_open_path (const char* path)
    {
        return simulated().openPath (path);
    }

    int HID_API_EXPORT HID_API_CALL hid_write (hid_device* dev, const unsigned char* data, size_t length)
    {
        // As hidapi defines it, data[0] is the report number and `length` counts it, even for a
        // device without numbered reports.
        return simulated().write (dev, data, length);
    }

    int HID_API_EXPORT HID_API_CALL hid_read_timeout (hid_device* dev, unsigned char* data, size_t length,
                                                      int milliseconds)
    {
        // hidapi takes a negative timeout as "wait without limit". All negative values are folded
        // into -1 so that the unit has one such value to handle; 0 and above pass unchanged.
        return simulated().read (dev, data, length, milliseconds < 0 ? -1 : milliseconds);
    }

    int HID_API_EXPORT HID_API_CALL hid_read (hid_device* dev, unsigned char* data, size_t length)
    {
        // Has no timeout argument, so whether it waits depends on the mode chosen with
        // hid_set_nonblocking; handles start out blocking.
        return simulated().readInDeviceMode (dev, data, length);
    }

    int HID_API_EXPORT HID_API_CALL hid_set_nonblocking (hid_device* dev, int nonblock)
    {
        return simulated().setNonblocking (dev, nonblock);
    }

    int HID_API_EXPORT HID_API_CALL hid_send_feature_report (hid_device* dev, const unsigned char*, size_t)
    {
        // The buffer and its length stay unnamed because they are not used: the call only passes
        // on the handle and the error text.
        return simulated().unsupported (dev, L"The simulated unit has no feature reports");
    }

    int HID_API_EXPORT HID_API_CALL hid_get_feature_report (hid_device* dev, unsigned char*, size_t)
    {
        return simulated().unsupported (dev, L"The simulated unit has no feature reports");
    }

    int HID_API_EXPORT HID_API_CALL hid_get_input_report (hid_device* dev, unsigned char*, size_t)
    {
        return simulated().unsupported (dev, L"The simulated unit sends input reports only on its interrupt endpoint");
    }

    void HID_API_EXPORT HID_API_CALL hid_close (hid_device* dev)
    {
        simulated().close (dev);
    }

    int HID_API_EXPORT_CALL hid_get_manufacturer_string (hid_device* dev, wchar_t* string, size_t maxlen)
    {
        // In hidapi `maxlen` counts wide characters, not bytes, for this and the other string
        // calls.
        return simulated().deviceString (dev, SimulatedUnit::DeviceString::manufacturer, string, maxlen);
    }

    int HID_API_EXPORT_CALL hid_get_product_string (hid_device* dev, wchar_t* string, size_t maxlen)
    {
        return simulated().deviceString (dev, SimulatedUnit::DeviceString::product, string, maxlen);
    }

    int HID_API_EXPORT_CALL hid_get_serial_number_string (hid_device* dev, wchar_t* string, size_t maxlen)
    {
        return simulated().deviceString (dev, SimulatedUnit::DeviceString::serialNumber, string, maxlen);
    }

    struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_get_device_info (hid_device* dev)
    {
        // The node belongs to the handle, whose destructor releases it. A caller must not pass it
        // to hid_free_enumeration, which would free it twice, nor use it after hid_close.
        return simulated().deviceInfo (dev);
    }

    int HID_API_EXPORT_CALL hid_get_indexed_string (hid_device* dev, int, wchar_t*, size_t)
    {
        return simulated().unsupported (dev, L"The simulated unit has no indexed strings");
    }

    HID_API_EXPORT const wchar_t* HID_API_CALL hid_error (hid_device* dev)
    {
        // hidapi allows a null handle here, to ask for an error not tied to an open device, so
        // `dev` is handed on without a check.
        return simulated().lastError (dev);
    }

    HID_API_EXPORT const struct hid_api_version* HID_API_CALL hid_version (void)
    {
        // Static, because the caller keeps a pointer to it after the return. The numbers are those
        // of the hidapi header this was built with.
        static const hid_api_version version { HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR, HID_API_VERSION_PATCH };
        return &version;
    }

    HID_API_EXPORT const char* HID_API_CALL hid_version_str (void)
    {
        return HID_API_VERSION_STR;
    }

} // extern "C"
