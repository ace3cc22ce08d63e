#pragma once

#include <mutex>
#include <string>

// One status line handed from the engine to the message log. Not a queue: a line posted before the
// previous one was taken replaces it, so only the latest line since the last take reaches the user.
// Every operation runs under the engine lock it is given, which is recursive, so callers that
// already hold it may post.
class StatusMailbox final
{
public:
    explicit StatusMailbox (std::recursive_mutex& engineLock)
        : lock (engineLock)
    {}

    StatusMailbox (const StatusMailbox&) = delete;
    StatusMailbox& operator= (const StatusMailbox&) = delete;

    // Either thread.
    void postStatus (const std::string& text);

    // Message thread: false when nothing is pending; otherwise clears the pending flag and gives a
    // copy of the text, which the mailbox keeps.
    bool takeStatus (std::string& text);

private:
    std::recursive_mutex& lock;
    std::string status;
    bool statusPending = false;
};
