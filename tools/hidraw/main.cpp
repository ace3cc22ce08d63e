// Starts a program against emulated units at the kernel interface: it sees /dev/hidrawN nodes and a
// sysfs tree that umockdev provides, answered by the simulated unit, and uses them through whatever
// HID library it links, unmodified. Ends with the program's exit status.
#include "EmulatedUnits.h"

#include "tools/simunit/EnvironmentConfig.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{

constexpr int runnerFailure = 125; // as env(1) and timeout(1) report their own failures
constexpr const char* preloadLibrary = "libumockdev-preload.so.0";

const char* const usage =
    "usage: emulated-unit [options] -- PROGRAM [ARGS...]\n"
    "Runs PROGRAM against boot-loader units emulated as /dev/hidrawN nodes (umockdev).\n"
    "  --refuse-open             every node fails the ioctl with which hidapi opens it\n"
    "  --unplug-on-close         a unit is unplugged once the program closes its node\n"
    "  --output-report-length N  output report length in the nodes' report descriptor (default 128)\n"
    "  --replug-after-ms N       a unit that was unplugged comes back as a new node N ms later\n"
    "  --writes FILE             at the end, every report each node received: node, length, hex\n"
    "  --program-user USER       runs PROGRAM as USER (name or uid, not root), and every node is root's\n"
    "                            alone (0600), as without a udev rule: the units are listed, but\n"
    "                            opening one fails with EACCES\n"
    "The units and their faults are configured by the simulated unit's SIMUNIT_* variables;\n"
    "each node is a unit of its own, and the variables apply to each node separately.\n";

struct Options
{
    hidraw::NodeOptions node;
    long replugAfterMs = -1;
    std::string writesPath;
    std::string programUser;
    std::vector<gid_t> programGroups;
    std::vector<char*> program;
};

bool parseNumber (const char* text, long& value)
{
    char* end = nullptr;
    value = std::strtol (text, &end, 10);
    return end != text && *end == '\0' && value >= 0;
}

bool parse (int argc, char** argv, Options& options)
{
    int i = 1;
    for (; i < argc && std::strcmp (argv[i], "--") != 0; ++i)
    {
        const std::string option = argv[i];
        long value = 0;
        if (option == "--refuse-open")
            options.node.refuseOpen = true;
        else if (option == "--unplug-on-close")
            options.node.unplugOnClose = true;
        else if (option == "--output-report-length" && i + 1 < argc && parseNumber (argv[i + 1], value) && value > 0
                 && value <= 65535)
            options.node.outputReportLength = static_cast<std::size_t> (value), ++i;
        else if (option == "--replug-after-ms" && i + 1 < argc && parseNumber (argv[i + 1], value))
            options.replugAfterMs = value, ++i;
        else if (option == "--writes" && i + 1 < argc)
            options.writesPath = argv[++i];
        else if (option == "--program-user" && i + 1 < argc)
            options.programUser = argv[++i];
        else
            return false;
    }
    for (++i; i < argc; ++i)
        options.program.push_back (argv[i]);
    options.program.push_back (nullptr);
    return options.program.size() > 1;
}

// The user's ids and groups, from the user database; a number without an entry is taken as both
// user and group, with no further groups. Root is refused: it opens every node.
bool resolveUser (Options& options)
{
    const char* name = options.programUser.c_str();
    long number = 0;
    const bool numeric = parseNumber (name, number) && number <= 0x7fffffff;
    const passwd* entry = getpwnam (name);
    if (entry == nullptr && numeric)
        entry = getpwuid (static_cast<uid_t> (number));
    if (entry != nullptr)
    {
        options.node.programUid = static_cast<int> (entry->pw_uid);
        options.node.programGid = static_cast<int> (entry->pw_gid);
        int count = 0;
        getgrouplist (entry->pw_name, entry->pw_gid, nullptr, &count);
        options.programGroups.resize (static_cast<std::size_t> (std::max (count, 1)));
        if (getgrouplist (entry->pw_name, entry->pw_gid, options.programGroups.data(), &count) < 0)
            return false;
        options.programGroups.resize (static_cast<std::size_t> (count));
    }
    else if (numeric)
        options.node.programUid = options.node.programGid = static_cast<int> (number);
    else
        return false;
    if (options.programGroups.empty())
        options.programGroups.push_back (static_cast<gid_t> (options.node.programGid));
    return options.node.programUid > 0;
}

