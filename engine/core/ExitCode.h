#pragma once

// What the end of a command or of a unit's run means as a number: the command line's exit status,
// and the "status" of every result line, the page's records' too. Scripts rely on these numbers, so
// never renumber.
enum class ExitCode : int
{
    ok = 0,
    usage = 2,
    noUnit = 3,
    noResponse = 4,
    invalidImage = 5,
    ambiguous = 6,
    unplugged = 7,
    recordMissing = 8,
    interrupted = 130 // the shell's own number for a program ended by Ctrl-C
};

constexpr int toStatus (ExitCode code) noexcept
{
    return static_cast<int> (code);
}
