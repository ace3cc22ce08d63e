/*
 * Changes the text and its pending flag together under the lock, so a taker never sees one without
 * the other.
 */
#include "engine/StatusMailbox.h"

void StatusMailbox::postStatus (const juce::String& text)
{
    const juce::ScopedLock held (lock);
    status = text;
    statusPending = true;
}

bool StatusMailbox::takeStatus (juce::String& text)
{
    const juce::ScopedLock held (lock);
    if (! statusPending)
        return false;

    statusPending = false;
    text = status;
    return true;
}
