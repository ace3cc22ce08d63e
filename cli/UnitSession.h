#pragma once

#include "cli/CliImage.h"
#include "cli/Console.h"
#include "cli/ConsoleLog.h"
#include "cli/JsonLines.h"
#include "cli/Outcome.h"
#include "engine/BootLoader.h"
#include "engine/core/RunPolicy.h"

#include <memory>
#include <optional>

// One connection to one unit, driven the way the window's buttons drive it: connect (the
// forwarder then asks for the version), load the image, erase and program. How each step ends
// comes from the engine's events, and with `echoLines` every event's status lines are printed, in
// order (the window's one-line mailbox is not used). Deleting the session stops the worker and
// closes the unit.
class UnitSession final : private EngineListener
{
public:
    // `unitPath` names the unit in messages (the connection may open the first listed itself).
    UnitSession (const DeviceSelector& target, const std::string& unitPath, Console& console, bool echoLines);
    ~UnitSession() override;

    // Waits as the window's connection watchdog does (40 ticks of 50 ms), or less when the open fails.
    Outcome connect();
    // The version line; the forwarder requested it when it forwarded "Device connected".
    Outcome awaitVersion (juce::String& versionLine);
    // The image must stay as it is until the session ends (a file's text is not copied).
    Outcome program (const CliImage& image);
    // Erases and programs whatever image the engine holds, as "Program" does.
    Outcome programLoaded();

    ProgrammingEngine& getEngine() noexcept { return bootLoader->getEngine(); }
    // Every event also goes out as a JSON line (--json).
    void reportTo (JsonLines* lines) noexcept { json = lines; }

    static constexpr int connectTicks = runpolicy::connectTicks;
    static constexpr int connectTickMs = runpolicy::connectTickMs;
    // With no request outstanding, a run that has had no event for this long has stalled: the unit
    // answers, but with nothing that moves the run on (an answer code the tool does not know).
    static constexpr double stallLimitMs = runpolicy::stallLimitMs;

private:
    void engineEvent (const EngineEvent& event) override;

    // Set once the run has ended one way or the other.
    std::optional<Outcome> ended() const;
    // The stall outcome, once the run has stalled.
    std::optional<Outcome> stalled();
    Outcome withUnitState (Outcome outcome) const;
    Outcome openFailure() const;

    Console& console;
    const std::string unitPath;
    ConsoleLog log;
    std::unique_ptr<BootLoader> bootLoader;

    JsonLines* json = nullptr;
    std::optional<EngineEvent::Version> version;
    std::optional<EngineEvent> openFailed;
    bool unplugged = false;
    bool programStarted = false;
    bool erased = false;
    bool completed = false;
    std::optional<EngineEvent> unanswered; // the no-response event of this run
    bool invalidImage = false;
    std::uint32_t acknowledged = 0;
    std::uint32_t recordsInImage = 0;
    std::optional<EngineEvent> lastEvent;
    double lastProgressAt = 0;
    double lastBusyAt = 0;
};
