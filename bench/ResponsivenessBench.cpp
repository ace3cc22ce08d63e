// How long the message thread goes without running a timer while the tool works: a 10 ms timer
// on the message thread records the largest gap between its ticks during a whole programming run
// of the main image, and while a write to the unit is blocked for 5 s with an erase armed.
//
//   build/bench/responsiveness_bench [runs per case, default 5]
//
// Prints, per case, the median and [min .. max] of the largest gap over the runs, and one line
// "RESULT <case> <median> <min> <max>" each for bench/run-benchmarks.sh.
#include "RunFigures.h"

#include "engine/BootLoader.h"
#include "support/LogLines.h"
#include "support/MessageLoopWait.h"
#include "support/TickGaps.h"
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

constexpr int tickMs = 10;
constexpr int blockedWriteMs = 5000;

juce::String lastLineOf (const CommandComponent& log)
{
    const auto lines = log.getLines();
    return lines.isEmpty() ? juce::String() : lines[lines.size() - 1];
}

// Largest gap during one run of the main image, from the erase to the completion line; < 0 on failure.
double wholeRunGap()
{
    simunit::unit().configure (simunit::Config {});

    CommandComponent log;
    auto bootLoader = std::make_unique<BootLoader>();
    bootLoader->setLog (&log);

    if (! waitUntil ([&] { return lastLineOf (log).startsWith (versionPrefix); }, 5000, coarseSliceMs)
        || ! bootLoader->loadImage (ImageSelector::main))
        return -1.0;

    testsupport::TickGapTimer gaps (tickMs);
    gaps.reset();
    bootLoader->sendCommand (eraseFlash, 3, 5000);
    if (! waitUntil ([&] { return lastLineOf (log) == completionLine; }, 60000, coarseSliceMs))
        return -1.0;
    return gaps.largestGap();
}

// Largest gap while every write blocks for 5 s: the version request's write blocks first, then an
// erase is armed behind it; measured over the whole blocked write. < 0 on failure.
double blockedWriteGap()
{
    simunit::Config config;
    config.blockedWriteMs = blockedWriteMs;
    simunit::unit().configure (config);

    CommandComponent log;
    auto bootLoader = std::make_unique<BootLoader>();
    bootLoader->setLog (&log);

    testsupport::TickGapTimer gaps (tickMs);
    if (! waitUntil ([&] { return bootLoader->isConnected(); }, 5000, coarseSliceMs))
        return -1.0;

    gaps.reset();
    if (! bootLoader->sendCommand (eraseFlash, 3, 5000))
        return -1.0;
    testsupport::waitFor (blockedWriteMs + 500, coarseSliceMs);
    const double largest = gaps.largestGap();

    // The destructor waits for the blocked write to return; not part of the figure.
    bootLoader.reset();
    return largest;
}

void report (const char* name, const std::vector<double>& gaps)
{
    const auto spread = spreadOf (gaps);
    std::printf ("%-28s %8.1f [%7.1f .. %7.1f] ms\n", name, spread.median, spread.min, spread.max);
    std::printf ("RESULT %s %.2f %.2f %.2f\n", name, spread.median, spread.min, spread.max);
    std::fflush (stdout);
}

} // namespace

int main (int argc, char** argv)
{
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    const juce::ScopedJuceInitialiser_GUI framework;

    const int runs = argc > 1 ? std::max (1, std::atoi (argv[1])) : 5;
    std::printf ("largest gap between %d ms timer ticks on the message thread; %d runs per case, median [min .. max]\n",
                 tickMs, runs);

    bool allComplete = true;
    const struct
    {
        const char* name;
        double (*measure)();
    } cases[] = { { "whole_run_main", wholeRunGap }, { "blocked_write_5s", blockedWriteGap } };

    for (const auto& benchCase : cases)
    {
        std::vector<double> gaps;
        for (int run = 0; run < runs; ++run)
        {
            const double gap = benchCase.measure();
            if (gap < 0.0)
            {
                std::printf ("%s: run %d did not complete\n", benchCase.name, run + 1);
                allComplete = false;
                continue;
            }
            gaps.push_back (gap);
        }
        report (benchCase.name, gaps);
    }
    return allComplete ? 0 : 1;
}
