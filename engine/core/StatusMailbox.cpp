/*
 * Keeps the latest line beside a separate pending flag, changed together under the lock, so even
 * an empty line counts.
 */
#include "engine/core/StatusMailbox.h"

void StatusMailbox::postStatus (const std::string& text)
{
    const std::scoped_lock held (lock);
    status = text;
    statusPending = true;
}

bool StatusMailbox::takeStatus (std::string& text)
{
    const std::scoped_lock held (lock);
    if (! statusPending)
        return false;

    statusPending = false;
    text = status;
    return true;
}
