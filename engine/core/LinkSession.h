#pragma once

#include "engine/core/EngineEvent.h"
#include "engine/core/FrameCodec.h"
#include "engine/core/HexRecordReader.h"
#include "engine/core/RunPolicy.h"
#include "engine/core/UnitState.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

class StatusSink;

// The one-byte request codes; every answer starts with the code of what it answers.
enum BootCommand : std::uint8_t
{
    readVersion = 1,
    eraseFlash = 2,
    programFlash = 3
};

// The code of an answer this tool never asks for: the unit's checksum over its flash.
constexpr std::uint8_t crcAnswer = 4;

enum TransmitState : std::uint8_t
{
    firstTry = 0,
    retry = 1
};

// One connection's whole conversation with the boot loader: the connection watchdog, the version
// request, erase and program with their retries, completion, the stall limit and what the unit now
// holds. It does no I/O and has no thread, lock or clock: the caller passes the time into every step
// and tells it what the port did; it answers with the report to write, when it next wants to be
// stepped, and events. Its link state (the decoder with its escape flag, the request being built)
// is its own, so nothing of one connection reaches the next, and any number of sessions can run at
// once, each driven by its own thread or event loop.
class LinkSession final
{
public:
    struct Options
    {
        // Ask for the version as soon as the port opens. The window's forwarder asks itself, once it has
        // shown "Device connected".
        bool versionOnOpen = true;
        // With nothing outstanding, a run that has had no event this long ends stalled; 0 never (the
        // window leaves that to its user).
        std::int64_t stallLimitMs = static_cast<std::int64_t> (runpolicy::stallLimitMs);
    };

    using Report = std::array<std::uint8_t, bootlink::reportCapacity>;

    // No wake-up is wanted until a report, a port change or a call arms something.
    static constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();

    LinkSession();
    explicit LinkSession (const Options& options);
    LinkSession (const LinkSession&) = delete;
    LinkSession& operator= (const LinkSession&) = delete;

    // Where every status line goes as it is posted (a mailbox, a console); null for none.
    void setStatusSink (StatusSink* sink) noexcept { statusSink = sink; }
    // Where the image reader writes the line that announces a loaded image.
    void setLog (StatusSink* log) noexcept { reader.setLog (log); }

    // The connection watchdog starts: the port must open within runpolicy's ticks, counted from now.
    // A front end with a watchdog of its own (the window) never calls it.
    void beginConnect (std::int64_t now);
    // The port opened: the connected event and its line, and, with versionOnOpen, the version request.
    void portOpened (std::int64_t now);
    // The port could not be opened: the event carries the HID library's reason.
    void portOpenFailed (std::int64_t now, const std::string& reason);
    // Reads fail and the unit is no longer listed; reported once.
    void portUnplugged (std::int64_t now);

    // An Intel HEX text (a built-in image's or a file's), announced with `loadedLine`; the text must
    // outlive its use.
    bool loadText (const void* text, std::size_t size, const std::string& loadedLine);
    // Arms a request; the next transmit step writes it.
    bool sendCommand (std::uint8_t code, std::uint16_t attempts, std::uint16_t delayMs);
    // The erase request of a new run; its answer starts the image from its first record.
    bool startProgramming (std::int64_t now);

    // The receive step: what one read gave (a report, 0 for nothing, below 0 for a failed read).
    void receive (std::int64_t now, const std::uint8_t* bytes, int count);
    // The transmit step: the length of the report to write now (into `report`), 0 when none is due.
    // After writing it, call written (the first try's retry spacing runs from the write's end).
    std::size_t transmit (std::int64_t now, Report& report);
    void written (std::int64_t now);
    // The watchdog's ticks and the stall limit, once their time has come (see wakeAt).
    void advance (std::int64_t now);
    // When the session next wants a receive step, a transmit step and advance without a report
    // arriving: a time in the past for at once, `never` for not until something else happens.
    std::int64_t wakeAt() const;

    // Every event since the last take, in order; false when there is none.
    bool takeEvents (std::vector<EngineEvent>& taken);

    enum class Phase
    {
        idle,       // the port is not open yet
        connecting, // the watchdog runs; `opened` says whether the port opened
        connected,  // the port is open and the watchdog (if any) was satisfied
        ended       // the watchdog gave up, the open failed, or the unit was unplugged
    };

    Phase phase() const noexcept { return currentPhase; }
    bool isOpen() const noexcept { return opened; }
    // Nothing armed, nothing awaited and nothing to report.
    bool isIdle() const noexcept;
    // What the run started last has left in the unit, from everything the session has seen.
    UnitProgress unitProgress() const noexcept;
    // How many reports this connection has written again because no answer came in time.
    std::uint32_t repeatedRequests() const noexcept { return repeated; }

    // What the transmitter is doing, for tests; front ends ask the calls above.
    struct TransmitFields
    {
        Report txReport {};
        std::uint16_t txLen = 0;
        std::uint8_t lastCommand = 0;
        std::uint16_t attemptsInit = 0;
        std::uint16_t attemptsLeft = 0;
        std::uint16_t retryDelayMs = 0;
        TransmitState txState = firstTry;
        std::int64_t nextAttemptAt = 0;
        bool noResponse = false;
        bool resetImageOnNextProgram = true;
        bool endOfFileSent = false; // this run has armed a request holding the end-of-file record
        std::int32_t progressTenths = 0;
    };

    const TransmitFields& getTransmitFields() const noexcept { return tx; }
    std::uint32_t getCurrentLine() const { return reader.getCurrentLine(); }
    std::uint32_t getTotalLines() const { return reader.getTotalLines(); }

private:
    void handleResponse();
    // Records the event and posts its status line, if it has one.
    void report (const EngineEvent& event, const std::string& line);
    // Posts a further line that belongs to the event reported last.
    void alsoPost (const std::string& line);
    void postStatus (const std::string& line);
    bool armProgramRequest (std::size_t& payloadLength);
    // Busy time counts as activity for the stall limit.
    void noteBusy (std::int64_t now) noexcept;
    bool awaitingOutcome() const noexcept;
    std::int64_t stallAt() const noexcept;

    const Options options;
    StatusSink* statusSink = nullptr;
    HexRecordReader reader;
    bootlink::FrameDecoder decoder;
    // Where requests are assembled.
    std::array<std::uint8_t, 1000> requestBuffer {};
    TransmitFields tx;
    bool deadlineAfterWrite = false;
    std::vector<EngineEvent> events;

    Phase currentPhase = Phase::idle;
    bool opened = false;
    runpolicy::ConnectWatchdog watchdog;
    std::int64_t nextTickAt = 0;

    // The run in progress: the version awaited after opening, or a programming run.
    bool awaitingVersion = false;
    bool running = false;
    bool programStarted = false;
    bool eraseAnswered = false;
    bool completed = false;
    std::uint32_t acknowledged = 0;
    std::int64_t lastActivityAt = 0;
    bool stallReported = false;
    bool unplugReported = false;
    std::uint32_t repeated = 0;
};
