#pragma once

// Running the command-line tool in-process or as a program with the simulated unit preloaded, its
// exit statuses as documented, and reading what it wrote.

#include "support/LogLines.h"
#include "support/TextFiles.h"
#include "support/TextLines.h"
#include "support/Timing.h"
#include "support/UnitSetup.h"

#include "cli/CliApp.h"
#include "cli/process/InterruptFlag.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

#ifndef CLI_PROGRAM_PATH
 #error "CLI_PROGRAM_PATH must name the bootloader-cli program"
#endif
#ifndef SIMULATED_UNIT_PRELOAD_PATH
 #error "SIMULATED_UNIT_PRELOAD_PATH must name the preloadable simulated unit"
#endif

namespace testsupport
{

// The exit statuses as the tool's help documents them.
inline constexpr int statusOk = 0;
inline constexpr int statusUsage = 2;
inline constexpr int statusNoUnit = 3;
inline constexpr int statusNoResponse = 4;
inline constexpr int statusInvalidImage = 5;
inline constexpr int statusAmbiguous = 6;
inline constexpr int statusUnplugged = 7;
inline constexpr int statusInterrupted = 130;

inline const std::string completed = completionLine.toStdString();

struct CliRun
{
    int status = -1;
    std::string out;
    std::string err;
    double elapsedMs = 0;
};

inline CliRun runCli (const std::vector<std::string>& args, bool terminal = false)
{
    std::ostringstream out;
    std::ostringstream err;
    Console console (out, err, terminal);
    CliRun run;
    const double start = nowMs();
    run.status = CliApp::run (args, console);
    run.elapsedMs = nowMs() - start;
    run.out = out.str();
    run.err = err.str();
    return run;
}

inline std::size_t lineCount (const std::string& text)
{
    std::size_t count = 0;
    for (const std::string& line : linesOf (text))
        count += line.empty() ? 0 : 1;
    return count;
}

// Every test starts from a quiet unit and a lowered Ctrl-C flag.
class CliTest : public ::testing::Test
{
protected:
    void SetUp() override { InterruptFlag::clear(); }

    void TearDown() override
    {
        if (helper.joinable())
            helper.join();
        InterruptFlag::clear();
        simunit::unit().configure (simunit::Config {});
    }

    std::thread helper;
};

// Every stdout line parsed with the framework's JSON reader; a line that is no object fails the test.
inline std::vector<juce::var> jsonLines (const std::string& out)
{
    std::vector<juce::var> objects;
    for (const auto& line : linesOf (out))
    {
        if (line.empty())
            continue;
        juce::var parsed;
        const auto parsedOk = juce::JSON::parse (juce::String (line), parsed);
        EXPECT_TRUE (parsedOk.wasOk() && parsed.isObject()) << "not a JSON object: " << line;
        objects.push_back (parsed);
    }
    return objects;
}

inline std::vector<std::string> eventNames (const std::vector<juce::var>& objects)
{
    std::vector<std::string> names;
    for (const auto& object : objects)
        names.push_back (object["event"].toString().toStdString());
    return names;
}

struct ProcessRun
{
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string readAll (int fd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read (fd, buffer, sizeof buffer)) > 0;)
        text.append (buffer, static_cast<std::size_t> (got));
    ::close (fd);
    return text;
}

// Starts the program with the simulated unit preloaded, no DISPLAY and `settings` added to the
// environment; `whileRunning` gets its process id. Output goes to pipes, so it is no terminal.
inline ProcessRun runProgram (const std::vector<std::string>& args, const std::vector<std::string>& settings,
                              const std::function<void (pid_t)>& whileRunning = nullptr)
{
    std::vector<std::string> argStrings { CLI_PROGRAM_PATH };
    argStrings.insert (argStrings.end(), args.begin(), args.end());
    std::vector<std::string> envStrings { std::string ("LD_PRELOAD=") + SIMULATED_UNIT_PRELOAD_PATH };
    envStrings.insert (envStrings.end(), settings.begin(), settings.end());
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp (*entry, "DISPLAY=", 8) != 0 && std::strncmp (*entry, "LD_PRELOAD=", 11) != 0
            && std::strncmp (*entry, "SIMUNIT_", 8) != 0)
            envStrings.push_back (*entry);

    // Everything the child needs is built before the fork: it may only call exec afterwards.
    std::vector<char*> argv, envp;
    for (auto& text : argStrings)
        argv.push_back (text.data());
    argv.push_back (nullptr);
    for (auto& text : envStrings)
        envp.push_back (text.data());
    envp.push_back (nullptr);

    int outPipe[2], errPipe[2];
    ProcessRun run;
    if (::pipe2 (outPipe, O_CLOEXEC) != 0 || ::pipe2 (errPipe, O_CLOEXEC) != 0)
        return run;
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::dup2 (outPipe[1], STDOUT_FILENO);
        ::dup2 (errPipe[1], STDERR_FILENO);
        ::execve (argv[0], argv.data(), envp.data());
        ::_exit (127);
    }
    ::close (outPipe[1]);
    ::close (errPipe[1]);
    if (child < 0)
        return run;
    // Read while it runs: a long run writes more than a pipe holds.
    std::thread outReader ([&run, fd = outPipe[0]] { run.out = readAll (fd); });
    std::thread errReader ([&run, fd = errPipe[0]] { run.err = readAll (fd); });
    if (whileRunning)
        whileRunning (child);
    int status = 0;
    ::waitpid (child, &status, 0);
    outReader.join();
    errReader.join();
    run.status = WIFEXITED (status) ? WEXITSTATUS (status) : 1000 + WTERMSIG (status);
    return run;
}

inline std::string summaryValue (const std::string& summary, const std::string& key)
{
    for (const std::string& line : linesOf (summary))
        if (line.rfind (key + "=", 0) == 0)
            return line.substr (key.size() + 1);
    return "<missing>";
}

} // namespace testsupport
