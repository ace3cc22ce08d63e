// Many whole connections in a row through the real BootLoader and its worker thread, against the
// simulated unit answering at once: connect, program a whole image (main and front in turn),
// disconnect. Prints how long the cycles took and the process's threads, open descriptors and
// resident memory before and after, and fails if threads or descriptors grew or a cycle failed.
//
// Usage: soak_test [cycles]   (default 200; CTest runs a short form)
// Long form, checked for leaks:
//   valgrind --leak-check=full --error-exitcode=1 build/tests/engine/soak_test 20
// or the address-sanitised build, whose leak checker runs at exit.
#include "support/LogLines.h"
#include "support/MessageLoopWait.h"
#include "support/Threads.h"
#include "support/Timing.h"

#include "engine/BootLoader.h"
#include "tools/simunit/SimulatedUnit.h"
#include "ui/CommandComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace
{

using testsupport::completionLine;
using testsupport::versionLine;

int entriesIn (const char* directory)
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator (directory))
        ++count;
    return count;
}

// Resident set size in kB, from the kernel's status file.
long residentKb()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::strtol (line.c_str() + 6, nullptr, 10);
    return -1;
}

struct Figures
{
    int threads;
    int descriptors;
    long residentKb;
};

Figures measure()
{
    return { testsupport::threadCount(), entriesIn ("/proc/self/fd"), residentKb() };
}

bool lastLineIs (const CommandComponent& log, const juce::String& text)
{
    const auto& lines = log.getLines();
    return ! lines.isEmpty() && lines[lines.size() - 1] == text;
}

// One connection from "Connect" to "Disconnect"; false, with the reason printed, if it went wrong.
bool runCycle (int index, ImageSelector which)
{
    CommandComponent log;
    auto bootLoader = std::make_unique<BootLoader>();
    bootLoader->setLog (&log);

    auto fail = [&] (const char* what) {
        std::printf ("cycle %d: %s; log: %s\n", index, what, log.getLines().joinIntoString (" | ").toRawUTF8());
        return false;
    };

    if (! testsupport::waitUntil ([&] { return log.getLines().contains (versionLine); }, 3000))
        return fail ("no version line");
    if (! bootLoader->loadImage (which))
        return fail ("image not loaded");
    if (! bootLoader->sendCommand (eraseFlash, 3, 5000))
        return fail ("erase request not armed");
    if (! testsupport::waitUntil ([&] { return lastLineIs (log, completionLine); }, 30000))
        return fail ("no completion line");

    bootLoader.reset();

    const auto unit = simunit::unit().snapshot();
    if (! unit.target.endOfFileReceived || unit.target.recordChecksumErrors != 0)
        return fail ("the unit did not get the whole image");
    if (unit.openDevices != 0 || unit.closes != 1)
        return fail ("the device was not closed");
    return true;
}

int runSoak (int cycles)
{
    testsupport::warmUpTimerThread();

    // One cycle first, so that lazily created framework and library state is not counted as growth.
    simunit::unit().configure (simunit::Config {});
    if (! runCycle (0, ImageSelector::front))
        return 1;

    const Figures before = measure();
    const auto start = testsupport::SteadyClock::now();
    int failed = 0;
    for (int i = 1; i <= cycles; ++i)
    {
        simunit::unit().configure (simunit::Config {});
        if (! runCycle (i, i % 2 == 1 ? ImageSelector::main : ImageSelector::front))
            ++failed;
    }
    const double totalMs = testsupport::millisecondsBetween (start, testsupport::SteadyClock::now());
    Figures after = measure();
    // The last cycle's worker may still be listed a moment after it finished.
    after.threads = testsupport::threadCountOnceSettledAt (before.threads, 1000);

    std::printf ("cycles:            %d (%d failed)\n", cycles, failed);
    std::printf ("total time:        %.1f s\n", totalMs / 1000.0);
    std::printf ("time per cycle:    %.1f ms\n", cycles > 0 ? totalMs / cycles : 0.0);
    std::printf ("threads:           %d before, %d after\n", before.threads, after.threads);
    std::printf ("open descriptors:  %d before, %d after\n", before.descriptors, after.descriptors);
    std::printf ("resident memory:   %ld kB before, %ld kB after\n", before.residentKb, after.residentKb);

    bool ok = failed == 0;
    if (after.threads > before.threads)
    {
        std::printf ("FAIL: threads grew\n");
        ok = false;
    }
    if (after.descriptors > before.descriptors)
    {
        std::printf ("FAIL: open descriptors grew\n");
        ok = false;
    }
    std::printf ("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}

} // namespace

int main (int argc, char** argv)
{
    int cycles = 200;
    if (argc > 1)
    {
        cycles = std::atoi (argv[1]);
        if (cycles < 1)
        {
            std::fprintf (stderr, "usage: %s [cycles]\n", argv[0]);
            return 2;
        }
    }

    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    const juce::ScopedJuceInitialiser_GUI framework;
    return runSoak (cycles);
}
