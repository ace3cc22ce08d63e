#pragma once

#include "tools/simunit/UnitTypes.h"

#include <cstdint>
#include <string>

// What a /dev/hidraw node answers to the ioctls a program sends it, worked out from the node alone:
// no testbed, no threads, so that each answer can be checked by itself.
namespace hidraw
{

// What the node's answers are made of.
struct NodeState
{
    bool attached = false;   // plugged in; an unplugged node fails every request
    bool refuseOpen = false; // fails the request with which hidapi opens a node
    simunit::Bytes descriptor;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string name; // HIDIOCGRAWNAME
    std::string phys; // HIDIOCGRAWPHYS
    std::string uniq; // HIDIOCGRAWUNIQ
};

// An ioctl's outcome: its return value, the errno when that is -1, and the bytes written to the
// program's buffer from its start (none when it failed).
struct IoctlAnswer
{
    long result = -1;
    int error = 0;
    simunit::Bytes data;
};

// The requests the node tells apart; everything else is not a hidraw request it knows.
enum class HidrawRequest
{
    descriptorSize,
    descriptor,
    rawInfo,
    rawName,
    rawPhys,
    rawUniq,
    featureReport,
    unknown,
};

HidrawRequest classifyRequest (unsigned long request);

IoctlAnswer answerIoctl (unsigned long request, const NodeState& node);

} // namespace hidraw
