#include "hid/HidPort.h"

// Why a write is bounded (the BootLoader counts on a write ending within 6000 ms) although we never
// set a time-out: with hidapi's Linux hidraw back end, hid_write is a plain blocking write() on
// the /dev/hidraw node. The kernel's hidraw_send_report hands the report to the USB HID driver
// (drivers/hid/usbhid/hid-core.c): usbhid_output_report sends it on the interrupt OUT endpoint
// with usb_interrupt_msg, and a device without one gets a SET_REPORT control transfer from
// usbhid_set_raw_report through usb_control_msg. Both wait at most USB_CTRL_SET_TIMEOUT, 5000 ms
// (include/linux/usb.h), and then fail with ETIMEDOUT, so a report the unit does not take comes
// back as -1 after about 5 s. Other platforms' back ends bring their own write time-outs.

bool HidPort::open()
{
    if (handle != nullptr)
        return true;
    // hid_open initialises the library itself and takes the first match in its own list order.
    if (!selector.path.empty())
        handle = hid_open_path(selector.path.c_str());
    else
        handle = hid_open(vendorId, productId,
                          selector.serialNumber.empty() ? nullptr : selector.serialNumber.c_str());
    if (handle == nullptr)
        return false;
    hid_set_nonblocking(handle, 1);
    return true;
}

int HidPort::read(std::uint8_t* buffer)
{
    if (handle == nullptr)
        return -1;
    return hid_read(handle, buffer, maxReadBytes);
}

int HidPort::write(const std::uint8_t* report, std::size_t length)
{
    if (handle == nullptr)
        return -1;
    return hid_write(handle, report, length);
}

void HidPort::close()
{
    if (handle != nullptr)
        hid_close(handle);
    handle = nullptr;
    // Releasing the library lets the next open start from a fresh device list.
    hid_exit();
}

bool HidPort::isOpen() const
{
    return handle != nullptr;
}
