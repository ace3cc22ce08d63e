/*
 * Turns an ioctl request number and a node's state into the return value, errno and bytes the
 * program receives. answerIoctl() first checks that the node is attached, then has
 * classifyRequest() sort the request and picks the helper that builds the reply. Nothing is kept
 * between calls, so an answer depends on the arguments alone.
 */
#include "IoctlResponder.h"

#include <linux/hidraw.h>
#include <linux/input.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace hidraw
{

namespace
{

// The string and feature requests carry the buffer's length in the request: they are told apart
// by their number alone.
constexpr unsigned rawNameNumber = _IOC_NR (HIDIOCGRAWNAME (0));
constexpr unsigned rawPhysNumber = _IOC_NR (HIDIOCGRAWPHYS (0));
constexpr unsigned rawUniqNumber = _IOC_NR (HIDIOCGRAWUNIQ (0));
constexpr unsigned setFeatureNumber = _IOC_NR (HIDIOCSFEATURE (0));
constexpr unsigned getFeatureNumber = _IOC_NR (HIDIOCGFEATURE (0));
constexpr unsigned hidrawType = _IOC_TYPE (HIDIOCGRDESCSIZE);

// Here `unknown` means "not a string request"; classifyRequest() tests for it and goes on to the
// feature requests.
HidrawRequest classifyStringRequest (unsigned number)
{
    if (number == rawNameNumber)
        return HidrawRequest::rawName;
    if (number == rawPhysNumber)
        return HidrawRequest::rawPhys;
    if (number == rawUniqNumber)
        return HidrawRequest::rawUniq;
    return HidrawRequest::unknown;
}

// Copies the value's memory as it stands, padding and byte order included, so `T` must be a plain
// struct or number laid out as the program expects it.
template <typename T>
simunit::Bytes bytesOf (const T& value)
{
    const auto* first = reinterpret_cast<const std::uint8_t*> (&value);
    return simunit::Bytes (first, first + sizeof value);
}

IoctlAnswer failure (int error)
{
    return IoctlAnswer { -1, error, {} };
}

IoctlAnswer success (simunit::Bytes data)
{
    return IoctlAnswer { 0, 0, std::move (data) };
}

IoctlAnswer descriptorAnswer (const simunit::Bytes& descriptor)
{
    // Zeroed first, as the whole struct is sent: the bytes behind a short descriptor then read as
    // zero.
    hidraw_report_descriptor answer {};
    answer.size = static_cast<__u32> (descriptor.size());
    std::memcpy (answer.value, descriptor.data(), std::min (descriptor.size(), sizeof answer.value));
    return success (bytesOf (answer));
}

IoctlAnswer rawInfoAnswer (const NodeState& node)
{
    hidraw_devinfo info {};
    info.bustype = BUS_USB;
    // The kernel's fields are signed: an id of 0x8123 is stored as -32477 with the same 16 bits,
    // and a program gets the id back by casting to unsigned.
    info.vendor = static_cast<__s16> (node.vendorId);
    info.product = static_cast<__s16> (node.productId);
    return success (bytesOf (info));
}

// As the kernel does: the text with its terminating zero, cut to the buffer's length.
IoctlAnswer stringAnswer (const std::string& text, std::size_t room)
{
    // The result is the byte count, not 0. "abc" with room for 256 gives 4 bytes, the zero
    // included; with room for 2 it gives "ab" and no terminating zero.
    const std::size_t count = std::min (room, text.size() + 1);
    const auto* first = reinterpret_cast<const std::uint8_t*> (text.c_str());
    return IoctlAnswer { static_cast<long> (count), 0, simunit::Bytes (first, first + count) };
}

} // namespace

// Requests of a fixed size are compared whole, direction and size included. The others vary with
// the buffer's length, so only their type, number and, for strings, direction count.
HidrawRequest classifyRequest (unsigned long request)
{
    if (request == HIDIOCGRDESCSIZE)
        return HidrawRequest::descriptorSize;
    if (request == HIDIOCGRDESC)
        return HidrawRequest::descriptor;
    if (request == HIDIOCGRAWINFO)
        return HidrawRequest::rawInfo;
    // Numbers are unique only within a type. Without this check another driver's request with the
    // same number would be taken for a hidraw one.
    if (_IOC_TYPE (request) != hidrawType)
        return HidrawRequest::unknown;
    const unsigned number = _IOC_NR (request);
    if (_IOC_DIR (request) == _IOC_READ && classifyStringRequest (number) != HidrawRequest::unknown)
        return classifyStringRequest (number);
    if (number == setFeatureNumber || number == getFeatureNumber)
        return HidrawRequest::featureReport;
    return HidrawRequest::unknown;
}

IoctlAnswer answerIoctl (unsigned long request, const NodeState& node)
{
    // Comes before the request is looked at, so an unplugged node gives ENODEV even for requests
    // it does not know.
    if (! node.attached)
        return failure (ENODEV);
    switch (classifyRequest (request))
    {
        case HidrawRequest::descriptorSize:
            // Only this request heeds `refuseOpen`; the others are answered as usual. The size
            // goes out as an `int`, the type the request is defined with.
            return node.refuseOpen ? failure (EIO) : success (bytesOf (static_cast<int> (node.descriptor.size())));
        case HidrawRequest::descriptor: return descriptorAnswer (node.descriptor);
        case HidrawRequest::rawInfo: return rawInfoAnswer (node);
        case HidrawRequest::rawName: return stringAnswer (node.name, _IOC_SIZE (request));
        case HidrawRequest::rawPhys: return stringAnswer (node.phys, _IOC_SIZE (request));
        case HidrawRequest::rawUniq: return stringAnswer (node.uniq, _IOC_SIZE (request));
        case HidrawRequest::featureReport:
            // The unit has no feature reports; the USB stack answers such a request with a stall.
            return failure (EPIPE);
        // Listed instead of a `default`, so that a compiler can warn when a new request kind has
        // no case here.
        case HidrawRequest::unknown: break;
    }
    return failure (ENOTTY);
}

} // namespace hidraw
