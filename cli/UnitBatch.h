#pragma once

#include "cli/process/ChildProcess.h"
#include "cli/CliImage.h"
#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/Outcome.h"
#include "cli/JsonLines.h"
#include "cli/UnitFinder.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// `program --all`: every attached unit at once, each programmed by a child process of its own (a
// process holds one link at a time), their lines prefixed with the unit, then one summary line per
// unit. With --loop, the next batch once every unit of the last one is unplugged and a new one is in.
class UnitBatch final
{
public:
    UnitBatch (const CliOptions& options, const CliImage& image, const std::string& programPath, Console& console,
               JsonLines* json);

    Outcome run();

    // After the first unit of a new batch appears, others plugged in with it are given this long.
    static constexpr int settleMs = 1000;
    // Ctrl-C: how long the children have to close their units before they are killed.
    static constexpr int interruptGraceMs = 5000;

private:
    struct UnitResult
    {
        UnitListing unit;
        int status = 0;
        Reason reason = Reason::completed;
        double ms = 0;
    };

    // One unit's child process and what is known of its end.
    struct Child
    {
        std::unique_ptr<ChildProcess> process;
        std::string label;
        double startedAt = 0;
        double endedAt = -1;
        std::optional<Reason> reason; // from the child's own JSON result, where it gave one
    };

    Outcome programBatch (const std::vector<UnitListing>& units);
    std::vector<Child> startChildren (const std::vector<UnitListing>& units);
    // Until every child has ended; on Ctrl-C each gets the grace time to close its unit, then is killed.
    void awaitChildren (std::vector<Child>& children);
    ChildProcess::LineHandler lineHandlerFor (Child& child);
    // Waits up to `waitMs` (< 0: without limit) for units not in `previous`; empty when none came or interrupted.
    std::vector<UnitListing> awaitUnits (int waitMs, const std::vector<UnitListing>& previous);
    bool awaitAllGone (const std::vector<UnitListing>& units);
    void printSummary (const std::vector<UnitResult>& results);

    const CliOptions& options;
    const CliImage& image;
    const std::string programPath;
    Console& console;
    JsonLines* json;
};
