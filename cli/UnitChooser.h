#pragma once

#include "cli/Console.h"
#include "cli/Outcome.h"
#include "cli/UnitFinder.h"
#include "hid/DeviceSelector.h"

#include <string>

// Picks the unit a connection opens from what the user asked for and what is attached, waiting
// for one to appear; turns the choice into the connection's selector.
class UnitChooser final
{
public:
    UnitChooser (const std::string& path, const std::string& serial, Console& console);

    // Waits up to `waitMs` (< 0: without limit) for a matching unit; done with `chosen` filled in,
    // or no unit, several units or interrupted. A unit the tool picks itself is named on stderr.
    Outcome choose (int waitMs, UnitListing& chosen, DeviceSelector& selector);

    // What "No unit found" suggests when nothing was waited for: the commands that open a unit take
    // --wait, list does not.
    enum class Retry
    {
        withWait,
        byListingAgain
    };

    // "No unit found" with how long it looked, or else what to try; devices of the same maker that
    // are attached but not in their boot loader are named on stderr.
    static Outcome noUnitFound (const std::string& what, int waitedMs, Console& console, Retry retry = Retry::withWait);

    // Waits until `unit` is no longer listed; false when interrupted first.
    bool waitUntilGone (const UnitListing& unit);

    static constexpr int pollIntervalMs = 100;

private:
    std::vector<UnitListing> matching() const;

    const std::string path;
    const std::string serial;
    Console& console;
};