// In the child, between fork and exec: only async-signal-safe calls, as the handler's threads run.
// Groups first: setuid() gives up the right to change them. All three ids change, so the loader
// keeps LD_PRELOAD (no secure execution) and UMOCKDEV_DIR stays in the environment. An exec that
// fails sends its errno back through `report`.
[[noreturn]] void execAsUser (const Options& options, int report)
{
    sigset_t none;
    sigemptyset (&none);
    sigprocmask (SIG_SETMASK, &none, nullptr);
    const auto gid = static_cast<gid_t> (options.node.programGid);
    const auto uid = static_cast<uid_t> (options.node.programUid);
    if (setgroups (options.programGroups.size(), options.programGroups.data()) == 0 && setresgid (gid, gid, gid) == 0
        && setresuid (uid, uid, uid) == 0)
        execvp (options.program[0], options.program.data());
    const int error = errno;
    [[maybe_unused]] const ssize_t sent = write (report, &error, sizeof error);
    _exit (runnerFailure);
}

// Starts the program as another user. The pipe is closed on exec: nothing comes through it when
// the exec succeeded.
int startAsUser (const Options& options, pid_t& child)
{
    int report[2];
    if (pipe2 (report, O_CLOEXEC) != 0)
        return errno;
    child = fork();
    if (child == 0)
        execAsUser (options, report[1]);
    const int forkError = child < 0 ? errno : 0;
    close (report[1]);
    int error = forkError;
    if (child > 0 && read (report[0], &error, sizeof error) != static_cast<ssize_t> (sizeof error))
        error = 0;
    close (report[0]);
    if (child > 0 && error != 0)
        waitpid (child, nullptr, 0);
    return error;
}

// Starts the program as ourselves, with no signal blocked.
int startAsSelf (const Options& options, pid_t& child)
{
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t none;
    sigemptyset (&none);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK);
    const int spawned =
        posix_spawnp (&child, options.program[0], nullptr, &attributes, options.program.data(), environ);
    posix_spawnattr_destroy (&attributes);
    return spawned;
}

// umockdev's preload library redirects /sys and /dev for this process too: the uevents of an
// unplug are sent through it. Started without it, we start again with it.
void ensurePreloaded (char** argv)
{
    const char* current = std::getenv ("LD_PRELOAD");
    if (current != nullptr && std::strstr (current, "libumockdev-preload") != nullptr)
        return;
    std::string preload = preloadLibrary;
    if (current != nullptr && *current != '\0')
        preload += std::string (":") + current;
    setenv ("LD_PRELOAD", preload.c_str(), 1);
    execv ("/proc/self/exe", argv);
    std::perror ("emulated-unit: restarting under umockdev's preload library");
    std::exit (runnerFailure);
}

void writeWrites (const hidraw::EmulatedUnits& units, const std::string& path)
{
    std::ofstream out (path, std::ios::trunc);
    char pair[3];
    for (const std::string& node : units.nodes (true))
        for (const simunit::Bytes& report : units.writesTo (node))
        {
            out << node << ' ' << report.size() << ' ';
            for (const std::uint8_t byte : report)
            {
                std::snprintf (pair, sizeof pair, "%02x", byte);
                out << pair;
            }
            out << '\n';
        }
}

// Units pulled out, each to come back as a new node at its time.
class ReplugSchedule final
{
public:
    explicit ReplugSchedule (long afterMs)
        : delay (afterMs)
    {}

