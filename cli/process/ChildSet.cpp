/*
 * Keeps the children with their handlers and works out how long a wait may last.
 */
#include "cli/process/ChildSet.h"

#include "cli/process/InterruptFlag.h"

#include <algorithm>
#include <utility>

ChildSet::ChildSet()
{
    InterruptFlag::wakeUp();
}

void ChildSet::add (ChildProcess& child, ChildProcess::LineHandler handler)
{
    members.push_back ({ &child, std::move (handler) });
}

int ChildSet::waitFor (int timeoutMs, bool childExiting) const
{
    if (! childExiting)
        return timeoutMs;
    // With exitCheckMs at 5, -1 and 50 both become 5, while 2 stays 2.
    return timeoutMs < 0 ? exitCheckMs : std::min (timeoutMs, exitCheckMs);
}
