#pragma once

#include "engine/core/EndReason.h"
#include "engine/core/ExitCode.h"
#include "engine/core/JsonWriter.h"
#include "engine/core/RunRecord.h"
#include "engine/core/UnitState.h"

#include <cstdint>
#include <optional>
#include <string>

// How a line names the unit it concerns: the command line by its device path and serial number, the
// page by the product name WebHID gives, with no serial number (WebHID gives none).
struct UnitName
{
    std::string name;
    std::string serial;
};

// Who made a record: the tool's version and the station's name, which only the front end knows. A
// page cannot know its host, and leaves it empty.
struct RecordMaker
{
    std::string toolVersion;
    std::string host;
};

// How a command or a unit's run ended, as its result line tells it.
struct RunEnd
{
    // Usually the reason's own; the command line's says so when a unit's record could not be kept.
    ExitCode status = ExitCode::ok;
    Reason reason = Reason::completed;
    std::string message;
    // A programming run's: what it left in the unit, and what identifies the run.
    std::optional<UnitProgress> unitProgress;
    std::optional<RunRecord> run;
};

// The opening of every JSON line: "t" (milliseconds since the front end started), "event", and for a
// line about a unit (null for none) its "unit" and "serial".
JsonObject startLine (std::int64_t t, const char* event, const UnitName* unit);

// The "result" line of a command or of a unit's run, which is also what a record keeps of the run;
// bootloader-cli(1), JSON OUTPUT, and the JSON Schema beside it describe each field. The command
// line adds fields of its own after these.
JsonObject resultLine (std::int64_t t, const UnitName* unit, const RunEnd& end, const RecordMaker& maker);
