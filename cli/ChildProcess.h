#pragma once

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

// A child process of this program whose standard input, output and error are pipes: the input is
// written once and closed, the output arrives in whole lines. Deleting a child still running kills
// it and waits for it, so none outlives its parent. POSIX only, like the batch that uses it.
class ChildProcess final
{
public:
    using LineHandler = std::function<void (const std::string& line, bool fromStderr)>;

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess (const ChildProcess&) = delete;
    ChildProcess& operator= (const ChildProcess&) = delete;

    // args[0] is the program's path. `input` is written to the child's standard input, which is
    // then closed. False when the child could not be started.
    bool start (const std::vector<std::string>& args, const std::string& input);

    // Hands every complete line that has arrived to `handler`; waits up to `timeoutMs` for some.
    void pump (int timeoutMs, const LineHandler& handler);

    // True once the child has ended and all its output has been read.
    bool hasFinished();
    // The child's exit status (128 + signal number when a signal ended it; 126, as a shell says,
    // when it could not be started).
    int exitStatus() const noexcept { return status; }

    void interrupt();
    void kill();

private:
    struct Stream
    {
        int fd = -1;
        std::string pending;
    };

    void readFrom (Stream& stream, bool fromStderr, const LineHandler& handler);
    void reap (bool wait);

    pid_t pid = -1;
    bool ended = false;
    int status = 126;
    Stream out;
    Stream err;
};
