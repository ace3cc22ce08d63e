#pragma once

#include "cli/Console.h"
#include "cli/ConsoleLog.h"
#include "cli/ExitCode.h"
#include "engine/BootLoader.h"

#include <memory>

// One connection to one unit, driven the way the window's buttons drive it: connect (the
// forwarder then asks for the version), load the image, erase and program. Deleting the session
// stops the worker and closes the unit.
class UnitSession final
{
public:
    UnitSession (const DeviceSelector& target, Console& console, bool echoLines);
    ~UnitSession();

    // Waits as the window's connection watchdog does: 40 ticks of 50 ms.
    ExitCode connect();
    // The version line; the forwarder requested it when it forwarded "Device connected".
    ExitCode awaitVersion (juce::String& versionLine);
    ExitCode program (ImageSelector image);
    // Erases and programs whatever image the engine holds, as "Program" does.
    ExitCode programLoaded();

    ProgrammingEngine& getEngine() noexcept { return bootLoader->getEngine(); }

    static constexpr int connectTicks = 40;
    static constexpr int connectTickMs = 50;

private:
    // True once the run has ended one way or the other; `code` says which.
    bool finished (ExitCode& code) const;

    Console& console;
    ConsoleLog log;
    std::unique_ptr<BootLoader> bootLoader;
};
