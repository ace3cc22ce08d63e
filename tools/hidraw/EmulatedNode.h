#pragma once

#include "EmulatedUnits.h"
#include "NodePty.h"
#include "NodeTree.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

// One emulated node as EmulatedUnits keeps it, shared by its sources.
namespace hidraw
{

struct EmulatedUnits::Node
{
    std::string devnode;
    simunit::DeviceEntry device;
    std::shared_ptr<simunit::SimulatedUnit> unit; // this node's boot loader, counts and files
    NodePaths paths;
    Bytes descriptor;
    NodePty pty;                          // opened and closed under the mutex
    std::atomic<bool> attached { false }; // plugged in and answering; changed under the mutex
    std::vector<Bytes> writes;            // under the mutex
};

} // namespace hidraw
