#include "EmulatedUnits.h"

#include "ClientSession.h"
#include "EmulatedNode.h"
#include "Testbed.h"

#include "tools/simunit/ReportDescriptor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

namespace hidraw
{

using UnitPointer = std::shared_ptr<simunit::SimulatedUnit>;

EmulatedUnits::EmulatedUnits (const simunit::Config& config, const NodeOptions& nodeOptions)
    : options (nodeOptions),
      unitConfig (config),
      testbed (std::make_unique<Testbed>())
{
    unitConfig.devices.clear();
    writesBlock = config.blockedWriteMs > 0;

    UMockdevIoctlBase* handler = testbed->handler();
    g_signal_connect (handler, "handle-ioctl", G_CALLBACK (&EmulatedUnits::onIoctl), this);
    g_signal_connect (handler, "handle-read", G_CALLBACK (&EmulatedUnits::onRead), this);
    g_signal_connect (handler, "handle-write", G_CALLBACK (&EmulatedUnits::onWrite), this);
    g_signal_connect (handler, "client-connected", G_CALLBACK (&EmulatedUnits::onConnected), this);
    g_signal_connect (handler, "client-vanished", G_CALLBACK (&EmulatedUnits::onVanished), this);
    watcher = std::make_unique<CloseWatcher> ([this] { return watched(); },
                                              [this] (UMockdevIoctlClient* client) { vanish (client); });

    if (options.programUid >= 0 && ! testbed->handTo (options.programUid, options.programGid, failure))
        return;
    const std::lock_guard<std::mutex> testbedLock (testbedMutex);
    for (const simunit::DeviceEntry& device : config.devices)
    {
        std::string devnode;
        if (! addNode (device, nextNumber++, nullptr, devnode))
            return;
    }
}

EmulatedUnits::~EmulatedUnits()
{
    g_signal_handlers_disconnect_by_data (testbed->handler(), this);
    control.stop();
    watcher->stop();

    // Files still open are closed, so that their units' files are written and their pumps end.
    std::vector<UMockdevIoctlClient*> open;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        for (const auto& session : sessions)
            open.push_back (session->handle());
    }
    for (UMockdevIoctlClient* client : open)
        vanish (client);
    // A write the unit does not take completes when the unit gives up on it.
    lateWrites.joinAll();
    {
        // Last, as a program that held a node as its controlling terminal has ended by now.
        const std::lock_guard<std::mutex> lock (mutex);
        for (const auto& node : nodeList)
            node->pty.close();
    }
    testbed.reset();
}

bool EmulatedUnits::addNode (const simunit::DeviceEntry& device, int number, UnitPointer unit, std::string& devnode)
{
    auto made = std::make_unique<Node>();
    Node& node = *made;
    node.devnode = "/dev/hidraw" + std::to_string (number);
    node.device = device;
    node.device.path = node.devnode;
    node.paths = nodePaths (device, number);
    if (unit != nullptr)
    {
        unit->attach (node.device);
        node.unit = std::move (unit);
    }
    else
    {
        simunit::Config config = unitConfig;
        config.devices = { node.device };
        node.unit = std::make_shared<simunit::SimulatedUnit> (config);
    }
    node.descriptor = simunit::reportDescriptor (unitConfig.inputReportLength, options.outputReportLength);
    {
        // Listed before it is usable, so that its pty is closed with the others whatever fails below.
        const std::lock_guard<std::mutex> lock (mutex);
        nodeList.push_back (std::move (made));
    }
    if (! standUp (node, number))
        return false;
    devnode = node.devnode;
    notifyChanged();
    return true;
}

// Everything the program can reach through the node stands before the testbed announces it: Wine's
// HID driver opens a node the moment its "add" uevent arrives, and umockdev's preload ends a program
// that opens a node whose ioctl socket is not there yet.
bool EmulatedUnits::standUp (Node& node, int number)
{
    bool opened = false;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        opened = node.pty.open();
    }
    if (! opened)
    {
        failure = "no pty for " + node.devnode;
        return false;
    }
    const std::string& slave = node.pty.slavePath();
    if (! testbed->attach (node.devnode, failure)
        || (options.programUid >= 0
            && ! testbed->shutOut (node.devnode, slave, options.programUid, options.programGid, failure)))
        return false;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        node.attached = true;
    }
    const std::string description =
        describeNode (node.device, number, node.descriptor, node.pty.major(), node.pty.minor());
    if (testbed->announce (number, slave, description, failure))
        return true;
    const std::lock_guard<std::mutex> lock (mutex);
    node.attached = false;
    return false;
}

std::vector<std::string> EmulatedUnits::nodes (bool pulledOut) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    std::vector<std::string> names;
    for (const auto& node : nodeList)
        if (node->attached || pulledOut)
            names.push_back (node->devnode);
    return names;
}

