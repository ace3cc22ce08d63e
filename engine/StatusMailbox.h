#pragma once

#include <juce_core/juce_core.h>

// One status line handed from the engine to the message log. Not a queue: a line posted before the
// previous one was taken replaces it, so only the latest line since the last take reaches the user.
// Every operation runs under the engine lock it is given, which is recursive, so callers that
// already hold it may post.
class StatusMailbox final
{
public:
    explicit StatusMailbox (juce::CriticalSection& engineLock)
        : lock (engineLock)
    {}

    // Either thread.
    void postStatus (const juce::String& text);

    // Message thread: false when nothing is pending; otherwise clears the pending flag and gives a
    // copy of the text, which the mailbox keeps.
    bool takeStatus (juce::String& text);

private:
    juce::CriticalSection& lock;
    juce::String status;
    bool statusPending = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StatusMailbox)
};
