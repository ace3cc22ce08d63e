#pragma once

#include <functional>
#include <string>
#include <vector>

#if defined(_WIN32)
 #include <mutex>
 #include <thread>
#else
 #include <sys/types.h>
#endif

// A child process of this program whose standard input, output and error are pipes: the input is
// written once and closed, the output arrives in whole lines. Deleting a child still running kills
// it and waits for it, so none outlives its parent. ChildProcessPosix.cpp and ChildProcessWin.cpp
// hold each platform's half (ChildSetPosix.cpp and ChildSetWin.cpp those of ChildSet, which waits
// on several children at once); the lines are cut in ChildProcess.cpp.
class ChildProcess final
{
public:
    using LineHandler = std::function<void (const std::string& line, bool fromStderr)>;

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess (const ChildProcess&) = delete;
    ChildProcess& operator= (const ChildProcess&) = delete;

    // args[0] is the program's path; all of them UTF-8. `input` is written to the child's standard
    // input, which is then closed. False when the child could not be started.
    bool start (const std::vector<std::string>& args, const std::string& input);

    // Hands every complete line that has arrived to `handler`, without its line end ("\n" or
    // "\r\n"); waits up to `timeoutMs` for some, as a ChildSet of this child alone.
    void pump (int timeoutMs, const LineHandler& handler);

    // True once the child has ended and all its output has been read.
    bool hasFinished();
    // The child's exit status (128 + signal number when a signal ended it, 130 for Windows' Ctrl-C
    // exit and 137 for a killed child there too; 126, as a shell says, when it could not be started).
    int exitStatus() const noexcept { return status; }

    // Asks the child to stop as Ctrl-C would (SIGINT; on Windows Ctrl-Break, each child having a
    // console process group of its own, and, for a parent without a console, an event the child polls).
    void interrupt();
    void kill();

    // One argument as Windows programs built with the Microsoft C runtime (and MinGW's) split their
    // command line again: quoted only when it has to be, backslashes doubled only before a quote.
    // Portable so that the rules are tested everywhere.
    static std::string quoteForWindows (const std::string& argument);

private:
    friend class ChildSet;

    struct Stream
    {
#if defined(_WIN32)
        void* pipe = nullptr; // HANDLE
        // An anonymous pipe cannot be waited on: a thread of its own reads it, and what it read
        // waits in `arrived` until the message thread takes it.
        std::thread reader;
        std::mutex lock;
        std::string arrived;
        bool closed = false; // the reader has met the end of the pipe
#else
        int fd = -1;
#endif
        std::string pending;
    };

    // False when nothing was there to read.
    bool readFrom (Stream& stream, bool fromStderr, const LineHandler& handler);
#if defined(_WIN32)
    static void startReading (Stream& stream);
    // Set by every child's reader threads when they have read something or met the end of their
    // pipe; the one waiting ChildSet waits on it. Auto-reset: the wait takes it. A HANDLE.
    static void* outputArrived();
#endif
    // Appends what was read to the stream's pending text and hands on the complete lines.
    static void takeLines (Stream& stream, const char* bytes, std::size_t size, bool fromStderr,
                           const LineHandler& handler);
    // The end of a stream: a last line without its line end is still a line.
    static void takeLastLine (Stream& stream, bool fromStderr, const LineHandler& handler);
    void reap (bool wait);

#if defined(_WIN32)
    void* process = nullptr; // HANDLE
    unsigned long processId = 0;
    void* interruptEvent = nullptr; // HANDLE; see InterruptFlag::eventNameFor
#else
    pid_t pid = -1;
#endif
    bool ended = false;
    int status = 126;
    Stream out;
    Stream err;
};
