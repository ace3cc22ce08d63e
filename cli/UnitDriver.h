#pragma once

#include "cli/CliImage.h"
#include "cli/Console.h"
#include "cli/ConsoleLog.h"
#include "cli/JsonLines.h"
#include "cli/Outcome.h"
#include "cli/RunVerdict.h"
#include "engine/core/LinkSession.h"
#include "hid/DeviceSelector.h"
#include "hid/HidPort.h"

#include <cstdint>
#include <functional>
#include <string>

// One unit's connection, driven on the calling thread: it owns the port and the core's session and
// steps them (read, the session's clock, write), then waits on the port until an answer comes or the
// session's next deadline, never longer than a slice, so Ctrl-C is seen promptly. How each step
// ends comes from the session's events, whose status lines are printed in order with `echoLines`
// and which go out as JSON lines with --json. Deleting the driver closes the unit.
class UnitDriver final
{
public:
    // `unitPath` names the unit in messages (without a path or serial the first one listed opens).
    UnitDriver (const DeviceSelector& target, const std::string& unitPath, Console& console, JsonLines* json,
                bool echoLines);
    ~UnitDriver();

    UnitDriver (const UnitDriver&) = delete;
    UnitDriver& operator= (const UnitDriver&) = delete;

    // Opens the unit, within the connection watchdog's 40 ticks of 50 ms; the session then asks for
    // the version.
    Outcome connect();
    // The version line.
    Outcome awaitVersion (std::string& versionLine);
    // Connects, waits for the version answer (its request must not be overwritten, as in the window)
    // and programs `image`; the outcome carries what the unit holds afterwards.
    Outcome connectAndProgram (const CliImage& image);
    // The image must stay as it is until the driver ends (a file's text is not copied).
    Outcome program (const CliImage& image);
    // Erases and programs whatever image the session holds, as "Program" does.
    Outcome programLoaded();

    LinkSession& getSession() noexcept { return session; }

    // The longest wait on the port in one go, so Ctrl-C ends a run within it (a write the unit does
    // not take can still hold the thread for up to 6 s).
    static constexpr int longestWaitMs = 50;
    // A read also fails for a moment's fault; only a unit gone from the list is unplugged. Listing is a
    // device search, so it is done at most this often while reads fail.
    static constexpr std::int64_t unplugCheckMs = 200;
    // After a failed read: a port that fails at once must not make the loop spin.
    static constexpr int failedReadRestMs = 5;

private:
    // Steps until `done` holds (true) or Ctrl-C (false); `eachStep` runs after every step.
    bool runUntil (const std::function<bool()>& done, const std::function<void()>& eachStep = nullptr);
    void step();
    void rest();
    void watchForUnplug (std::int64_t now);
    void deliverEvents();
    Outcome openFailure() const;
    Outcome withUnitState (Outcome outcome) const;
    static std::int64_t nowMs();

    Console& console;
    const std::string unitPath;
    ConsoleLog log;
    JsonLines* const json;
    HidPort port;
    LinkSession session;
    RunVerdict verdict;
    std::vector<EngineEvent> taken;
    bool lastReadFailed = false;
    std::int64_t nextUnplugCheckAt = 0;
};
