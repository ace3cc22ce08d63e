/*
 * Polls pty masters on a thread of its own and hands over the files of a node whose pty hung up.
 * Each pass asks `look` for a fresh list, waits on those ptys together with an eventfd, then calls
 * `closed`. nudge() and stop() end the wait early through that eventfd.
 */
#include "CloseWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace hidraw
{

namespace
{

// Also the longest a hang-up goes unseen should a wake-up be missed.
constexpr int pollIntervalMs = 20;

} // namespace

CloseWatcher::CloseWatcher (std::function<std::vector<Watched>()> lookAt,
                            std::function<void (UMockdevIoctlClient*)> onClosed)
    : look (std::move (lookAt)),
      closed (std::move (onClosed)),
      wakeFd (::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    thread = std::thread ([this] { run(); });
}

CloseWatcher::~CloseWatcher()
{
    stop();
    if (wakeFd >= 0)
        ::close (wakeFd);
}

void CloseWatcher::nudge()
{
    if (wakeFd < 0)
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write (wakeFd, &one, sizeof one);
}

void CloseWatcher::stop()
{
    // Set before the nudge, so that the woken thread finds it. Not to be called from `closed`: the
    // thread would join itself.
    stopping = true;
    nudge();
    if (thread.joinable())
        thread.join();
}

void CloseWatcher::drainWake()
{
    // One read takes the whole count, so several nudges cost one pass.
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read (wakeFd, &count, sizeof count);
}

void CloseWatcher::run()
{
    while (! stopping)
    {
        // Only the files open when we looked: a file opened since is the program's next session.
        const std::vector<Watched> watched = look();
        // A negative `wakeFd` is ignored by poll(), which leaves the timeout to pace the loop.
        std::vector<pollfd> fds { pollfd { wakeFd, POLLIN, 0 } };
        // No events are asked for, as poll() reports POLLHUP regardless.
        for (const Watched& node : watched)
            fds.push_back (pollfd { node.masterFd, 0, 0 });
        if (::poll (fds.data(), fds.size(), pollIntervalMs) <= 0)
            continue;
        if ((fds[0].revents & POLLIN) != 0)
            drainWake();
        // Entry 0 is the eventfd, so `fds[i]` belongs to `watched[i - 1]`.
        for (std::size_t i = 1; i < fds.size() && ! stopping; ++i)
            if ((fds[i].revents & POLLHUP) != 0)
                for (UMockdevIoctlClient* client : watched[i - 1].clients)
                    closed (client);
    }
}

} // namespace hidraw
