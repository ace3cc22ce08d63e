#include "EmulatedUnits.h"

#include "NodeTree.h"

#include <umockdev.h>

#include <sys/ioctl.h>
#include <linux/hidraw.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/syscall.h>
#include <termios.h>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace hidraw
{

using UnitPointer = std::shared_ptr<simunit::SimulatedUnit>;

struct EmulatedUnits::Node
{
    std::string devnode;
    simunit::DeviceEntry device;
    UnitPointer unit; // this node's boot loader, counts and files
    NodePaths paths;
    Bytes descriptor;
    int masterFd = -1;     // our end of the node's pty, open as long as this object lives
    std::string slave;     // the program's end
    bool attached = false; // plugged in and answering
    std::vector<Bytes> writes;
};

struct EmulatedUnits::Client
{
    UMockdevIoctlClient* handle = nullptr;
    std::string devnode;
    UnitPointer unit;
    hid_device* unitHandle = nullptr;
    std::deque<Bytes> reports; // answers waiting for the program's read()
    std::atomic<bool> stop { false };
    std::thread pump;
};

namespace
{

constexpr std::size_t maxInputReport = 4096;

// The kernel's hidraw answers a read with exactly one report and a write with the whole count.
void completeWith (UMockdevIoctlClient* client, const Bytes& report)
{
    UMockdevIoctlData* buffer = umockdev_ioctl_client_get_arg (client);
    const std::size_t room = buffer->data_len > 0 ? static_cast<std::size_t> (buffer->data_len) : 0;
    const std::size_t count = std::min (room, report.size());
    std::memcpy (buffer->data, report.data(), count);
    umockdev_ioctl_client_complete (client, static_cast<long> (count), 0);
}

// Straight to the kernel for the node's pty: umockdev's preload wraps open, read, write and close
// under a lock that a program's call on the node holds while it waits for this very handler, and
// a test may run the program in this process.
namespace kernel
{
int open (const char* path, int flags)
{
    return static_cast<int> (::syscall (SYS_openat, AT_FDCWD, path, flags));
}

long read (int fd, void* buffer, std::size_t count)
{
    return ::syscall (SYS_read, fd, buffer, count);
}

long write (int fd, const void* buffer, std::size_t count)
{
    return ::syscall (SYS_write, fd, buffer, count);
}

int close (int fd)
{
    return static_cast<int> (::syscall (SYS_close, fd));
}
} // namespace kernel

// Opens the program's end of the pty for a moment to take bytes out of its input: our own lasting
// opening would keep the node from hanging up when the program closes it, which is how we see that.
void takeWakeBytes (const std::string& slave, std::size_t count)
{
    if (count == 0 || slave.empty())
        return;
    const int fd = kernel::open (slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    std::vector<char> bytes (count);
    if (kernel::read (fd, bytes.data(), count) != static_cast<long> (count))
        std::fprintf (stderr, "hidraw: fewer wake-up bytes than reports on %s\n", slave.c_str());
    kernel::close (fd);
}

// Raw mode, so that every byte written to the pty wakes the program's poll() at once.
bool makeRaw (int fd)
{
    termios settings {};
    if (tcgetattr (fd, &settings) != 0)
        return false;
    cfmakeraw (&settings);
    return tcsetattr (fd, TCSANOW, &settings) == 0;
}

// The node's pty, made here rather than by the testbed so that it stands before the node is
// announced. Opened past umockdev's preload: its ioctls must reach the kernel, not the testbed.
bool openPty (int& master, std::string& slave)
{
    master = kernel::open ("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return false;
    char name[128] = {};
    if (unlockpt (master) != 0 || ptsname_r (master, name, sizeof name) != 0 || ! makeRaw (master))
    {
        kernel::close (master);
        master = -1;
        return false;
    }
    slave = name;
    return true;
}

bool fillString (UMockdevIoctlClient* client, std::size_t length, const std::string& text)
{
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg (client);
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve (arg, 0, length, nullptr);
    if (data == nullptr)
        return false;
    const std::size_t count = std::min (length, text.size() + 1);
    std::memcpy (data->data, text.c_str(), count);
    g_object_unref (data);
    umockdev_ioctl_client_complete (client, static_cast<long> (count), 0);
    return true;
}

} // namespace

EmulatedUnits::EmulatedUnits (const simunit::Config& config, const NodeOptions& nodeOptions)
    : options (nodeOptions),
      unitConfig (config)
{
    unitConfig.devices.clear();
    writesBlock = config.blockedWriteMs > 0;

    testbed = umockdev_testbed_new();
    {
        // While this catch-all socket exists, ioctls on the program's other device nodes (its
        // display, its terminal) fail; without it they reach the real kernel.
        gchar* root = umockdev_testbed_get_root_dir (testbed);
        ::unlink ((std::string (root) + "/ioctl/_default").c_str());
        g_free (root);
    }
    handler = umockdev_ioctl_base_new();
    g_signal_connect (handler, "handle-ioctl", G_CALLBACK (&EmulatedUnits::onIoctl), this);
    g_signal_connect (handler, "handle-read", G_CALLBACK (&EmulatedUnits::onRead), this);
    g_signal_connect (handler, "handle-write", G_CALLBACK (&EmulatedUnits::onWrite), this);
    g_signal_connect (handler, "client-connected", G_CALLBACK (&EmulatedUnits::onConnected), this);
    g_signal_connect (handler, "client-vanished", G_CALLBACK (&EmulatedUnits::onVanished), this);

    control = std::thread ([this] { runControl(); });
    watcher = std::thread ([this] { watchCloses(); });

    // The program's preload makes its uevent sockets in the testbed's root, which mkdtemp() made
    // for us alone; the tree below it is readable to all.
    if (options.programUid >= 0)
    {
        gchar* root = umockdev_testbed_get_root_dir (testbed);
        if (::chown (root, static_cast<uid_t> (options.programUid), static_cast<gid_t> (options.programGid)) != 0)
            failure = std::string ("cannot hand the testbed to the program's user: ") + std::strerror (errno);
        g_free (root);
        if (! failure.empty())
            return;
    }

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
    g_signal_handlers_disconnect_by_data (handler, this);
    {
        const std::lock_guard<std::mutex> lock (controlMutex);
        controlStop = true;
    }
    controlWake.notify_all();
    control.join();
    {
        const std::lock_guard<std::mutex> lock (mutex);
        watcherStop = true;
    }
    changed.notify_all();
    watcher.join();

    // Units still open are closed, so that their files are written and their pumps end.
    std::vector<UMockdevIoctlClient*> open;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        for (const auto& client : clients)
            open.push_back (client->handle);
    }
    for (UMockdevIoctlClient* client : open)
        vanish (client);
    {
        // Last, as a program that held a node as its controlling terminal has ended by now.
        const std::lock_guard<std::mutex> lock (mutex);
        for (const auto& node : nodeList)
            if (node->masterFd >= 0)
                kernel::close (std::exchange (node->masterFd, -1));
    }

    g_object_unref (handler);
    g_object_unref (testbed);
}

// The node is the pty behind it: root's alone, as hidraw's without a udev rule. The node's ioctl
// socket stays open to the program's user: umockdev's preload connects to it on every open() of
// the node, even one that failed, and ends the program when it cannot.
bool EmulatedUnits::shutOut (const std::string& devnode, const std::string& slave)
{
    gchar* root = umockdev_testbed_get_root_dir (testbed);
    const std::string socket = std::string (root) + "/ioctl" + devnode;
    g_free (root);
    if (::chown (slave.c_str(), 0, 0) != 0 || ::chmod (slave.c_str(), 0600) != 0
        || ::chown (socket.c_str(), static_cast<uid_t> (options.programUid), static_cast<gid_t> (options.programGid))
               != 0)
    {
        failure = "cannot set the owners of " + devnode + ": " + std::strerror (errno);
        return false;
    }
    return true;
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
    node.descriptor = reportDescriptor (unitConfig.inputReportLength, options.outputReportLength);
    {
        // Listed before it is usable, so that its pty is closed with the others whatever fails below.
        const std::lock_guard<std::mutex> lock (mutex);
        nodeList.push_back (std::move (made));
    }

    // Everything the program can reach through the node stands before the testbed announces it:
    // Wine's HID driver opens a node the moment its "add" uevent arrives, and umockdev's preload
    // ends a program that opens a node whose ioctl socket is not there yet.
    int masterFd = -1;
    std::string slave;
    struct stat slaveStat
    {};
    if (! openPty (masterFd, slave) || ::stat (slave.c_str(), &slaveStat) != 0)
    {
        if (masterFd >= 0)
            kernel::close (masterFd);
        failure = "no pty for " + node.devnode;
        return false;
    }
    {
        const std::lock_guard<std::mutex> lock (mutex);
        node.masterFd = masterFd;
        node.slave = slave;
    }

    GError* error = nullptr;
    if (! umockdev_testbed_attach_ioctl (testbed, node.devnode.c_str(), handler, &error))
    {
        failure = std::string ("cannot attach to ") + node.devnode + ": " + (error != nullptr ? error->message : "?");
        g_clear_error (&error);
        return false;
    }
    if (options.programUid >= 0 && ! shutOut (node.devnode, slave))
        return false;

    {
        const std::lock_guard<std::mutex> lock (mutex);
        node.attached = true;
    }

    // The device file after its socket: the preload ends a program that opens the file first.
    gchar* root = umockdev_testbed_get_root_dir (testbed);
    const std::string devDir = std::string (root) + "/dev";
    g_free (root);
    g_mkdir_with_parents (devDir.c_str(), 0755);
    const std::string nodeFile = devDir + "/hidraw" + std::to_string (number);
    ::unlink (nodeFile.c_str());
    if (::symlink (slave.c_str(), nodeFile.c_str()) != 0)
    {
        failure = "cannot link " + node.devnode + " to its pty: " + std::strerror (errno);
        return false;
    }
    // The devices, deepest last, each announced as it is added.
    if (! umockdev_testbed_add_from_string (
            testbed,
            describeNode (node.device, number, node.descriptor, major (slaveStat.st_rdev), minor (slaveStat.st_rdev))
                .c_str(),
            &error))
    {
        failure = std::string ("cannot add ") + node.devnode + ": " + (error != nullptr ? error->message : "?");
        g_clear_error (&error);
        const std::lock_guard<std::mutex> lock (mutex);
        node.attached = false;
        return false;
    }

    devnode = node.devnode;
    notifyChanged();
    return true;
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

    // The kernel reports the devices deepest first.
    const std::string usb = "/sys" + paths.usbDevice;
    const std::string hidrawPath = "/sys" + paths.hidraw;
    const std::string hid = "/sys" + paths.hidDevice;
    {
        gchar* sysDir = umockdev_testbed_get_sys_dir (testbed);
        gchar* numbers = nullptr;
        const std::string attribute = std::string (sysDir) + paths.hidraw + "/dev";
        if (g_file_get_contents (attribute.c_str(), &numbers, nullptr, nullptr))
            ::unlink ((std::string (sysDir) + "/dev/char/" + g_strstrip (numbers)).c_str());
        g_free (numbers);
        g_free (sysDir);
    }
    umockdev_testbed_uevent (testbed, hidrawPath.c_str(), "remove");
    umockdev_testbed_uevent (testbed, hid.c_str(), "remove");
    umockdev_testbed_uevent (testbed, usb.c_str(), "remove");
    // Files open on the node keep their connection to the handler, which fails their calls.
    GError* error = nullptr;
    umockdev_testbed_detach_ioctl (testbed, devnode.c_str(), &error);
    g_clear_error (&error);
    umockdev_testbed_remove_device (testbed, hidrawPath.c_str());
    umockdev_testbed_remove_device (testbed, hid.c_str());
    umockdev_testbed_remove_device (testbed, usb.c_str());

    std::function<void (const std::string&)> listener;
    std::vector<UMockdevIoctlClient*> open;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        for (const auto& client : clients)
            if (client->devnode == devnode)
                open.push_back (client->handle);
        listener = unplugListener;
    }
    // The unit's side of every open file ends with the unit; the program's own close() then has
    // nothing left to end.
    for (UMockdevIoctlClient* client : open)
        vanish (client);
    {
        // No hang-up: the node may be the controlling terminal of a program that opened it without
        // O_NOCTTY (Wine's HID driver does), and a hang-up kills such a program with SIGHUP, even one
        // that closed the node before. Its pty stays until this object goes; meanwhile a byte wakes a
        // program waiting in poll(), and its read() fails in handleRead, as on an unplugged hidraw node.
        const std::lock_guard<std::mutex> lock (mutex);
        const Node* node = findNode (devnode);
        const char wake = 0;
        if (node->masterFd >= 0 && kernel::write (node->masterFd, &wake, 1) != 1)
            std::perror ("hidraw: waking the unplugged node");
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
    const std::lock_guard<std::mutex> lock (mutex);
    return static_cast<int> (std::count_if (clients.begin(), clients.end(),
                                            [&] (const auto& client) { return client->devnode == devnode; }));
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

EmulatedUnits::Client* EmulatedUnits::findClient (UMockdevIoctlClient* handle)
{
    for (const auto& client : clients)
        if (client->handle == handle)
            return client.get();
    return nullptr;
}

// ---- The control thread: testbed changes that the handler's own thread must not make ----

void EmulatedUnits::post (std::function<void()> action)
{
    {
        const std::lock_guard<std::mutex> lock (controlMutex);
        controlQueue.push_back (std::move (action));
    }
    controlWake.notify_all();
}

void EmulatedUnits::runControl()
{
    std::unique_lock<std::mutex> lock (controlMutex);
    for (;;)
    {
        controlWake.wait (lock, [this] { return controlStop || ! controlQueue.empty(); });
        if (controlStop)
            return;
        std::function<void()> action = std::move (controlQueue.front());
        controlQueue.pop_front();
        lock.unlock();
        action();
        lock.lock();
    }
}

// ---- The watcher: a program's close() reaches no handler, but the node's pty hangs up ----

void EmulatedUnits::watchCloses()
{
    for (;;)
    {
        std::vector<pollfd> masters;
        std::vector<std::vector<UMockdevIoctlClient*>> openOnNode;
        {
            std::unique_lock<std::mutex> lock (mutex);
            if (watcherStop)
                return;
            for (const auto& node : nodeList)
            {
                if (! node->attached || node->masterFd < 0)
                    continue;
                std::vector<UMockdevIoctlClient*> open;
                for (const auto& client : clients)
                    if (client->devnode == node->devnode)
                        open.push_back (client->handle);
                if (open.empty())
                    continue;
                masters.push_back (pollfd { node->masterFd, 0, 0 });
                openOnNode.push_back (std::move (open));
            }
            if (masters.empty())
            {
                changed.wait_for (lock, std::chrono::milliseconds (20));
                continue;
            }
        }
        // Only the files open when we looked: a file opened since is the program's next session.
        if (::poll (masters.data(), masters.size(), 20) > 0)
            for (std::size_t i = 0; i < masters.size(); ++i)
                if ((masters[i].revents & POLLHUP) != 0)
                    for (UMockdevIoctlClient* client : openOnNode[i])
                        vanish (client);
    }
}

// ---- The node's side: what the program's calls on /dev/hidrawN reach ----

int EmulatedUnits::onIoctl (UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self)
{
    static_cast<EmulatedUnits*> (self)->handleIoctl (client);
    return TRUE;
}

int EmulatedUnits::onRead (UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self)
{
    static_cast<EmulatedUnits*> (self)->handleRead (client);
    return TRUE;
}

int EmulatedUnits::onWrite (UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self)
{
    static_cast<EmulatedUnits*> (self)->handleWrite (client);
    return TRUE;
}

void EmulatedUnits::onConnected (UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self)
{
    static_cast<EmulatedUnits*> (self)->connect (client);
}

void EmulatedUnits::onVanished (UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self)
{
    static_cast<EmulatedUnits*> (self)->vanish (client);
}

void EmulatedUnits::handleIoctl (UMockdevIoctlClient* client)
{
    const unsigned long request = umockdev_ioctl_client_get_request (client);
    const std::string devnode = umockdev_ioctl_client_get_devnode (client);
    Bytes descriptor;
    simunit::DeviceEntry device;
    bool attached = false;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (const Node* node = findNode (devnode))
        {
            descriptor = node->descriptor;
            device = node->device;
            attached = node->attached;
        }
    }
    if (! attached)
    {
        umockdev_ioctl_client_complete (client, -1, ENODEV);
        return;
    }

    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg (client);
    if (request == HIDIOCGRDESCSIZE)
    {
        if (options.refuseOpen)
        {
            umockdev_ioctl_client_complete (client, -1, EIO);
            return;
        }
        if (UMockdevIoctlData* data = umockdev_ioctl_data_resolve (arg, 0, sizeof (int), nullptr))
        {
            const int size = static_cast<int> (descriptor.size());
            std::memcpy (data->data, &size, sizeof size);
            g_object_unref (data);
            umockdev_ioctl_client_complete (client, 0, 0);
            return;
        }
    }
    else if (request == HIDIOCGRDESC)
    {
        if (UMockdevIoctlData* data = umockdev_ioctl_data_resolve (arg, 0, sizeof (hidraw_report_descriptor), nullptr))
        {
            hidraw_report_descriptor answer {};
            answer.size = static_cast<__u32> (descriptor.size());
            std::memcpy (answer.value, descriptor.data(), std::min (descriptor.size(), sizeof answer.value));
            std::memcpy (data->data, &answer, sizeof answer);
            g_object_unref (data);
            umockdev_ioctl_client_complete (client, 0, 0);
            return;
        }
    }
    else if (request == HIDIOCGRAWINFO)
    {
        if (UMockdevIoctlData* data = umockdev_ioctl_data_resolve (arg, 0, sizeof (hidraw_devinfo), nullptr))
        {
            hidraw_devinfo info {};
            info.bustype = 3; // BUS_USB
            info.vendor = static_cast<__s16> (device.vendorId);
            info.product = static_cast<__s16> (device.productId);
            std::memcpy (data->data, &info, sizeof info);
            g_object_unref (data);
            umockdev_ioctl_client_complete (client, 0, 0);
            return;
        }
    }
    else if (_IOC_TYPE (request) == 'H' && _IOC_DIR (request) == _IOC_READ
             && (_IOC_NR (request) == 0x04 || _IOC_NR (request) == 0x05 || _IOC_NR (request) == 0x08))
    {
        // HIDIOCGRAWNAME, HIDIOCGRAWPHYS and HIDIOCGRAWUNIQ carry the buffer's length in the request.
        const std::string text = _IOC_NR (request) == 0x04
                                     ? narrow (device.manufacturer) + " " + narrow (device.product)
                                 : _IOC_NR (request) == 0x05 ? std::string ("usb-0000:00:14.0-1/input0")
                                                             : narrow (device.serialNumber);
        if (fillString (client, _IOC_SIZE (request), text))
            return;
    }
    else if (_IOC_TYPE (request) == 'H' && (_IOC_NR (request) == 0x06 || _IOC_NR (request) == 0x07))
    {
        // The unit has no feature reports; the USB stack answers such a request with a stall.
        umockdev_ioctl_client_complete (client, -1, EPIPE);
        return;
    }
    umockdev_ioctl_client_complete (client, -1, ENOTTY);
}

void EmulatedUnits::handleRead (UMockdevIoctlClient* client)
{
    const std::lock_guard<std::mutex> lock (mutex);
    Client* state = findClient (client);
    const Node* node = state != nullptr ? findNode (state->devnode) : nullptr;
    if (state == nullptr || node == nullptr)
    {
        umockdev_ioctl_client_complete (client, -1, EIO);
        return;
    }
    if (! state->reports.empty())
    {
        Bytes report = std::move (state->reports.front());
        state->reports.pop_front();
        // Takes back the byte that woke the program's poll() for this report.
        takeWakeBytes (node->slave, 1);
        completeWith (client, report);
        return;
    }
    if (! node->attached)
    {
        umockdev_ioctl_client_complete (client, -1, EIO);
        return;
    }
    // Nothing is held back for a later answer: a read that waited here would keep the program's
    // thread in the kernel for good if the answer never came. hidapi reads after poll() only, and
    // takes "try again" as no report; a blocking read returns at once instead of waiting, the one
    // place where the node differs from hidraw.
    umockdev_ioctl_client_complete (client, -1, EAGAIN);
}

void EmulatedUnits::handleWrite (UMockdevIoctlClient* client)
{
    UMockdevIoctlData* buffer = umockdev_ioctl_client_get_arg (client);
    const std::size_t length = buffer->data_len > 0 ? static_cast<std::size_t> (buffer->data_len) : 0;
    Bytes report (buffer->data, buffer->data + length);

    hid_device* unitHandle = nullptr;
    UnitPointer unit;
    std::string devnode;
    bool attached = false;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        Client* state = findClient (client);
        Node* node = state != nullptr ? findNode (state->devnode) : nullptr;
        if (node != nullptr)
        {
            node->writes.push_back (report);
            unitHandle = state->unitHandle;
            unit = state->unit;
            devnode = node->devnode;
            attached = node->attached;
        }
    }
    notifyChanged();
    if (! attached || unitHandle == nullptr)
    {
        umockdev_ioctl_client_complete (client, -1, ENODEV);
        return;
    }

    // A unit that does not take the report keeps the write waiting until the kernel gives up; the
    // handler's thread must stay free meanwhile, so the write completes from a thread of its own.
    if (writesBlock)
    {
        g_object_ref (client);
        std::thread ([client, unit, unitHandle, report] {
            const int written = unit->write (unitHandle, report.data(), report.size());
            umockdev_ioctl_client_complete (client, written < 0 ? -1 : written, written < 0 ? ETIMEDOUT : 0);
            g_object_unref (client);
        }).detach();
        return;
    }

    const int written = unit->write (unitHandle, report.data(), report.size());
    if (written >= 0)
        umockdev_ioctl_client_complete (client, static_cast<long> (report.size()), 0);
    else
        umockdev_ioctl_client_complete (client, -1, unit->isPulledOut (devnode) ? ENODEV : EIO);
    // The unit's unplug fault takes effect with the request that triggers it.
    if (unit->isPulledOut (devnode))
        post ([this, devnode] { unplug (devnode); });
}

void EmulatedUnits::connect (UMockdevIoctlClient* client)
{
    // A program shut out of the nodes opens none: this connection is what the preload leaves of a
    // failed open(), not a session with the unit.
    if (options.programUid > 0)
        return;
    auto state = std::make_unique<Client>();
    state->handle = client;
    state->devnode = umockdev_ioctl_client_get_devnode (client);
    // A program holds one file open per unit. An earlier file still listed was closed just before
    // this open, too briefly for the watcher to see the hang-up: its session ends here.
    std::vector<UMockdevIoctlClient*> earlier;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        for (const auto& other : clients)
            if (other->devnode == state->devnode)
                earlier.push_back (other->handle);
        if (const Node* node = findNode (state->devnode))
            state->unit = node->unit;
    }
    for (UMockdevIoctlClient* other : earlier)
        vanish (other);
    if (state->unit != nullptr)
        state->unitHandle = state->unit->openPath (state->devnode.c_str());
    Client* raw = state.get();
    {
        const std::lock_guard<std::mutex> lock (mutex);
        clients.push_back (std::move (state));
        if (raw->unitHandle != nullptr)
            raw->pump = std::thread ([this, raw] { pump (raw); });
    }
    notifyChanged();
}

