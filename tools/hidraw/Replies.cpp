/*
 * Completes a program's pending call on a node with a result and an errno. The report and ioctl
 * replies first copy their bytes into the client's argument buffer, then end in replyCount() or,
 * for a failed ioctl, replyFailure().
 */
#include "Replies.h"

#include "GlibPointers.h"

#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace hidraw
{

void replyFailure (UMockdevIoctlClient* client, int error)
{
    umockdev_ioctl_client_complete (client, -1, error);
}

void replyCount (UMockdevIoctlClient* client, long count)
{
    umockdev_ioctl_client_complete (client, count, 0);
}

void replyReport (UMockdevIoctlClient* client, const simunit::Bytes& report)
{
    UMockdevIoctlData* buffer = umockdev_ioctl_client_get_arg (client);
    const std::size_t room = buffer->data_len > 0 ? static_cast<std::size_t> (buffer->data_len) : 0;
    // A 64-byte report read into 16 bytes gives 16 and the rest is dropped; a negative data_len
    // counts as no room.
    const std::size_t count = std::min (room, report.size());
    std::memcpy (buffer->data, report.data(), count);
    replyCount (client, static_cast<long> (count));
}

void replyIoctl (UMockdevIoctlClient* client, const IoctlAnswer& answer)
{
    if (answer.result < 0)
        return replyFailure (client, answer.error);
    if (! answer.data.empty())
    {
        // The argument is a pointer into the program: its memory is fetched, filled and sent back.
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg (client);
        const GObjectPtr<UMockdevIoctlData> data (umockdev_ioctl_data_resolve (arg, 0, answer.data.size(), nullptr));
        if (data == nullptr)
            return replyFailure (client, ENOTTY);
        std::memcpy (data->data, answer.data.data(), answer.data.size());
    }
    // The program gets the answer's own result here, not the number of bytes copied.
    replyCount (client, answer.result);
}

} // namespace hidraw
