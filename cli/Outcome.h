#pragma once

#include "cli/ExitCode.h"
#include "cli/RunRecord.h"
#include "engine/core/UnitState.h"

#include <cstdint>
#include <optional>
#include <string>

// Why a command ended. Several reasons share an exit status; scripts that need the difference read
// the reason's word from the JSON result, which stays stable.
enum class Reason
{
    completed,
    noUnit,
    openFailed,
    noResponse,
    stalled,
    unplugged,
    invalidImage,
    interrupted,
    severalUnits,
    usage,
    // --record: the file cannot be opened for appending; no unit was touched.
    recordMissing
};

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

const char* reasonWord (Reason reason) noexcept;
