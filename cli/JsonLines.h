#pragma once

#include "cli/Console.h"
#include "cli/Outcome.h"
#include "cli/RecordFile.h"
#include "engine/core/EngineEvent.h"
#include "engine/core/ImageCheck.h"
#include "engine/core/ImageIdentity.h"
#include "engine/core/JsonWriter.h"
#include "engine/core/ResultLine.h"

#include <cstdint>
#include <string>

// The --json output: one object per line, each opened as the core opens every line (its time since
// the tool started, its event, and where a unit is concerned its device path and serial number),
// the result line written by the core as the page writes its records. With --record, a unit's
// result line is also what goes into the record file, whether or not the lines are shown (`shown`).
class JsonLines final
{
public:
    JsonLines (Console& console, bool shown, RecordFile* record);

    // The lines of one unit of a batch, written on that unit's console and timed from this run's start.
    JsonLines forUnit (Console& unitConsole) const;

    // The unit the following events belong to.
    void setUnit (const std::string& path, const std::string& serial);

    // An event of the unit's session; its watchdog's and stall limit's verdicts show in the result
    // instead.
    void event (const EngineEvent& event);
    // An image judged: one "fault" line per fault kept, one "hint" line per hint, then "image" with
    // the summary (counts, address ranges, requests).
    void imageChecked (const std::string& name, const ImageSummary& summary, const ImageIdentity& identity);
    void unitListed (const std::string& path, const std::string& serial, const std::string& product);
    // With --all: the result line carries "units", empty when no unit was found.
    void startBatch() noexcept { batch = true; }
    // With --all: the outcome of every unit, carried by the result line.
    void addOutcome (const std::string& path, const std::string& serial, int status, const char* reason, double ms);
    // With --record and a unit's run: its result line appended to the record file, before the outcome
    // is reported. False when it could not be kept; the line is then on stderr, so it is not lost.
    bool keepRecord (const Outcome& outcome);
    // The last line of a run.
    void result (const Outcome& outcome);

private:
    JsonLines (Console& console, bool shown, RecordFile* record, double startMs);

    JsonObject resultObject (const Outcome& outcome) const;

    JsonObject start (const char* name, bool withUnit) const;
    std::int64_t sinceStart() const;
    void write (const JsonObject& object);

    Console& console;
    const bool shown;
    RecordFile* const record;
    const double startMs;
    UnitName unit;
    JsonArray outcomes;
    bool batch = false;
};
