#include "cli/Outcome.h"

ExitCode Outcome::code() const noexcept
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
    }
    return ExitCode::usage;
}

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
    }
    return "usage";
}

std::optional<Reason> reasonFromWord (const std::string& word)
{
    // Every reason from the first to the last, so a new one is found without a second list.
    for (int i = static_cast<int> (Reason::completed); i <= static_cast<int> (Reason::usage); ++i)
        if (word == reasonWord (static_cast<Reason> (i)))
            return static_cast<Reason> (i);
    return std::nullopt;
}

Reason reasonForStatus (int status) noexcept
{
    switch (static_cast<ExitCode> (status))
    {
        case ExitCode::ok: return Reason::completed;
        // A child is given a unit that was listed: failing to find it means failing to open it.
        case ExitCode::noUnit: return Reason::openFailed;
        case ExitCode::noResponse: return Reason::noResponse;
        case ExitCode::invalidImage: return Reason::invalidImage;
        case ExitCode::ambiguous: return Reason::severalUnits;
        case ExitCode::unplugged: return Reason::unplugged;
        case ExitCode::interrupted: return Reason::interrupted;
        case ExitCode::usage: return Reason::usage;
    }
    return Reason::interrupted;
}
