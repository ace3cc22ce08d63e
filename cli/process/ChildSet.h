#pragma once

#include "cli/process/ChildProcess.h"

#include <vector>

// The children of `program --all`, waited on at once: the parent sleeps until any of them writes or
// closes its output, or Ctrl-C is pressed, then hands every complete line that has arrived to its
// child's handler, each child's lines in the order it wrote them. One set waits at a time.
class ChildSet final
{
public:
    // Makes the interrupt flag's wake-up, so a Ctrl-C from now on ends every wait.
    ChildSet();

    // `child` must outlive the set.
    void add (ChildProcess& child, ChildProcess::LineHandler handler);

    // Waits up to `timeoutMs` (< 0: without limit) for output or Ctrl-C, then hands on the lines.
    // Returns at once when no child has anything left to wait for.
    void pump (int timeoutMs);

    // A child that has closed its output but not yet ended is looked at this often: its end cannot
    // be waited on beside the pipes, and it is on its way out.
    static constexpr int exitCheckMs = 5;

private:
    struct Member
    {
        ChildProcess* child;
        ChildProcess::LineHandler handler;
    };

    // How long to wait: `timeoutMs`, or less while a child is on its way out; -1 without limit.
    int waitFor (int timeoutMs, bool childExiting) const;

    std::vector<Member> members;
};
