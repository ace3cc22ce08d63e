// How fast a whole programming run goes through the real BootLoader (worker thread, forwarder,
// engine) against the simulated unit, and how close it comes to what the USB bus allows.
//
// Build and run from the project root (Release build):
//   cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
//   cmake --build build --target programming_run_bench
//   build/bench/programming_run_bench [runs per case, default 5]
//
// Each case programs one built-in image, from the erase to the last answer, against a unit that
// answers at once, one whose answers become readable only on 1 ms USB frame boundaries (one input
// report per frame, as a full-speed interrupt endpoint), and one on a whole full-speed bus (its writes
// also complete only at the next frame boundary). The bus floor counts two
// frames per request: one for the request, one for its answer. "answer->request" is the time from
// the host reading an answer to it writing the next request; "request->answer" is the round trip
// from a request being written to its answer being read. Figures over the runs are given as the
// median and, in brackets, the smallest and largest value.
#include "RunFigures.h"

#include "engine/BootLoader.h"
#include "support/LogLines.h"
#include "support/MessageLoopWait.h"
#include "support/Timing.h"
#include "tools/simunit/SimulatedUnit.h"
#include "ui/CommandComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
using testsupport::coarseSliceMs;
using testsupport::completionLine;
using testsupport::waitUntil;
using testsupport::versionPrefix;
using testsupport::SteadyClock;

struct BenchCase
{
    const char* image;
    ImageSelector which;
    const char* timing;
    bool frameTiming;
    bool busTiming;
};

// One connection, one run from the erase to the completion line.
RunFigures runOnce (const BenchCase& benchCase)
{
    simunit::Config config;
    config.frameTiming = benchCase.frameTiming;
    config.busTiming = benchCase.busTiming;
    simunit::unit().configure (config);

    CommandComponent log;
    auto bootLoader = std::make_unique<BootLoader>();
    bootLoader->setLog (&log);

    const auto lastLine = [&log] {
        return log.getLines().isEmpty() ? juce::String() : log.getLines()[log.getLines().size() - 1];
    };

    if (! waitUntil ([&] { return lastLine().startsWith (versionPrefix); }, 5000, coarseSliceMs)
        || ! bootLoader->loadImage (benchCase.which))
        return {};

    const auto start = SteadyClock::now();
    bootLoader->sendCommand (eraseFlash, 3, 5000);

    if (! waitUntil ([&] { return lastLine() == completionLine; }, 60000, coarseSliceMs))
        return {};

    bootLoader.reset();
    return measureRun (simunit::unit().snapshot(), start);
}

void printSpread (const char* format, const std::vector<double>& values)
{
    const auto spread = spreadOf (values);
    std::printf (format, spread.median, spread.min, spread.max);
}

} // namespace

int main (int argc, char** argv)
{
    // No application object: the framework is set up here, as for the GUI tests.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    const juce::ScopedJuceInitialiser_GUI framework;

    const int runs = argc > 1 ? std::max (1, std::atoi (argv[1])) : 5;

    const BenchCase cases[] = {
        { "main", ImageSelector::main, "at once", false, false },
        { "main", ImageSelector::main, "1 ms frames", true, false },
        { "main", ImageSelector::main, "USB bus", false, true },
        { "front", ImageSelector::front, "at once", false, false },
        { "front", ImageSelector::front, "1 ms frames", true, false },
        { "front", ImageSelector::front, "USB bus", false, true },
    };

    std::printf ("%d runs per case; median [min .. max] over the runs\n\n", runs);
    std::printf ("%-6s %-12s %9s %28s %24s %18s %32s %32s %32s\n", "image", "unit", "requests", "total ms",
                 "requests/s", "total/floor", "answer->request median us", "answer->request p99 us",
                 "request->answer median us");

    bool allComplete = true;
    for (const auto& benchCase : cases)
    {
        std::vector<double> total, rate, ratio, median, p99, roundTrip;
        std::size_t requests = 0;

        for (int run = 0; run < runs; ++run)
        {
            const auto figures = runOnce (benchCase);
            if (! figures.complete)
            {
                std::printf ("%-6s %-12s run %d did not complete\n", benchCase.image, benchCase.timing, run + 1);
                allComplete = false;
                continue;
            }
            requests = figures.requests;
            total.push_back (figures.totalMs);
            rate.push_back (figures.requestsPerSecond);
            ratio.push_back (figures.floorRatio);
            median.push_back (figures.answerToRequestMedianUs);
            p99.push_back (figures.answerToRequestP99Us);
            roundTrip.push_back (figures.requestToAnswerMedianUs);
        }

        std::printf ("%-6s %-12s %9zu", benchCase.image, benchCase.timing, requests);
        printSpread (" %8.0f [%7.0f .. %7.0f]", total);
        printSpread (" %6.0f [%6.0f .. %6.0f]", rate);
        printSpread (" %4.2f [%4.2f .. %4.2f]", ratio);
        printSpread ("       %6.0f [%6.0f .. %6.0f]", median);
        printSpread ("       %6.0f [%6.0f .. %6.0f]", p99);
        printSpread ("       %6.0f [%6.0f .. %6.0f]", roundTrip);
        std::printf ("\n");
        std::fflush (stdout);
    }

    return allComplete ? 0 : 1;
}
