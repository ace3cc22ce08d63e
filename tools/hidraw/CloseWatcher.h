#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

typedef struct _UMockdevIoctlClient UMockdevIoctlClient;

// A program's close() of a node reaches no handler (umockdev's client stays connected until the
// program ends), but the node's pty hangs up once no file is open on it. This thread watches the
// ptys of the nodes that have open files and reports those files closed when it sees the hang-up.
namespace hidraw
{

class CloseWatcher final
{
public:
    // A node's pty and the files open on it when it was looked at.
    struct Watched
    {
        int masterFd = -1;
        std::vector<UMockdevIoctlClient*> clients;
    };

    // `look` lists what to watch now; `closed` is called on this object's thread for each file
    // seen closed.
    CloseWatcher (std::function<std::vector<Watched>()> look, std::function<void (UMockdevIoctlClient*)> closed);
    ~CloseWatcher();

    CloseWatcher (const CloseWatcher&) = delete;
    CloseWatcher& operator= (const CloseWatcher&) = delete;

    // Looks again at once: a file was opened.
    void nudge();
    void stop();

private:
    void run();
    void drainWake();

    std::function<std::vector<Watched>()> look;
    std::function<void (UMockdevIoctlClient*)> closed;
    int wakeFd = -1; // an eventfd: interrupts the wait for a hang-up
    std::atomic<bool> stopping { false };
    std::thread thread;
};

} // namespace hidraw
