#include "Testbed.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hidraw
{

Testbed::Testbed()
    : testbed (umockdev_testbed_new()),
      ioctlHandler (umockdev_ioctl_base_new())
{
    // While this catch-all socket exists, ioctls on the program's other device nodes (its display,
    // its terminal) fail; without it they reach the real kernel.
    ::unlink ((rootDir() + "/ioctl/_default").c_str());
}

std::string Testbed::rootDir() const
{
    const GCharPtr root (umockdev_testbed_get_root_dir (testbed.get()));
    return root.get();
}

// The program's preload makes its uevent sockets in the testbed's root, which mkdtemp() made for us
// alone; the tree below it is readable to all.
bool Testbed::handTo (int uid, int gid, std::string& failure)
{
    if (::chown (rootDir().c_str(), static_cast<uid_t> (uid), static_cast<gid_t> (gid)) == 0)
        return true;
    failure = std::string ("cannot hand the testbed to the program's user: ") + std::strerror (errno);
    return false;
}

bool Testbed::attach (const std::string& devnode, std::string& failure)
{
    GError* raw = nullptr;
    const bool attached = umockdev_testbed_attach_ioctl (testbed.get(), devnode.c_str(), ioctlHandler.get(), &raw);
    const GErrorPtr error (raw);
    if (! attached)
        failure = "cannot attach to " + devnode + ": " + errorText (error);
    return attached;
}

// The node is the pty behind it: root's alone, as hidraw's without a udev rule. The node's ioctl
// socket stays open to the program's user: umockdev's preload connects to it on every open() of
// the node, even one that failed, and ends the program when it cannot.
bool Testbed::shutOut (const std::string& devnode, const std::string& slave, int uid, int gid, std::string& failure)
{
    const std::string socket = rootDir() + "/ioctl" + devnode;
    if (::chown (slave.c_str(), 0, 0) == 0 && ::chmod (slave.c_str(), 0600) == 0
        && ::chown (socket.c_str(), static_cast<uid_t> (uid), static_cast<gid_t> (gid)) == 0)
        return true;
    failure = "cannot set the owners of " + devnode + ": " + std::strerror (errno);
    return false;
}

// The device file after its socket: the preload ends a program that opens the file first.
bool Testbed::announce (int number, const std::string& slave, const std::string& description, std::string& failure)
{
    const std::string devDir = rootDir() + "/dev";
    g_mkdir_with_parents (devDir.c_str(), 0755);
    const std::string devnode = "/dev/hidraw" + std::to_string (number);
    const std::string nodeFile = devDir + "/hidraw" + std::to_string (number);
    ::unlink (nodeFile.c_str());
    if (::symlink (slave.c_str(), nodeFile.c_str()) != 0)
    {
        failure = "cannot link " + devnode + " to its pty: " + std::strerror (errno);
        return false;
    }
    GError* raw = nullptr;
    const bool added = umockdev_testbed_add_from_string (testbed.get(), description.c_str(), &raw);
    const GErrorPtr error (raw);
    if (! added)
        failure = "cannot add " + devnode + ": " + errorText (error);
    return added;
}

// Without this a device added again later with the same numbers aborts inside umockdev.
void Testbed::forgetDeviceNumbers (const NodePaths& paths)
{
    const GCharPtr sysDir (umockdev_testbed_get_sys_dir (testbed.get()));
    const std::string attribute = std::string (sysDir.get()) + paths.hidraw + "/dev";
    gchar* raw = nullptr;
    if (! g_file_get_contents (attribute.c_str(), &raw, nullptr, nullptr))
        return;
    const GCharPtr numbers (raw);
    ::unlink ((std::string (sysDir.get()) + "/dev/char/" + g_strstrip (numbers.get())).c_str());
}

void Testbed::remove (const std::string& devnode, const NodePaths& paths)
{
    // The kernel reports the devices deepest first.
    const std::string usb = "/sys" + paths.usbDevice;
    const std::string hidrawPath = "/sys" + paths.hidraw;
    const std::string hid = "/sys" + paths.hidDevice;
    forgetDeviceNumbers (paths);
    umockdev_testbed_uevent (testbed.get(), hidrawPath.c_str(), "remove");
    umockdev_testbed_uevent (testbed.get(), hid.c_str(), "remove");
    umockdev_testbed_uevent (testbed.get(), usb.c_str(), "remove");
    GError* raw = nullptr;
    umockdev_testbed_detach_ioctl (testbed.get(), devnode.c_str(), &raw);
    const GErrorPtr ignored (raw);
    umockdev_testbed_remove_device (testbed.get(), hidrawPath.c_str());
    umockdev_testbed_remove_device (testbed.get(), hid.c_str());
    umockdev_testbed_remove_device (testbed.get(), usb.c_str());
}

} // namespace hidraw
