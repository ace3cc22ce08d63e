#include "cli/process/ChildProcess.h"

#include "cli/process/InterruptFlag.h"

#include <windows.h>

#include <algorithm>

namespace
{
std::wstring widen (const std::string& text)
{
    if (text.empty())
        return {};
    const int size = ::MultiByteToWideChar (CP_UTF8, 0, text.data(), static_cast<int> (text.size()), nullptr, 0);
    std::wstring wide (static_cast<std::size_t> (std::max (size, 0)), L'\0');
    if (size > 0)
        ::MultiByteToWideChar (CP_UTF8, 0, text.data(), static_cast<int> (text.size()), wide.data(), size);
    return wide;
}

void closeHandle (void*& handle)
{
    if (handle != nullptr)
        ::CloseHandle (handle);
    handle = nullptr;
}

// Both ends are created inheritable; the parent's end is then taken back, so a child inherits only
// its own ends (children are started one at a time from one thread, and each child's ends are
// closed here once it has them).
bool makePipe (HANDLE& childEnd, HANDLE& parentEnd, bool childReads, DWORD size)
{
    SECURITY_ATTRIBUTES attributes {};
    attributes.nLength = sizeof (attributes);
    attributes.bInheritHandle = TRUE;
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (! ::CreatePipe (&readEnd, &writeEnd, &attributes, size))
        return false;
    childEnd = childReads ? readEnd : writeEnd;
    parentEnd = childReads ? writeEnd : readEnd;
    ::SetHandleInformation (parentEnd, HANDLE_FLAG_INHERIT, 0);
    return true;
}

bool writeAll (HANDLE pipe, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size())
    {
        const DWORD chunk = static_cast<DWORD> (std::min<std::size_t> (bytes.size() - done, 1u << 20));
        DWORD written = 0;
        if (! ::WriteFile (pipe, bytes.data() + done, chunk, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

bool hasConsole()
{
    DWORD processes[1];
    return ::GetConsoleProcessList (processes, 1) != 0;
}

// What a child's end means, in the words the POSIX half uses.
int statusFromExitCode (DWORD code)
{
    // Ended by Ctrl-C or Ctrl-Break before it had a handler of its own: as a shell says of SIGINT.
    if (code == STATUS_CONTROL_C_EXIT)
        return 130;
    return static_cast<int> (code);
}

// TerminateProcess's exit code for a killed child, as a shell says of SIGKILL.
constexpr UINT killedStatus = 137;
} // namespace

void* ChildProcess::outputArrived()
{
    static const struct Event
    {
        HANDLE handle = ::CreateEventW (nullptr, FALSE, FALSE, nullptr);
        ~Event()
        {
            if (handle != nullptr)
                ::CloseHandle (handle);
        }
    } event;
    return event.handle;
}

ChildProcess::~ChildProcess()
{
    if (process != nullptr && ! ended)
    {
        ::TerminateProcess (process, killedStatus);
        reap (true);
    }
    // The child has ended, so its ends of the pipes are closed and the readers have met their end.
    for (Stream* stream : { &out, &err })
    {
        if (stream->reader.joinable())
            stream->reader.join();
        closeHandle (stream->pipe);
    }
    closeHandle (process);
    closeHandle (interruptEvent);
}

bool ChildProcess::start (const std::vector<std::string>& args, const std::string& input)
{
    if (args.empty())
        return false;

    HANDLE childIn = nullptr, parentIn = nullptr, childOut = nullptr, childErr = nullptr;
    // Room for the whole input, so writing it does not wait for the child to read.
    const DWORD inputRoom = static_cast<DWORD> (std::min<std::size_t> (input.size() + 1, 64u << 20));
    if (! makePipe (childIn, parentIn, true, inputRoom))
        return false;
    if (! makePipe (childOut, out.pipe, false, 0))
    {
        ::CloseHandle (childIn), ::CloseHandle (parentIn);
        return false;
    }
    if (! makePipe (childErr, err.pipe, false, 0))
    {
        ::CloseHandle (childIn), ::CloseHandle (parentIn), ::CloseHandle (childOut);
        closeHandle (out.pipe);
        return false;
    }

    std::string commandLine;
    for (const std::string& arg : args)
        commandLine += (commandLine.empty() ? "" : " ") + quoteForWindows (arg);
    std::wstring wideCommandLine = widen (commandLine);
    const std::wstring program = widen (args[0]);

    STARTUPINFOW startup {};
    startup.cb = sizeof (startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = childErr;

    // A console process group of its own lets interrupt() send Ctrl-Break to this child alone. Without
    // a console of ours, a console program would get a window of its own: it gets none.
    // Suspended until the event interrupt() sets exists, so the child finds it when it starts.
    const DWORD flags = CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED | (hasConsole() ? 0 : CREATE_NO_WINDOW);
    PROCESS_INFORMATION info {};
    const BOOL started = ::CreateProcessW (program.c_str(), wideCommandLine.data(), nullptr, nullptr, TRUE, flags,
                                           nullptr, nullptr, &startup, &info);
    ::CloseHandle (childIn);
    ::CloseHandle (childOut);
    ::CloseHandle (childErr);
    if (! started)
    {
        ::CloseHandle (parentIn);
        closeHandle (out.pipe);
        closeHandle (err.pipe);
        return false;
    }
    process = info.hProcess;
    processId = info.dwProcessId;
    interruptEvent = ::CreateEventW (nullptr, TRUE, FALSE, InterruptFlag::eventNameFor (processId).c_str());
    ::ResumeThread (info.hThread);
    ::CloseHandle (info.hThread);
    startReading (out);
    startReading (err);

    // A child that ends before reading everything breaks the pipe: the write fails, and the child's
    // status tells what happened.
    writeAll (parentIn, input);
    ::CloseHandle (parentIn);
    return true;
}

void ChildProcess::startReading (Stream& stream)
{
    stream.reader = std::thread ([&stream] {
        char buffer[4096];
        for (bool open = true; open;)
        {
            DWORD got = 0;
            // A failed read is the end of the stream: the child's end closed.
            open = ::ReadFile (stream.pipe, buffer, sizeof (buffer), &got, nullptr) != FALSE;
            {
                const std::lock_guard<std::mutex> guard (stream.lock);
                stream.arrived.append (buffer, open ? got : 0);
                stream.closed = ! open;
            }
            ::SetEvent (outputArrived());
        }
    });
}

bool ChildProcess::readFrom (Stream& stream, bool fromStderr, const LineHandler& handler)
{
    std::string bytes;
    bool closed = false;
    {
        const std::lock_guard<std::mutex> guard (stream.lock);
        bytes.swap (stream.arrived);
        closed = stream.closed;
    }
    takeLines (stream, bytes.data(), bytes.size(), fromStderr, handler);
    if (! closed)
        return ! bytes.empty();
    stream.reader.join();
    takeLastLine (stream, fromStderr, handler);
    closeHandle (stream.pipe);
    return true;
}

void ChildProcess::reap (bool wait)
{
    if (process == nullptr || ended)
        return;
    if (::WaitForSingleObject (process, wait ? INFINITE : 0) != WAIT_OBJECT_0)
        return;
    DWORD code = 0;
    if (! ::GetExitCodeProcess (process, &code))
        return;
    ended = true;
    status = statusFromExitCode (code);
}

bool ChildProcess::hasFinished()
{
    if (process == nullptr)
        return true;
    if (out.pipe != nullptr || err.pipe != nullptr)
        return false;
    reap (false);
    return ended;
}

void ChildProcess::interrupt()
{
    if (process == nullptr || ended)
        return;
    ::GenerateConsoleCtrlEvent (CTRL_BREAK_EVENT, processId);
    if (interruptEvent != nullptr)
        ::SetEvent (interruptEvent);
}

void ChildProcess::kill()
{
    if (process != nullptr && ! ended)
        ::TerminateProcess (process, killedStatus);
}