    void add (const std::string& node)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        replugs.emplace_back (node, std::chrono::steady_clock::now() + delay);
    }

    // The nodes whose time has come, taken off the schedule.
    std::vector<std::string> takeDue()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        std::vector<std::string> due;
        const auto now = std::chrono::steady_clock::now();
        for (auto it = replugs.begin(); it != replugs.end();)
            if (it->second <= now)
                due.push_back (it->first), it = replugs.erase (it);
            else
                ++it;
        return due;
    }

private:
    const std::chrono::milliseconds delay;
    std::mutex mutex;
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> replugs;
};

// Signals are taken in the wait for the program; every thread started after this inherits the mask.
sigset_t blockSignals()
{
    sigset_t signals;
    sigemptyset (&signals);
    for (const int signal : { SIGCHLD, SIGINT, SIGTERM, SIGHUP })
        sigaddset (&signals, signal);
    sigprocmask (SIG_BLOCK, &signals, nullptr);
    return signals;
}

// Waits for the program to end, passing signals on and plugging units back in meanwhile; returns its
// wait status.
int waitForProgram (pid_t child, const sigset_t& signals, hidraw::EmulatedUnits& units, ReplugSchedule& replugs)
{
    int status = 0;
    for (;;)
    {
        const timespec tick { 0, 10 * 1000 * 1000 };
        siginfo_t info {};
        const int signal = sigtimedwait (&signals, &info, &tick);
        // A terminal's Ctrl-C reaches the program by itself; a signal sent to us alone is passed on.
        if (signal == SIGTERM || signal == SIGHUP || (signal == SIGINT && info.si_code <= 0))
            kill (child, signal);
        if (waitpid (child, &status, WNOHANG) == child)
            return status;
        for (const std::string& node : replugs.takeDue())
            units.plug (units.deviceOf (node));
    }
}

int exitStatusOf (int status)
{
    return WIFSIGNALED (status) ? 128 + WTERMSIG (status) : WEXITSTATUS (status);
}

// The options, or a usage message and false.
bool readOptions (int argc, char** argv, Options& options)
{
    if (! parse (argc, argv, options))
    {
        std::fputs (usage, stderr);
        return false;
    }
    if (! options.programUser.empty() && ! resolveUser (options))
    {
        std::fprintf (stderr, "emulated-unit: no such user, or root: %s\n", options.programUser.c_str());
        return false;
    }
    return true;
}

// Runs the program against units standing; returns its exit status, or ours when it did not start.
int runProgram (const Options& options, const sigset_t& signals, hidraw::EmulatedUnits& units, ReplugSchedule& replugs)
{
    if (options.replugAfterMs >= 0)
        units.setUnplugListener ([&replugs] (const std::string& node) { replugs.add (node); });
    pid_t child = 0;
    const int spawned = options.programUser.empty() ? startAsSelf (options, child) : startAsUser (options, child);
    if (spawned != 0)
    {
        std::fprintf (stderr, "emulated-unit: cannot start %s: %s\n", options.program[0], std::strerror (spawned));
        return runnerFailure;
    }
    const int status = waitForProgram (child, signals, units, replugs);
    if (! options.writesPath.empty())
        writeWrites (units, options.writesPath);
    return exitStatusOf (status);
}

} // namespace

int main (int argc, char** argv)
{
    Options options;
    if (! readOptions (argc, argv, options))
        return 2;
    ensurePreloaded (argv);
    const sigset_t signals = blockSignals();

    // Before the units, which may report an unplug to it until they are gone.
    ReplugSchedule replugs (options.replugAfterMs);
    hidraw::EmulatedUnits units (simunit::configFromProcessEnvironment(), options.node);
    if (! units.error().empty())
    {
        std::fprintf (stderr, "emulated-unit: %s\n", units.error().c_str());
        return runnerFailure;
    }
    return runProgram (options, signals, units, replugs);
}
