#pragma once

#include "cli/ExitCode.h"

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
    usage // the last: reasonFromWord runs from completed to here
};

// What a failed `program` left in the unit, so the technician knows whether it may be used.
enum class UnitState
{
    untouched,        // no erase request went out
    erased,           // the erase request went out (answered or not); no program request did
    partlyProgrammed, // program requests went out, the one with the end-of-file record was not answered
    programmed
};

struct UnitProgress
{
    UnitState state = UnitState::untouched;
    bool eraseAnswered = false;
    std::uint32_t acknowledged = 0;
    std::uint32_t total = 0;
};

struct Outcome
{
    Reason reason = Reason::completed;
    // One line for people; also the JSON result's "message".
    std::string message;
    // Only for `program`.
    std::optional<UnitProgress> unit;
    // The message is on stderr already, with the lines that explain it.
    bool shown = false;

    ExitCode code() const noexcept;
    bool ok() const noexcept { return reason == Reason::completed; }

    static Outcome done (std::string message = {}) { return { Reason::completed, std::move (message), {}, false }; }
    static Outcome failed (Reason why, std::string message) { return { why, std::move (message), {}, false }; }
};

const char* reasonWord (Reason reason) noexcept;
// The reason a word names, as another instance of the tool wrote it in its JSON result.
std::optional<Reason> reasonFromWord (const std::string& word);
// The reason a status stands for where only the status is known (a child of --all).
Reason reasonForStatus (int status) noexcept;
const char* stateWord (UnitState state) noexcept;
// What the technician must know about the unit after a failed run.
std::string describeState (const UnitProgress& progress);
