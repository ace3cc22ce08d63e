/*
 * Maps each end reason to its word and to its exit status. Neither switch has a default, so a
 * compiler that checks enum switches can warn when a new reason is left out of one.
 */
#include "engine/core/EndReason.h"

const char* reasonWord (Reason reason) noexcept
{
    switch (reason)
    {
        case Reason::completed: return "completed";
        case Reason::noUnit: return "no_unit";
        case Reason::openFailed: return "open_failed";
        case Reason::noResponse: return "no_response";
        case Reason::stalled: return "stalled";
        case Reason::unplugged: return "unplugged";
        case Reason::invalidImage: return "invalid_image";
        case Reason::interrupted: return "interrupted";
        case Reason::severalUnits: return "several_units";
        case Reason::usage: return "usage";
        case Reason::recordMissing: return "record_missing";
    }
    // Reached only by a value that is no enumerator, such as a cast integer.
    return "usage";
}

// Reasons that share a status still differ in their words: noResponse and stalled both give 4, but
// read "no_response" and "stalled".
ExitCode exitCodeOf (Reason reason) noexcept
{
    switch (reason)
    {
        case Reason::completed: return ExitCode::ok;
        case Reason::noUnit:
        case Reason::openFailed: return ExitCode::noUnit;
        case Reason::noResponse:
        case Reason::stalled: return ExitCode::noResponse;
        case Reason::unplugged: return ExitCode::unplugged;
        case Reason::invalidImage: return ExitCode::invalidImage;
        case Reason::interrupted: return ExitCode::interrupted;
        case Reason::severalUnits: return ExitCode::ambiguous;
        case Reason::usage: return ExitCode::usage;
        case Reason::recordMissing: return ExitCode::recordMissing;
    }
    return ExitCode::usage;
}
