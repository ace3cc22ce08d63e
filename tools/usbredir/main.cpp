// The unit on an emulated USB bus: the device side of a usbredir link for each socket given, so that
// QEMU's usb-redir device puts the simulated unit on a guest's USB bus and the guest's own kernel
// drivers talk to it. Configured through the SIMUNIT_* variables like the other stand-ins; ends
// when every link has been closed by its host side.
#include "RedirUnit.h"

#include "tools/simunit/EnvironmentConfig.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

const char* const usage =
    "usage: usbredir-unit [options] SOCKET...\n"
    "Listens on each unix SOCKET for one usbredir connection (QEMU: -chardev socket,path=SOCKET,...\n"
    "-device usb-redir,chardev=...) and presents a boot-loader unit there, the devices of SIMUNIT_DEVICES\n"
    "in order (one per socket). Options:\n"
    "  --output-report N     output report length in the report descriptor (default 128)\n"
    "  --out-endpoint MODE   takes (default), stalls, or never (never completes an OUT transfer)\n"
    "  --replug-after-ms MS  after the SIMUNIT_UNPLUG_AFTER fault the unit comes back after MS ms\n"
    "  --serial TEXT         the serial number of the (only) unit\n"
    "  --out-dir DIR         writes DIR/SERIAL.hex at each end of file, DIR/SERIAL.summary then, at unplug and at the end\n";

struct Arguments
{
    usbredir::UnitOptions unit;
    std::string serial;
    std::string outDir;
    std::vector<std::string> sockets;
};

// Accepts a decimal number only if it fills the whole text and lies within both limits. Empty text
// leaves end at its start and fails, as does "12x", where end stops at the x. A number too large
// for long comes back as the type's limit, which the callers' ranges reject.
bool parseNumber (const char* text, long minimum, long maximum, long& value)
{
    char* end = nullptr;
    value = std::strtol (text, &end, 10);
    return end != text && *end == '\0' && value >= minimum && value <= maximum;
}

bool parse (int argc, char** argv, Arguments& arguments, std::string& problem)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        // Only a leading "--" marks an option; everything else, even "-x", is taken as a socket
        // path, and paths and options may be mixed.
        if (option.rfind ("--", 0) != 0)
        {
            arguments.sockets.push_back (option);
            continue;
        }
        // Each option takes exactly one value, so the check for a missing one can come before the
        // name is looked at.
        if (i + 1 >= argc)
        {
            problem = option + " needs a value";
            return false;
        }
        const char* value = argv[++i];
        long number = 0;
        // A value out of range makes its own condition false and falls through to the last branch,
        // so "--output-report 63" is reported there with its value.
        if (option == "--output-report" && parseNumber (value, 64, 4096, number))
            arguments.unit.outputReportLength = static_cast<std::size_t> (number);
        else if (option == "--replug-after-ms" && parseNumber (value, 0, 3600000, number))
            arguments.unit.replugAfterMs = static_cast<int> (number);
        else if (option == "--out-endpoint" && std::strcmp (value, "takes") == 0)
            arguments.unit.out = usbredir::OutEndpoint::takes;
        else if (option == "--out-endpoint" && std::strcmp (value, "stalls") == 0)
            arguments.unit.out = usbredir::OutEndpoint::stalls;
        else if (option == "--out-endpoint" && std::strcmp (value, "never") == 0)
            arguments.unit.out = usbredir::OutEndpoint::neverTakes;
        else if (option == "--serial" && *value != '\0')
            arguments.serial = value;
        else if (option == "--out-dir" && *value != '\0')
            arguments.outDir = value;
        else
        {
            problem = "unknown option or bad value: " + option + " " + value;
            return false;
        }
    }
    if (arguments.sockets.empty())
        problem = "no socket given";
    else if (! arguments.serial.empty() && arguments.sockets.size() != 1)
        problem = "--serial names the one unit of one socket";
    return problem.empty();
}

int listenOn (const std::string& path, std::string& problem)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminating null, which the copy below includes: a path as
    // long as sun_path is already refused.
    if (path.size() >= sizeof address.sun_path)
    {
        problem = "socket path too long: " + path;
        return -1;
    }
    std::memcpy (address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // bind fails on a path that already exists, such as the socket file an earlier run left
    // behind.
    unlink (path.c_str());
    if (fd < 0 || bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof address) != 0 || listen (fd, 1) != 0)
    {
        // The message is put together before close, which could overwrite errno.
        problem = "cannot listen on " + path + ": " + std::strerror (errno);
        if (fd >= 0)
            close (fd);
        return -1;
    }
    return fd;
}

