#pragma once

#include "GlibPointers.h"
#include "NodeTree.h"

#include <umockdev.h>

#include <string>

// umockdev's testbed for the emulated nodes: the private sysfs tree and /dev that a program under
// umockdev's preload library sees, and the handler that takes every call on a node. Devices come
// and go here; what a node answers is decided elsewhere.
namespace hidraw
{

class Testbed final
{
public:
    // Sets UMOCKDEV_DIR for the whole process.
    Testbed();

    Testbed (const Testbed&) = delete;
    Testbed& operator= (const Testbed&) = delete;

    // The handler whose signals carry every ioctl, read and write on an attached node.
    UMockdevIoctlBase* handler() const { return ioctlHandler.get(); }

    // The testbed's root becomes the program's user's: its preload makes sockets there.
    bool handTo (int uid, int gid, std::string& failure);

    // The steps of plugging node number `number` in, in this order. Its calls reach the handler once
    // attached; the node is shut out to all but root while the program's user may still reach its
    // socket; announcing it links its device file to `slave` and adds its devices, deepest last.
    bool attach (const std::string& devnode, std::string& failure);
    bool shutOut (const std::string& devnode, const std::string& slave, int uid, int gid, std::string& failure);
    bool announce (int number, const std::string& slave, const std::string& description, std::string& failure);

    // A "remove" uevent for each of the node's devices, deepest first, then they go; files still open
    // on the node keep their connection to the handler.
    void remove (const std::string& devnode, const NodePaths& paths);

private:
    std::string rootDir() const;
    void forgetDeviceNumbers (const NodePaths& paths);

    GObjectPtr<UMockdevTestbed> testbed;
    GObjectPtr<UMockdevIoctlBase> ioctlHandler;
};

} // namespace hidraw
