/*
 * Waits in a single poll() for all children, then reads once from each stream that reported
 * something. Children whose streams are both closed are reaped here without blocking.
 */
#include "cli/process/ChildSet.h"

#include "cli/process/InterruptFlag.h"

#include <poll.h>

#include <utility>
#include <vector>

void ChildSet::pump (int timeoutMs)
{
    // One poll() over every child's open pipes and the Ctrl-C wake-up; stream i is fds[i].
    std::vector<pollfd> fds;
    std::vector<std::pair<Member*, ChildProcess::Stream*>> streams;
    bool childExiting = false;
    for (Member& member : members)
    {
        ChildProcess& child = *member.child;
        for (ChildProcess::Stream* stream : { &child.out, &child.err })
            if (stream->fd >= 0)
            {
                fds.push_back ({ stream->fd, POLLIN, 0 });
                streams.emplace_back (&member, stream);
            }
        if (child.out.fd < 0 && child.err.fd < 0)
        {
            child.reap (false);
            childExiting = childExiting || (child.pid > 0 && ! child.ended);
        }
    }
    // Without this return, an unlimited wait with only the wake-up left would last until Ctrl-C.
    if (streams.empty() && ! childExiting)
        return;
    const int wake = InterruptFlag::wakeUp();
    if (wake >= 0)
        fds.push_back ({ wake, POLLIN, 0 });

    // A timeout or an interrupted poll() hands on nothing; the open streams are polled again in
    // the next call.
    if (::poll (fds.data(), fds.size(), waitFor (timeoutMs, childExiting)) <= 0)
        return;
    for (std::size_t i = 0; i < streams.size(); ++i)
    {
        // A closed pipe may report POLLHUP without POLLIN. It must still be read, so that
        // readFrom() meets the end and closes it; otherwise every later poll() would return at
        // once.
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        auto [member, stream] = streams[i];
        member->child->readFrom (*stream, stream == &member->child->err, member->handler);
    }
    // The wake-up was added last, so it is the back entry.
    if (wake >= 0 && fds.back().revents != 0)
        InterruptFlag::drainWakeUps();
}
