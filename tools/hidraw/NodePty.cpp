#include "NodePty.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace hidraw
{

namespace
{

// Straight to the kernel for the node's pty: umockdev's preload wraps open, read, write and close
// under a lock that a program's call on the node holds while it waits for this very handler, and
// a test may run the program in this process. Its ioctls must reach the kernel too, not the testbed.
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

// Raw mode, so that every byte written to the pty wakes the program's poll() at once.
bool makeRaw (int fd)
{
    termios settings {};
    if (tcgetattr (fd, &settings) != 0)
        return false;
    cfmakeraw (&settings);
    return tcsetattr (fd, TCSANOW, &settings) == 0;
}

} // namespace

NodePty::~NodePty()
{
    close();
}

bool NodePty::open()
{
    master = kernel::open ("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return false;
    char name[128] = {};
    struct stat slaveStat
    {};
    if (unlockpt (master) != 0 || ptsname_r (master, name, sizeof name) != 0 || ! makeRaw (master)
        || ::stat (name, &slaveStat) != 0)
    {
        close();
        return false;
    }
    slave = name;
    majorNumber = ::major (slaveStat.st_rdev);
    minorNumber = ::minor (slaveStat.st_rdev);
    return true;
}

void NodePty::close()
{
    if (master >= 0)
        kernel::close (master);
    master = -1;
}

bool NodePty::wake() const
{
    const char wakeByte = 0;
    return master >= 0 && kernel::write (master, &wakeByte, 1) == 1;
}

// Opens the program's end for a moment: our own lasting opening would keep the node from hanging
// up when the program closes it, which is how a close is seen.
void NodePty::takeBack (std::size_t count) const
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

} // namespace hidraw