// Makes a serial number fit for log lines and file names: anything outside printable ASCII becomes
// an underscore, and so does a slash, which would otherwise split the path. "A/1" gives "A_1".
std::string narrow (const std::wstring& text)
{
    std::string result;
    for (const wchar_t c : text)
        result += c >= 0x20 && c < 0x7F && c != '/' ? static_cast<char> (c) : '_';
    return result;
}

} // namespace

int main (int argc, char** argv)
{
    Arguments arguments;
    std::string problem;
    if (! parse (argc, argv, arguments, problem))
    {
        std::fprintf (stderr, "usbredir-unit: %s\n%s", problem.c_str(), usage);
        return 2;
    }
    const simunit::Config config = simunit::configFromProcessEnvironment();
    // Sockets and devices are paired by position below, so config.devices[i] is valid for each
    // listener only if the counts agree.
    if (config.devices.size() != arguments.sockets.size())
    {
        std::fprintf (stderr,
                      "usbredir-unit: %zu socket(s) for %zu device(s) in SIMUNIT_DEVICES: give one socket a device\n",
                      arguments.sockets.size(), config.devices.size());
        return 2;
    }

    // All sockets are opened before the first thread starts, so a failure here can simply return;
    // leaving main's scope with an unjoined std::thread would terminate the process.
    std::vector<int> listeners;
    for (const std::string& path : arguments.sockets)
    {
        const int fd = listenOn (path, problem);
        if (fd < 0)
        {
            std::fprintf (stderr, "usbredir-unit: %s\n", problem.c_str());
            return 1;
        }
        listeners.push_back (fd);
    }

    // The threads share these by reference, which holds because main joins them all before it
    // returns. The mutex keeps log lines whole, and the atomic lets threads count failures at the
    // same time.
    const auto started = std::chrono::steady_clock::now();
    std::mutex logMutex;
    std::atomic<int> failures { 0 };
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < listeners.size(); ++i)
    {
        // Each unit gets its own copy of the configuration, cut down to one device, which is
        // therefore always devices[0] from here on.
        simunit::Config unitConfig = config;
        unitConfig.devices = { config.devices[i] };
        // parse() allows a serial only with one socket, so this cannot give two units the same
        // number.
        if (! arguments.serial.empty())
            unitConfig.devices[0].serialNumber = std::wstring (arguments.serial.begin(), arguments.serial.end());
        usbredir::UnitOptions options = arguments.unit;
        const std::string name = narrow (unitConfig.devices[0].serialNumber);
        if (! arguments.outDir.empty())
        {
            options.hexOutPath = arguments.outDir + "/" + name + ".hex";
            options.summaryPath = arguments.outDir + "/" + name + ".summary";
        }
        // What belongs to this pass of the loop is captured by value, since the thread outlives
        // the pass; the reference capture serves main's longer-lived variables.
        threads.emplace_back ([&, listener = listeners[i], unitConfig, options, name] {
            const auto note = [&] (const std::string& event) {
                const double at = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
                const std::lock_guard<std::mutex> lock (logMutex);
                std::fprintf (stderr, "usbredir-unit: %.3f %s %s\n", at, name.c_str(), event.c_str());
            };
            const int connection = accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);
            // One connection is all a unit takes, so the listener is closed as soon as accept4
            // returns, whether or not it succeeded.
            close (listener);
            if (connection < 0)
            {
                note (std::string ("accept failed: ") + std::strerror (errno));
                ++failures;
                return;
            }
            usbredir::RedirUnit unit (connection, unitConfig, options);
            // The logger refers to this thread's locals; note is declared before unit and so
            // outlives it.
            unit.setLogger (note);
            // A unit that failed while being set up is counted here and never serviced.
            if (! unit.error().empty())
            {
                note ("failed: " + unit.error());
                ++failures;
                return;
            }
            // All the work happens inside service(), whose false return ends the link; the error
            // text then tells a failure from an ordinary end.
            while (unit.service (1000))
            {}
            if (! unit.error().empty())
            {
                note ("failed: " + unit.error());
                ++failures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // One failed unit is enough for exit code 1, but the others still run to their end first; 2 is
    // kept for wrong arguments or a device count that does not match.
    return failures == 0 ? 0 : 1;
}
