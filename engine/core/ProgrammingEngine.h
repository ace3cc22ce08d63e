#pragma once

#include "engine/core/EngineEvent.h"
#include "engine/core/FrameCodec.h"
#include "engine/core/HexRecordReader.h"
#include "engine/core/LinkPort.h"
#include "engine/core/MillisecondClock.h"
#include "engine/core/StatusMailbox.h"

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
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

// The protocol side of one connection: request transmission with retries, the receive path and the
// programming sequence it drives, the image reader, the status mailbox and the engine lock.
// The worker calls receiveTask and transmitTask once per loop iteration; the message thread calls
// sendCommand, loadImage and takeStatus. It owns no thread, so tests can step it by hand.
class ProgrammingEngine final
{
public:
    explicit ProgrammingEngine (const MillisecondClock& clock);
    ProgrammingEngine (const ProgrammingEngine&) = delete;
    ProgrammingEngine& operator= (const ProgrammingEngine&) = delete;

    void setLog (StatusSink* log) noexcept { reader.setLog (log); }

    // Message thread. An Intel HEX text (a built-in image's or a file's), announced with
    // `loadedLine`; the text must outlive its use.
    bool loadText (const void* text, std::size_t size, const std::string& loadedLine);

    // Either thread. Arms a request; it is written by the next transmit step.
    bool sendCommand (std::uint8_t code, std::uint16_t attempts, std::uint16_t delayMs);

    // Called, under the engine lock, each time a request is armed: the worker rests while nothing is
    // to be sent or awaited, and this wakes it. Set before the worker starts.
    void setArmedCallback (std::function<void()> callback) { onArmed = std::move (callback); }
    // Nothing armed, nothing awaited and nothing to report: the worker may rest, and a front end
    // that bounds a quiet run may count the time.
    bool isIdle() const;
    // Milliseconds until a transmit step has something to do without an answer: 0 now, -1 never
    // (until a request is armed). For a front end that steps the engine itself.
    std::int64_t msUntilNextStep() const;
    // The code of the request armed last (0 before any).
    std::uint8_t lastRequest() const;

    void postStatus (const std::string& text) { mailbox.postStatus (text); }
    bool takeStatus (std::string& text) { return mailbox.takeStatus (text); }

    // Message thread, once per forwarder tick: the latest status line to `log` (if any), every event
    // since the last tick into `taken`, and, for each connected event, the version request. The
    // lock is held throughout, so lines posted together by one answer are never split across ticks.
    // False when no event came.
    bool forwardAndRequestVersion (StatusSink* log, std::vector<EngineEvent>& taken);

    // Worker thread, once the device is open: the connected event and its status line.
    void reportConnected();
    // Worker thread, when the device could not be opened: the event with the library's reason.
    void reportOpenFailed (const std::string& reason);

    // Message thread: every event since the last take, in order (none is dropped, unlike status
    // lines); false when there is none.
    bool takeEvents (std::vector<EngineEvent>& taken);

    // Worker thread, once per loop iteration, in this order. A failed read also asks, now and then,
    // whether the unit is still listed; once it is not, the unplugged event is reported once.
    void receiveTask (LinkPort& port);
    void transmitTask (LinkPort& port);

    // The receive step after its port read: decode and act on what arrived.
    void processChunk (const std::uint8_t* bytes, int count);

    std::recursive_mutex& getLock() noexcept { return mutex; }

    static constexpr std::int64_t unplugCheckMs = 200;

    // What the transmitter is doing, for tests; the front ends ask the calls above.
    struct TransmitFields
    {
        std::array<std::uint8_t, bootlink::reportCapacity> txReport {};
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

    TransmitFields getTransmitFields() const;
    std::uint32_t getCurrentLine() const;
    std::uint32_t getTotalLines() const;

private:
    void handleResponse();
    // Records the event and posts its status line, if it has one, under the engine lock.
    void report (const EngineEvent& event, const std::string& line);
    // Posts a further line that belongs to the event reported last.
    void alsoPost (const std::string& line);
    void watchForUnplug (LinkPort& port);
    bool armProgramRequest (std::size_t& payloadLength);

    const MillisecondClock& clock;
    std::function<void()> onArmed;
    // The engine lock; recursive, since answer handling re-arms requests while it holds it.
    mutable std::recursive_mutex mutex;
    StatusMailbox mailbox { mutex };
    HexRecordReader reader;
    bootlink::FrameDecoder decoder;
    TransmitFields tx;
    std::vector<EngineEvent> events;
    // Worker thread only.
    bool unplugReported = false;
    std::int64_t nextUnplugCheckAt = 0;
};
