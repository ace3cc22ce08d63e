#pragma once

#include <cstdint>
#include <string>

// What a programming run left in the unit, so the technician knows whether it may be used.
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

// The state as the command line's JSON output and the page's record spell it.
const char* stateWord (UnitState state) noexcept;
// What the technician must know about the unit after a failed run.
std::string describeState (const UnitProgress& progress);
