#pragma once

#include "cli/Console.h"
#include "cli/JsonWriter.h"
#include "cli/Outcome.h"
#include "engine/core/EngineEvent.h"
#include "engine/core/ImageCheck.h"

#include <cstdint>
#include <string>

// The --json output: one object per line, each with "t" (milliseconds since the tool started),
// "event", and where a unit is concerned its "unit" (device path) and "serial"; strings are escaped
// as JSON requires.
class JsonLines final
{
public:
    explicit JsonLines (Console& console);

    // The lines of one unit of a batch, written on that unit's console and timed from this run's start.
    JsonLines forUnit (Console& unitConsole) const;

    // The unit the following events belong to.
    void setUnit (const std::string& path, const std::string& serial);

    // An event of the unit's session; its watchdog's and stall limit's verdicts show in the result
    // instead.
    void event (const EngineEvent& event);
    // An image judged: one "fault" line per fault kept, one "hint" line per hint, then "image" with
    // the summary (counts, address ranges, requests).
    void imageChecked (const std::string& name, const ImageSummary& summary);
    void unitListed (const std::string& path, const std::string& serial, const std::string& product);
    // With --all: the result line carries "units", empty when no unit was found.
    void startBatch() noexcept { batch = true; }
    // With --all: the outcome of every unit, carried by the result line.
    void addOutcome (const std::string& path, const std::string& serial, int status, const char* reason, double ms);
    // The last line of a run.
    void result (const Outcome& outcome);

private:
    JsonLines (Console& console, double startMs);

    JsonObject start (const char* name, bool withUnit) const;
    std::int64_t sinceStart() const;
    void write (const JsonObject& object);

    Console& console;
    const double startMs;
    std::string unitPath;
    std::string unitSerial;
    JsonArray outcomes;
    bool batch = false;
};
