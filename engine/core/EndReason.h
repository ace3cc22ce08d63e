#pragma once

#include "engine/core/ExitCode.h"

// Why a command or a unit's run ended. Several reasons share an exit status; scripts that need the
// difference read the reason's word from the JSON result, which stays stable. A run from the page
// ends with one of the reasons a unit's run on the command line can end with.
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

// The reason as a result line's "reason" spells it.
const char* reasonWord (Reason reason) noexcept;
// The status an end for this reason gives.
ExitCode exitCodeOf (Reason reason) noexcept;
