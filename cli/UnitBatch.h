#pragma once

#include "cli/CliImage.h"
#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/JsonLines.h"
#include "cli/Outcome.h"
#include "cli/UnitFinder.h"

#include <string>
#include <vector>

// `program --all`: every attached unit at once, each driven by a thread of its own with its own
// port and session, its lines prefixed with the unit; then one summary line per unit. A unit that
// blocks in a write, goes silent or is unplugged holds up only its own thread. With --loop, the
// next batch once every unit of the last one is unplugged and a new one is in.
class UnitBatch final
{
public:
    UnitBatch (const CliOptions& options, const CliImage& image, Console& console, JsonLines* json);

    Outcome run();

    // After the first unit of a new batch appears, others plugged in with it are given this long.
    static constexpr int settleMs = 1000;

private:
    struct UnitResult
    {
        UnitListing unit;
        Outcome outcome;
        double ms = 0;
    };

    Outcome programBatch (const std::vector<UnitListing>& units);
    // On the unit's own thread: the whole run and its end, as `program --path` would print it.
    void programUnit (UnitResult& result);
    // Waits up to `waitMs` (< 0: without limit) for units not in `previous`; empty when none came or interrupted.
    std::vector<UnitListing> awaitUnits (int waitMs, const std::vector<UnitListing>& previous);
    bool awaitAllGone (const std::vector<UnitListing>& units);
    void printSummary (const std::vector<UnitResult>& results);

    const CliOptions& options;
    const CliImage& image;
    Console& console;
    JsonLines* json;
};
