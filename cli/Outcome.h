#pragma once

#include "cli/RunRecord.h"
#include "engine/core/EndReason.h"
#include "engine/core/ExitCode.h"
#include "engine/core/UnitState.h"

#include <cstdint>
#include <optional>
#include <string>

// How a command ended, with what the command line shows and keeps of it.
struct Outcome
{
    Reason reason = Reason::completed;
    // One line for people; also the JSON result's "message".
    std::string message;
    // Only for `program`.
    std::optional<UnitProgress> unit;
    // A unit's programming run, for its record.
    std::optional<RunRecord> run;
    // --record: the unit's line could not be kept. The reason stays the run's; the status says so.
    bool recordMissing = false;
    // The message is on stderr already, with the lines that explain it.
    bool shown = false;

    ExitCode code() const noexcept;
    // The status of the run itself, whatever became of its record.
    ExitCode runCode() const noexcept;
    bool ok() const noexcept { return reason == Reason::completed; }

    static Outcome done (std::string message = {})
    {
        Outcome outcome;
        outcome.message = std::move (message);
        return outcome;
    }
    static Outcome failed (Reason why, std::string message)
    {
        Outcome outcome;
        outcome.reason = why;
        outcome.message = std::move (message);
        return outcome;
    }
};
