#pragma once

#include "cli/Console.h"
#include "cli/ExitCode.h"
#include "cli/UnitFinder.h"
#include "hid/DeviceSelector.h"

#include <string>

// Picks the unit a connection opens from what the user asked for and what is attached, waiting
// for one to appear; turns the choice into the connection's selector.
class UnitChooser final
{
public:
    UnitChooser (const std::string& path, const std::string& serial, Console& console);

    // Waits up to `waitMs` (< 0: without limit) for a matching unit; ok with `chosen` filled in,
    // or noUnit, ambiguous or interrupted.
    ExitCode choose (int waitMs, UnitListing& chosen, DeviceSelector& selector);

    // Waits until `unit` is no longer listed; false when interrupted first.
    bool waitUntilGone (const UnitListing& unit);

    static constexpr int pollIntervalMs = 100;

private:
    std::vector<UnitListing> matching() const;

    const std::string path;
    const std::wstring serial;
    Console& console;
};
