/*
 * Waits on one event shared by all reader threads, plus the Ctrl-C wake-up, then takes what the
 * readers have gathered from every open stream. Children whose pipes are both closed are reaped
 * first.
 */
#include "cli/process/ChildSet.h"

#include "cli/process/InterruptFlag.h"

#include <windows.h>

void ChildSet::pump (int timeoutMs)
{
    bool reading = false;
    bool childExiting = false;
    for (const Member& member : members)
    {
        ChildProcess& child = *member.child;
        if (child.out.pipe != nullptr || child.err.pipe != nullptr)
            reading = true;
        else
        {
            child.reap (false);
            childExiting = childExiting || (child.process != nullptr && ! child.ended);
        }
    }
    if (! reading && ! childExiting)
        return;

    // What a reader adds after this wait has begun sets the event again, so nothing is missed.
    const int waitMs = waitFor (timeoutMs, childExiting);
    const HANDLE wake = InterruptFlag::wakeUp();
    // Without a wake-up handle the count of 1 leaves the second entry out.
    const HANDLE events[] { ChildProcess::outputArrived(), wake };
    ::WaitForMultipleObjects (wake != nullptr ? 2 : 1, events, FALSE,
                              waitMs < 0 ? INFINITE : static_cast<DWORD> (waitMs));

    // The shared event does not tell which stream has news, so each open one is looked at, after a
    // timeout too; one with nothing new just makes readFrom() return false.
    for (Member& member : members)
        for (ChildProcess::Stream* stream : { &member.child->out, &member.child->err })
            if (stream->pipe != nullptr)
                member.child->readFrom (*stream, stream == &member.child->err, member.handler);
}
