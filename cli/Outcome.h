#pragma once

#include "cli/ExitCode.h"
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
    usage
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
