#pragma once

#include "cli/CliImage.h"
#include "cli/Console.h"
#include "cli/ConsoleLog.h"
#include "cli/ExitCode.h"
#include "cli/JsonLines.h"
#include "engine/BootLoader.h"

#include <memory>
#include <optional>

// One connection to one unit, driven the way the window's buttons drive it: connect (the
// forwarder then asks for the version), load the image, erase and program. How each step ends
// comes from the engine's events. Deleting the session stops the worker and closes the unit.
class UnitSession final : private EngineListener
{
public:
    UnitSession (const DeviceSelector& target, Console& console, bool echoLines);
    ~UnitSession();

    // Waits as the window's connection watchdog does: 40 ticks of 50 ms.
    ExitCode connect();
    // The version line; the forwarder requested it when it forwarded "Device connected".
    ExitCode awaitVersion (juce::String& versionLine);
    // The image must stay as it is until the session ends (a file's text is not copied).
    ExitCode program (const CliImage& image);
    // Erases and programs whatever image the engine holds, as "Program" does.
    ExitCode programLoaded();

    ProgrammingEngine& getEngine() noexcept { return bootLoader->getEngine(); }
    // Every event also goes out as a JSON line (--json).
    void reportTo (JsonLines* lines) noexcept { json = lines; }

    // Whether a step ended on the stall bound (its message is printed already).
    bool hasStalled() const noexcept { return stallReported; }

    static constexpr int connectTicks = 40;
    static constexpr int connectTickMs = 50;
    // With no request outstanding, a run that has had no event for this long has stalled: the unit
    // answers, but with nothing that moves the run on (an answer code the tool does not know).
    static constexpr double stallLimitMs = 10000.0;

private:
    void engineEvent (const EngineEvent& event) override;

    // True once the run has ended one way or the other; `code` says which.
    bool finished (ExitCode& code) const;
    // True, with its message printed, once the run has stalled.
    bool stalled();

    Console& console;
    ConsoleLog log;
    std::unique_ptr<BootLoader> bootLoader;

    JsonLines* json = nullptr;
    bool stallReported = false;
    std::optional<EngineEvent> version;
    bool erased = false;
    bool completed = false;
    bool noResponse = false;
    bool invalidImage = false;
    std::uint32_t acknowledged = 0;
    std::uint32_t recordsInImage = 0;
    std::optional<EngineEvent> lastEvent;
    double lastProgressAt = 0;
    double lastBusyAt = 0;
};
