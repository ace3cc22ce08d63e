// The node's side of EmulatedUnits: what a program's calls on /dev/hidrawN reach, on umockdev's
// handler thread, and the files it opens and closes.
#include "ClientSession.h"
#include "EmulatedNode.h"
#include "Replies.h"

#include <umockdev.h>

#include <algorithm>
#include <cerrno>

namespace hidraw
{

namespace
{

// What the kernel's hidraw gives as the node's physical path.
constexpr const char* physicalPath = "usb-0000:00:14.0-1/input0";

} // namespace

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

NodeState EmulatedUnits::stateOf (const std::string& devnode) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    const Node* node = findNode (devnode);
    if (node == nullptr)
        return {};
    NodeState state;
    state.attached = node->attached;
    state.refuseOpen = options.refuseOpen;
    state.descriptor = node->descriptor;
    state.vendorId = node->device.vendorId;
    state.productId = node->device.productId;
    state.name = narrow (node->device.manufacturer) + " " + narrow (node->device.product);
    state.phys = physicalPath;
    state.uniq = narrow (node->device.serialNumber);
    return state;
}

void EmulatedUnits::handleIoctl (UMockdevIoctlClient* client)
{
    const NodeState state = stateOf (umockdev_ioctl_client_get_devnode (client));
    replyIoctl (client, answerIoctl (umockdev_ioctl_client_get_request (client), state));
}

void EmulatedUnits::handleRead (UMockdevIoctlClient* client)
{
    if (const std::shared_ptr<ClientSession> session = findSession (client))
        session->answerRead (client);
    else
        replyFailure (client, EIO);
}

void EmulatedUnits::handleWrite (UMockdevIoctlClient* client)
{
    UMockdevIoctlData* buffer = umockdev_ioctl_client_get_arg (client);
    const std::size_t length = buffer->data_len > 0 ? static_cast<std::size_t> (buffer->data_len) : 0;
    const Bytes report (buffer->data, buffer->data + length);

    const std::shared_ptr<ClientSession> session = findSession (client);
    if (session != nullptr)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (Node* node = findNode (session->devnode()))
            node->writes.push_back (report);
    }
    notifyChanged();
    if (session == nullptr)
        return replyFailure (client, ENODEV);
    session->answerWrite (client, report, writesBlock, lateWrites);
}

void EmulatedUnits::connect (UMockdevIoctlClient* client)
{
    // A program shut out of the nodes opens none: this connection is what the preload leaves of a
    // failed open(), not a session with the unit.
    if (options.programUid > 0)
        return;
    const std::string devnode = umockdev_ioctl_client_get_devnode (client);
    // A program holds one file open per unit. An earlier file still listed was closed just before
    // this open, too briefly for the watcher to see the hang-up: its session ends here.
    for (UMockdevIoctlClient* earlier : sessionsOn (devnode))
        vanish (earlier);
    std::shared_ptr<ClientSession> session;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (Node* node = findNode (devnode))
            session = std::make_shared<ClientSession> (
                client, devnode, node->unit, node->pty, node->attached,
                [this] (const std::string& pulled) { post ([this, pulled] { unplug (pulled); }); });
    }
    if (session == nullptr)
        return;
    session->begin();
    {
        const std::lock_guard<std::mutex> lock (mutex);
        sessions.push_back (std::move (session));
    }
    notifyChanged();
    watcher->nudge();
}

void EmulatedUnits::vanish (UMockdevIoctlClient* client)
{
    std::shared_ptr<ClientSession> session;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto found =
            std::find_if (sessions.begin(), sessions.end(), [client] (const auto& s) { return s->handle() == client; });
        if (found == sessions.end())
            return;
        session = std::move (*found);
        sessions.erase (found);
    }
    // Reports the program never read leave with it, and so do their wake-up bytes.
    session->end();
    // As a technician pulls a unit once its program has let go of it.
    if (options.unplugOnClose)
        post ([this, devnode = session->devnode()] { unplug (devnode); });
    notifyChanged();
}

std::vector<CloseWatcher::Watched> EmulatedUnits::watched() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    std::vector<CloseWatcher::Watched> result;
    for (const auto& node : nodeList)
    {
        if (! node->attached || node->pty.masterFd() < 0)
            continue;
        CloseWatcher::Watched entry { node->pty.masterFd(), {} };
        for (const auto& session : sessions)
            if (session->devnode() == node->devnode)
                entry.clients.push_back (session->handle());
        if (! entry.clients.empty())
            result.push_back (std::move (entry));
    }
    return result;
}

} // namespace hidraw