simunit::DeviceEntry EmulatedUnits::deviceOf (const std::string& devnode) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    const Node* node = findNode (devnode);
    return node != nullptr ? node->device : simunit::DeviceEntry {};
}

simunit::SimulatedUnit* EmulatedUnits::unitOf (const std::string& devnode) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    const Node* node = findNode (devnode);
    return node != nullptr ? node->unit.get() : nullptr;
}

std::string EmulatedUnits::plug (simunit::DeviceEntry device)
{
    const std::lock_guard<std::mutex> testbedLock (testbedMutex);
    const int number = nextNumber++;
    // A serial number names one unit: the latest one pulled out with it, and not plugged in since.
    UnitPointer unit;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto same = [&] (const simunit::DeviceEntry& other) {
            return other.vendorId == device.vendorId && other.productId == device.productId
                   && other.serialNumber == device.serialNumber;
        };
        for (auto node = nodeList.rbegin(); node != nodeList.rend() && unit == nullptr; ++node)
            if (! (*node)->attached && same ((*node)->device))
                unit = (*node)->unit;
        for (const auto& node : nodeList)
            if (node->attached && node->unit == unit)
                unit = nullptr;
    }
    std::string devnode;
    return addNode (device, number, std::move (unit), devnode) ? devnode : std::string();
}

void EmulatedUnits::unplug (const std::string& devnode)
{
    const std::lock_guard<std::mutex> testbedLock (testbedMutex);
    pullOut (devnode);
}

void EmulatedUnits::pullOut (const std::string& devnode)
{
    NodePaths paths;
    UnitPointer unit;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        Node* node = findNode (devnode);
        if (node == nullptr || ! node->attached)
            return;
        node->attached = false;
        paths = node->paths;
        unit = node->unit;
    }
    if (! unit->isPulledOut (devnode))
        unit->detach (devnode);
    testbed->remove (devnode, paths);

    // The unit's side of every open file ends with the unit; the program's own close() then has
    // nothing left to end.
    for (UMockdevIoctlClient* client : sessionsOn (devnode))
        vanish (client);
    std::function<void (const std::string&)> listener;
    {
        // No hang-up: the node may be the controlling terminal of a program that opened it without
        // O_NOCTTY (Wine's HID driver does), and a hang-up kills such a program with SIGHUP, even one
        // that closed the node before. Its pty stays until this object goes; meanwhile a byte wakes a
        // program waiting in poll(), and its read() fails, as on an unplugged hidraw node.
        const std::lock_guard<std::mutex> lock (mutex);
        const Node* node = findNode (devnode);
        if (node->pty.masterFd() >= 0 && ! node->pty.wake())
            std::perror ("hidraw: waking the unplugged node");
        listener = unplugListener;
    }
    notifyChanged();
    if (listener)
        listener (devnode);
}

void EmulatedUnits::setUnplugListener (std::function<void (const std::string&)> listener)
{
    const std::lock_guard<std::mutex> lock (mutex);
    unplugListener = std::move (listener);
}

std::vector<Bytes> EmulatedUnits::writesTo (const std::string& devnode) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    const Node* node = findNode (devnode);
    return node != nullptr ? node->writes : std::vector<Bytes> {};
}

int EmulatedUnits::openClients (const std::string& devnode) const
{
    return static_cast<int> (sessionsOn (devnode).size());
}

bool EmulatedUnits::waitFor (const std::function<bool()>& condition, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    std::unique_lock<std::mutex> lock (mutex);
    for (;;)
    {
        lock.unlock();
        if (condition())
            return true;
        lock.lock();
        if (changed.wait_until (lock,
                                std::min (deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds (20)))
                == std::cv_status::timeout
            && std::chrono::steady_clock::now() >= deadline)
        {
            lock.unlock();
            return condition();
        }
    }
}

void EmulatedUnits::notifyChanged()
{
    changed.notify_all();
}

void EmulatedUnits::post (std::function<void()> action)
{
    control.post (std::move (action));
}

EmulatedUnits::Node* EmulatedUnits::findNode (const std::string& devnode)
{
    for (const auto& node : nodeList)
        if (node->devnode == devnode)
            return node.get();
    return nullptr;
}

const EmulatedUnits::Node* EmulatedUnits::findNode (const std::string& devnode) const
{
    for (const auto& node : nodeList)
        if (node->devnode == devnode)
            return node.get();
    return nullptr;
}

std::shared_ptr<ClientSession> EmulatedUnits::findSession (UMockdevIoctlClient* handle) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    for (const auto& session : sessions)
        if (session->handle() == handle)
            return session;
    return nullptr;
}

std::vector<UMockdevIoctlClient*> EmulatedUnits::sessionsOn (const std::string& devnode) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    std::vector<UMockdevIoctlClient*> open;
    for (const auto& session : sessions)
        if (session->devnode() == devnode)
            open.push_back (session->handle());
    return open;
}

} // namespace hidraw
