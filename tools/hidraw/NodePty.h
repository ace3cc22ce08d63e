#pragma once

#include <cstddef>
#include <string>

// The pty behind an emulated /dev/hidraw node: the program opens its far end through the node, and
// this side wakes the program's poll() with one byte per input report. Every call goes straight to
// the kernel, past umockdev's preload library: see NodePty.cpp.
namespace hidraw
{

class NodePty final
{
public:
    NodePty() = default;
    ~NodePty();

    NodePty (const NodePty&) = delete;
    NodePty& operator= (const NodePty&) = delete;

    // Opens a new pty in raw mode, its master closed on exec; false when there is none.
    bool open();
    void close();

    int masterFd() const { return master; }
    const std::string& slavePath() const { return slave; }
    unsigned major() const { return majorNumber; }
    unsigned minor() const { return minorNumber; }

    // One byte the program's poll() sees as input.
    bool wake() const;

    // Takes `count` wake-up bytes back out of the program's input.
    void takeBack (std::size_t count) const;

private:
    int master = -1; // our end, open as long as the node's owner lives
    std::string slave;
    unsigned majorNumber = 0;
    unsigned minorNumber = 0;
};

} // namespace hidraw
