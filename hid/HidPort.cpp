#include "hid/HidPort.h"

#include "hid/DeviceList.h"
#include "hid/HidLibrary.h"
#include "hid/WideText.h"
#include "engine/core/UsbIds.h"

#if defined(__linux__)
 #include "hid/ReportDescriptor.h"
#endif

#include <algorithm>

// Why a write is bounded (the BootLoader counts on a write ending within 6000 ms) although we never
// set a time-out: with hidapi's Linux hidraw back end, hid_write is a plain blocking write() on
// the /dev/hidraw node. The kernel's hidraw_send_report hands the report to the USB HID driver
// (drivers/hid/usbhid/hid-core.c): usbhid_output_report sends it on the interrupt OUT endpoint
// with usb_interrupt_msg, and a device without one gets a SET_REPORT control transfer from
// usbhid_set_raw_report through usb_control_msg. Both wait at most USB_CTRL_SET_TIMEOUT, 5000 ms
// (include/linux/usb.h), and then fail with ETIMEDOUT, so a report the unit does not take comes
// back as -1 after about 5 s. Other platforms' back ends bring their own write time-outs.

HidPort::~HidPort()
{
    if (handle != nullptr)
        close();
}

bool HidPort::open()
{
    if (handle != nullptr)
        return true;
    openError.clear();
    std::wstring reason;
    handle = HidLibrary::open (selector, reason);
    if (handle == nullptr)
    {
        openError = textconvert::toUtf8 (reason);
        return false;
    }
    hid_set_nonblocking (handle, 1);
    queueNextRead();
    outputReportLength = 0;
    openedPath.clear();
    if (const hid_device_info* info = hid_get_device_info (handle); info != nullptr && info->path != nullptr)
        openedPath = info->path;
#if defined(__linux__)
    // The unit expects every output report at full length, as Windows delivers it; hidraw passes a
    // short one on unchanged, so we fill it ourselves to the length the descriptor gives. Devices
    // that are not hidraw nodes (other back ends) keep their reports as they are.
    if (const hid_device_info* info = hid_get_device_info (handle); info != nullptr && info->path != nullptr)
    {
        const auto descriptor = reportdescriptor::readHidrawDescriptor (info->path);
        if (const auto reportLength = reportdescriptor::outputReportLength (descriptor.data(), descriptor.size()))
            outputReportLength = *reportLength;
    }
#endif
    if (outputReportLength != 0)
        fullReport.assign (outputReportLength + 1, 0);
    return true;
}

int HidPort::read (std::uint8_t* buffer)
{
    return read (buffer, maxReadBytes);
}

int HidPort::read (std::uint8_t* buffer, std::size_t capacity)
{
    if (handle == nullptr)
        return -1;
    int length = 0;
    if (keptLength > 0)
    {
        // As the library does with a report longer than the buffer: the rest is dropped.
        const std::size_t copied = std::min (capacity, keptLength);
        std::copy_n (kept.begin(), copied, buffer);
        keptLength = 0;
        length = static_cast<int> (copied);
    }
    else
    {
        length = hid_read (handle, buffer, std::min (capacity, maxReadBytes));
    }
    if (length > 0)
        queueNextRead();
    return length;
}

int HidPort::awaitInput (int ms)
{
    if (handle == nullptr)
        return -1;
    if (keptLength > 0)
        return 1;
    // The library's own wait ends as the report arrives (an event on Windows, poll on hidraw).
    const int length = hid_read_timeout (handle, kept.data(), kept.size(), ms);
    if (length <= 0)
        return length < 0 ? -1 : 0;
    keptLength = static_cast<std::size_t> (length);
    return 1;
}

void HidPort::queueNextRead()
{
    // On Windows a read that finds nothing stays queued in the system until a report comes, and the
    // next answer then lands in it. Wine's HID class driver loses the wake-up of a report that
    // arrives while a read is being queued: the answer waits unseen until another report comes. So
    // a read is queued as soon as a report has been taken, before the next request can go out. A
    // report already waiting is kept for the next read; an error is left for that read to meet.
    awaitInput (0);
}

int HidPort::write (const std::uint8_t* report, std::size_t length)
{
    if (handle == nullptr)
        return -1;
    // The length stays 0 off Linux and for devices whose output report length we do not know.
    if (outputReportLength != 0 && outputReportLength + 1 > length)
    {
        std::copy (report, report + length, fullReport.begin());
        std::fill (fullReport.begin() + static_cast<std::ptrdiff_t> (length), fullReport.end(), std::uint8_t { 0 });
        return hid_write (handle, fullReport.data(), fullReport.size());
    }
    return hid_write (handle, report, length);
}

void HidPort::close()
{
    // The last device closed ends the library; with none open (a failed open) it ends here.
    if (handle != nullptr)
        HidLibrary::close (handle);
    else
        HidLibrary::end();
    handle = nullptr;
    outputReportLength = 0;
    keptLength = 0;
}

bool HidPort::isOpen() const
{
    return handle != nullptr;
}

bool HidPort::isListed() const
{
    if (handle == nullptr)
        return false;
    const std::string& path = openedPath.empty() ? selector.path : openedPath;
    for (const UnitListing& unit : DeviceList::bootLoaders())
        if (path.empty() || unit.path == path)
            return true;
    return false;
}
