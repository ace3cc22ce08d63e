#pragma once

#include "CloseWatcher.h"
#include "IoctlResponder.h"
#include "Workers.h"

#include "tools/simunit/SimulatedUnit.h"
#include "tools/simunit/UnitState.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;

namespace hidraw
{

using simunit::Bytes;

class ClientSession;
class Testbed;

// How the nodes look to the program, beyond what the unit's own configuration says.
struct NodeOptions
{
    std::size_t outputReportLength = 128; // the output report in the report descriptor
    bool refuseOpen = false;              // the node fails the ioctl with which hidapi opens it
    bool unplugOnClose = false;           // a unit is pulled out once a program closes its node
    // The program runs as this user, not root: the testbed is open to it, every node is root's
    // alone (0600), as a hidraw node is without a udev rule, so its open() fails with EACCES.
    int programUid = -1;
    int programGid = -1;
};

// Units at the kernel interface: umockdev's testbed gives the process and its children a private
// sysfs tree and a /dev/hidrawN node per unit, and every ioctl, read and write on a node is answered
// here by a simulated unit of the node's own, the same boot loader that stands behind the stand-in
// hidapi library. A program run under umockdev's preload library with this process's UMOCKDEV_DIR
// sees real-looking hidraw devices; the system's hidapi enumerates, opens, writes and reads them
// unchanged, and units programmed at once do not share a boot loader.
//
// Only one object may exist at a time: the testbed sets UMOCKDEV_DIR for the whole process.
class EmulatedUnits final
{
public:
    // Stands up a node for each of `config`'s devices, /dev/hidraw0, 1, ... in their order, each
    // answered by a simulated unit configured with `config` that lists that device alone: its
    // faults, counts and files are the node's (a fault for one device path hits that node only).
    // Sets UMOCKDEV_DIR in this process's environment.
    EmulatedUnits (const simunit::Config& config, const NodeOptions& options);
    ~EmulatedUnits();

    EmulatedUnits (const EmulatedUnits&) = delete;
    EmulatedUnits& operator= (const EmulatedUnits&) = delete;

    // Empty once the testbed and every node stand; otherwise what failed.
    const std::string& error() const { return failure; }

    // The nodes plugged in now, in the order they were plugged in; with `pulledOut`, those that
    // were unplugged as well.
    std::vector<std::string> nodes (bool pulledOut = false) const;

    // The device a node stands for (its path the node's).
    simunit::DeviceEntry deviceOf (const std::string& devnode) const;

    // The simulated unit answering a node, while this object lives; null for an unknown node.
    simunit::SimulatedUnit* unitOf (const std::string& devnode) const;

    // Plugs `device` in as a new node (the next free number) and returns its path. A unit pulled
    // out before with the same serial number comes back, with everything it has seen and done, as
    // the same unit plugged in again would; otherwise a new unit with the configuration given at
    // the start answers the node.
    std::string plug (simunit::DeviceEntry device);

    // Pulls a node out: a "remove" uevent, its sysfs devices go, and reads and writes on it fail
    // until the program closes it. The node does not hang up: a program that made it its
    // controlling terminal would die of SIGHUP. The unit's unplug fault does the same.
    void unplug (const std::string& devnode);

    // Called on an internal thread after a node was pulled out, by unplug() or by the unit's fault.
    void setUnplugListener (std::function<void (const std::string&)> listener);

    // Every report written to the node, whole, as it arrived (report number first).
    std::vector<Bytes> writesTo (const std::string& devnode) const;

    // Open file descriptors of the program on the node.
    int openClients (const std::string& devnode) const;

    // Waits until `condition` holds (checked after every open, close, write and unplug).
    bool waitFor (const std::function<bool()>& condition, int timeoutMs) const;

private:
    struct Node;

    // `unit` answers the node; null: a new one.
    bool addNode (const simunit::DeviceEntry& device, int number, std::shared_ptr<simunit::SimulatedUnit> unit,
                  std::string& devnode);
    bool standUp (Node& node, int number);
    void pullOut (const std::string& devnode);
    void post (std::function<void()> action);
    void notifyChanged();

    Node* findNode (const std::string& devnode);
    const Node* findNode (const std::string& devnode) const;
    std::shared_ptr<ClientSession> findSession (UMockdevIoctlClient* handle) const;
    std::vector<UMockdevIoctlClient*> sessionsOn (const std::string& devnode) const;
    NodeState stateOf (const std::string& devnode) const;
    std::vector<CloseWatcher::Watched> watched() const;

    static int onIoctl (UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
    static int onRead (UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
    static int onWrite (UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
    static void onConnected (UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
    static void onVanished (UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);

    void handleIoctl (UMockdevIoctlClient* client);
    void handleRead (UMockdevIoctlClient* client);
    void handleWrite (UMockdevIoctlClient* client);
    void connect (UMockdevIoctlClient* client);
    void vanish (UMockdevIoctlClient* client);

    NodeOptions options;
    simunit::Config unitConfig; // every node's unit starts from it, with the node's device alone
    bool writesBlock = false;   // the unit's blocked-write fault, fixed for this object's life
    std::string failure;
    std::unique_ptr<Testbed> testbed;

    // Plugging in and pulling out, from the caller's thread and from the control thread, one at a time.
    std::mutex testbedMutex;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::unique_ptr<Node>> nodeList;
    std::vector<std::shared_ptr<ClientSession>> sessions;
    int nextNumber = 0;
    std::function<void (const std::string&)> unplugListener;

    TaskThreads lateWrites;
    SerialWorker control; // testbed changes that the handler's own thread must not make
    std::unique_ptr<CloseWatcher> watcher;
};

} // namespace hidraw