void EmulatedUnits::vanish (UMockdevIoctlClient* client)
{
    std::unique_ptr<Client> state;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto found =
            std::find_if (clients.begin(), clients.end(), [client] (const auto& c) { return c->handle == client; });
        if (found == clients.end())
            return;
        state = std::move (*found);
        clients.erase (found);
        // Reports the program never read leave with it; so do their wake-up bytes.
        if (const Node* node = findNode (state->devnode); node != nullptr && node->attached)
            takeWakeBytes (node->slave, state->reports.size());
    }
    state->stop = true;
    if (state->unitHandle != nullptr)
        state->unit->close (state->unitHandle);
    if (state->pump.joinable())
        state->pump.join();
    // As a technician pulls a unit once its program has let go of it.
    if (options.unplugOnClose)
        post ([this, devnode = state->devnode] { unplug (devnode); });
    notifyChanged();
}

void EmulatedUnits::pump (Client* client)
{
    std::vector<std::uint8_t> buffer (maxInputReport);
    while (! client->stop)
    {
        const int count = client->unit->read (client->unitHandle, buffer.data(), buffer.size(), 50);
        if (count > 0)
        {
            deliver (*client, Bytes (buffer.begin(), buffer.begin() + count));
            continue;
        }
        if (count < 0)
        {
            if (client->unit->isPulledOut (client->devnode))
            {
                const std::string devnode = client->devnode;
                post ([this, devnode] { unplug (devnode); });
            }
            return;
        }
    }
}

void EmulatedUnits::deliver (Client& client, Bytes report)
{
    const std::lock_guard<std::mutex> lock (mutex);
    const Node* node = findNode (client.devnode);
    if (node == nullptr || ! node->attached)
        return;
    client.reports.push_back (std::move (report));
    // One byte per report on the pty makes the program's poll() see input, as hidraw's does.
    const char wake = 0;
    if (kernel::write (node->masterFd, &wake, 1) != 1)
        std::perror ("hidraw: waking the node");
}

} // namespace hidraw
