#pragma once

#include "cli/Console.h"
#include "cli/JsonLines.h"
#include "cli/Outcome.h"

// How a command's end reaches people and scripts, the same for the tool's run and for each unit of
// a batch: with --record first the unit's line in the record file (a line that cannot be kept marks
// the outcome), then a failure's cause on stderr (unless it is there already), after a failed
// `program` what it left in the unit, then with --json the result line.
class OutcomeReport final
{
public:
    static void write (Outcome& outcome, Console& console, JsonLines* json);
};
