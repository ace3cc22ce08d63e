#pragma once

#include "cli/Outcome.h"
#include "engine/core/EngineEvent.h"

#include <cstdint>
#include <optional>
#include <string>

// What one connection's events say about how each of its steps ended, in the words the tool
// prints: the open, the version answer, a programming run. It knows nothing of ports or time: the
// session's own watchdog and stall limit arrive as events like any other.
class RunVerdict final
{
public:
    // `unitPath` names the unit in the messages.
    explicit RunVerdict (std::string unitPath);

    void note (const EngineEvent& event);
    // A programming run begins: only what its own erase request leads to counts from now on.
    void startRun();

    // The open's end once the port has been tried: done, or the watchdog gave up. A failed open is
    // `openFailed`, which the caller words with its advice.
    Outcome connected() const;
    const std::optional<EngineEvent>& openFailed() const noexcept { return openFailure; }

    // The boot loader's version line, once it has answered.
    std::optional<std::string> versionLine() const;
    const std::optional<EngineEvent::Version>& bootLoaderVersion() const noexcept { return version; }

    // Set once the step under way has ended one way or the other: the run completed, the unit was
    // unplugged, a request went unanswered, the image could not be sent, or nothing moved for the
    // stall limit.
    std::optional<Outcome> ended() const;

    // For the progress bar: the erase answered, records acknowledged of those in the image.
    bool isErased() const noexcept { return erased; }
    std::uint32_t getAcknowledged() const noexcept { return acknowledged; }
    std::uint32_t getTotal() const noexcept { return recordsInImage; }

private:
    const std::string unitPath;
    std::optional<EngineEvent::Version> version;
    std::optional<EngineEvent> openFailure;
    bool connectTimedOut = false;
    bool unplugged = false;
    bool erased = false;
    bool completed = false;
    bool invalidImage = false;
    std::optional<EngineEvent> unanswered; // the no-response event of this step
    std::optional<EngineEvent> stall;      // the stall of this step, with what the unit sent last before it
    std::optional<EngineEvent> lastEvent;
    std::uint32_t acknowledged = 0;
    std::uint32_t recordsInImage = 0;
};
