#include "ClientSession.h"

#include "Replies.h"
#include "Workers.h"

#include <umockdev.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace hidraw
{

namespace
{

constexpr std::size_t maxInputReport = 4096;
constexpr int pumpReadTimeoutMs = 50; // how soon the pump sees that it is to stop

} // namespace

ClientSession::ClientSession (UMockdevIoctlClient* handle, std::string devnode, UnitPointer nodeUnit,
                              const NodePty& nodePty, const std::atomic<bool>& nodeAttached,
                              std::function<void (const std::string&)> onPulledOut)
    : client (handle),
      path (std::move (devnode)),
      unit (std::move (nodeUnit)),
      pty (nodePty),
      attached (nodeAttached),
      pulledOut (std::move (onPulledOut))
{}

ClientSession::~ClientSession()
{
    end();
}

void ClientSession::begin()
{
    if (unit != nullptr)
        unitHandle = unit->openPath (path.c_str());
    if (unitHandle != nullptr)
        pumpThread = std::thread ([this] { pump(); });
}

void ClientSession::end()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (ended)
            return;
        ended = true;
        if (attached)
            pty.takeBack (reports.size());
        reports.clear();
    }
    stopping = true;
    if (unitHandle != nullptr)
        unit->close (unitHandle);
    if (pumpThread.joinable())
        pumpThread.join();
}

void ClientSession::answerRead (UMockdevIoctlClient* call)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (! reports.empty())
    {
        const simunit::Bytes report = std::move (reports.front());
        reports.pop_front();
        // Takes back the byte that woke the program's poll() for this report.
        pty.takeBack (1);
        return replyReport (call, report);
    }
    // Nothing is held back for a later answer: a read that waited here would keep the program's
    // thread in the kernel for good if the answer never came. hidapi reads after poll() only, and
    // takes "try again" as no report; a blocking read returns at once instead of waiting, the one
    // place where the node differs from hidraw.
    replyFailure (call, attached ? EAGAIN : EIO);
}

void ClientSession::answerWrite (UMockdevIoctlClient* call, const simunit::Bytes& report, bool blocks,
                                 TaskThreads& lateWrites)
{
    if (! attached || unitHandle == nullptr)
        return replyFailure (call, ENODEV);
    if (blocks)
    {
        const std::shared_ptr<UMockdevIoctlClient> held (static_cast<UMockdevIoctlClient*> (g_object_ref (call)),
                                                         g_object_unref);
        lateWrites.start ([held, unit = unit, handle = unitHandle, report] {
            const int written = unit->write (handle, report.data(), report.size());
            if (written < 0)
                return replyFailure (held.get(), ETIMEDOUT);
            replyCount (held.get(), written);
        });
        return;
    }
    const int written = unit->write (unitHandle, report.data(), report.size());
    const bool pulled = unit->isPulledOut (path);
    if (written >= 0)
        replyCount (call, static_cast<long> (report.size()));
    else
        replyFailure (call, pulled ? ENODEV : EIO);
    // The unit's unplug fault takes effect with the request that triggers it.
    if (pulled)
        pulledOut (path);
}

void ClientSession::pump()
{
    std::vector<std::uint8_t> buffer (maxInputReport);
    while (! stopping)
    {
        const int count = unit->read (unitHandle, buffer.data(), buffer.size(), pumpReadTimeoutMs);
        if (count > 0)
        {
            deliver (simunit::Bytes (buffer.begin(), buffer.begin() + count));
            continue;
        }
        if (count < 0)
        {
            if (unit->isPulledOut (path))
                pulledOut (path);
            return;
        }
    }
}

void ClientSession::deliver (simunit::Bytes report)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (ended || ! attached)
        return;
    reports.push_back (std::move (report));
    // One byte per report on the pty makes the program's poll() see input, as hidraw's does.
    if (! pty.wake())
        std::perror ("hidraw: waking the node");
}

} // namespace hidraw
