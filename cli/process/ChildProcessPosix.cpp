/*
 * Runs a child on POSIX pipes: start() spawns it and writes its input, readFrom() turns each read
 * into lines, and reap() collects the exit status. A stream's descriptor is -1 once closed, and a
 * child counts as finished only when both output descriptors are closed and it has been reaped.
 * The signalling methods depend on `ended`, which reap() sets.
 */
#include "cli/process/ChildProcess.h"

#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace
{
void closeFd (int& fd)
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
}

bool writeAll (int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size())
    {
        const ssize_t written = ::write (fd, bytes.data() + done, bytes.size() - done);
        // A signal that interrupts the write before any byte went out is no failure, so the same
        // bytes are tried again.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<std::size_t> (written);
    }
    return true;
}
} // namespace

ChildProcess::~ChildProcess()
{
    if (pid > 0 && ! ended)
    {
        ::kill (pid, SIGKILL);
        // SIGKILL cannot be caught, so this wait ends, and it leaves no zombie behind.
        reap (true);
    }
    closeFd (out.fd);
    closeFd (err.fd);
}

bool ChildProcess::start (const std::vector<std::string>& args, const std::string& input)
{
    int inPipe[2], outPipe[2], errPipe[2];
    // Close-on-exec keeps these descriptors out of other children, where a stray write end would
    // hold back the end of file. The copies made by dup2 below lose the flag and so reach this
    // child.
    if (::pipe2 (inPipe, O_CLOEXEC) != 0)
        return false;
    if (::pipe2 (outPipe, O_CLOEXEC) != 0)
    {
        ::close (inPipe[0]), ::close (inPipe[1]);
        return false;
    }
    if (::pipe2 (errPipe, O_CLOEXEC) != 0)
    {
        ::close (inPipe[0]), ::close (inPipe[1]), ::close (outPipe[0]), ::close (outPipe[1]);
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, inPipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, errPipe[1], STDERR_FILENO);

    // The child starts with the default handling of Ctrl-C and broken pipes, whatever ours is.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t defaults;
    sigemptyset (&defaults);
    sigaddset (&defaults, SIGINT);
    sigaddset (&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault (&attributes, &defaults);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back (const_cast<char*> (arg.c_str()));
    // The array must end in a null pointer; its other entries point into `args`, which outlives
    // the spawn.
    argv.push_back (nullptr);

    const int spawned = ::posix_spawn (&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    ::close (inPipe[0]);
    ::close (outPipe[1]);
    ::close (errPipe[1]);
    // With the child's ends closed here, the end of its output can show up as end of file.
    out.fd = outPipe[0];
    err.fd = errPipe[0];
    if (spawned != 0)
    {
        // A failed spawn leaves pid unspecified; -1 makes hasFinished() true while the status
        // stays 126.
        pid = -1;
        ::close (inPipe[1]);
        closeFd (out.fd);
        closeFd (err.fd);
        return false;
    }

    // A child that ends before reading everything closes its end: the write then fails with EPIPE
    // rather than ending this process, and the child's status tells what happened.
    const auto previous = std::signal (SIGPIPE, SIG_IGN);
    writeAll (inPipe[1], input);
    std::signal (SIGPIPE, previous);
    ::close (inPipe[1]);
    return true;
}

bool ChildProcess::readFrom (Stream& stream, bool fromStderr, const LineHandler& handler)
{
    char buffer[4096];
    // Blocks when nothing has arrived, so it is called after poll() has reported the stream. Each
    // call takes at most 4096 bytes; the rest waits for the next round.
    const ssize_t got = ::read (stream.fd, buffer, sizeof (buffer));
    if (got < 0 && errno == EINTR)
        return false;
    if (got <= 0)
    {
        takeLastLine (stream, fromStderr, handler);
        closeFd (stream.fd);
        return true;
    }
    takeLines (stream, buffer, static_cast<std::size_t> (got), fromStderr, handler);
    return true;
}

void ChildProcess::reap (bool wait)
{
    if (pid <= 0 || ended)
        return;
    int raw = 0;
    // With WNOHANG the result is 0 while the child still runs, which leaves `ended` unset.
    const pid_t done = ::waitpid (pid, &raw, wait ? 0 : WNOHANG);
    if (done != pid)
        return;
    ended = true;
    // An exit code of 3 stays 3; a child ended by SIGKILL (9) gives 137.
    status = WIFEXITED (raw) ? WEXITSTATUS (raw) : 128 + WTERMSIG (raw);
}

bool ChildProcess::hasFinished()
{
    if (pid <= 0)
        return true;
    if (out.fd >= 0 || err.fd >= 0)
        return false;
    reap (false);
    return ended;
}

void ChildProcess::interrupt()
{
    // Once reaped, the pid may belong to another process, so it must not be signalled.
    if (pid > 0 && ! ended)
        ::kill (pid, SIGINT);
}

void ChildProcess::kill()
{
    if (pid > 0 && ! ended)
        ::kill (pid, SIGKILL);
}
