/*
 * Puts what a run left in the unit into words, a fixed one for programs to read and a sentence for
 * people. The sentence uses eraseAnswered for the erased state alone, and the record counts for
 * the partly programmed one alone.
 */
#include "engine/core/UnitState.h"

const char* stateWord (UnitState state) noexcept
{
    switch (state)
    {
        case UnitState::untouched: return "untouched";
        case UnitState::erased: return "erased";
        case UnitState::partlyProgrammed: return "partly_programmed";
        case UnitState::programmed: return "programmed";
    }
    return "untouched";
}

std::string describeState (const UnitProgress& progress)
{
    switch (progress.state)
    {
        case UnitState::untouched: return "The unit was not changed: nothing was erased or written.";
        // A missing answer does not prove that the erase failed, so the wording turns cautious but
        // the advice stays the same.
        case UnitState::erased:
            return std::string (progress.eraseAnswered ? "The unit was erased"
                                                       : "The unit may have been erased (it did not answer)")
                   + " and holds no firmware: program it again before use.";
        case UnitState::partlyProgrammed:
            return "The unit is partly programmed (" + std::to_string (progress.acknowledged) + " of "
                   + std::to_string (progress.total) + " records acknowledged): program it again before use.";
        case UnitState::programmed: return "The unit is programmed.";
    }
    return {};
}
