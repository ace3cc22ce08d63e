#pragma once

#include "engine/core/EngineEvent.h"
#include "engine/core/LinkPort.h"
#include "engine/core/LinkSession.h"
#include "engine/core/MillisecondClock.h"
#include "engine/core/StatusMailbox.h"
#include "engine/core/StatusSink.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// The window's connection on a LinkSession: the engine lock around it, the one-line status mailbox,
// the clock and the port, for a worker thread that polls the port every millisecond while the
// message thread arms requests, loads images and forwards the mailbox. The worker calls receiveTask
// and transmitTask once per loop iteration; the message thread calls sendCommand, loadText and
// takeStatus. It owns no thread, so tests can step it by hand.
class ProgrammingEngine final
{
public:
    explicit ProgrammingEngine (const MillisecondClock& clock);
    ProgrammingEngine (const ProgrammingEngine&) = delete;
    ProgrammingEngine& operator= (const ProgrammingEngine&) = delete;

    void setLog (StatusSink* log);

    // Message thread. An Intel HEX text (a built-in image's or a file's), announced with
    // `loadedLine`; the text must outlive its use.
    bool loadText (const void* text, std::size_t size, const std::string& loadedLine);

    // Either thread. Arms a request; it is written by the next transmit step.
    bool sendCommand (std::uint8_t code, std::uint16_t attempts, std::uint16_t delayMs);

    // Called, under the engine lock, each time a request is armed from outside: the worker rests while
    // nothing is to be sent or awaited, and this wakes it. Set before the worker starts.
    void setArmedCallback (std::function<void()> callback) { onArmed = std::move (callback); }
    // Nothing armed, nothing awaited and nothing to report: the worker may rest.
    bool isIdle() const;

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

    using TransmitFields = LinkSession::TransmitFields;
    TransmitFields getTransmitFields() const;
    std::uint32_t getCurrentLine() const;
    std::uint32_t getTotalLines() const;

private:
    // Every line the session posts goes to the mailbox, which keeps only the latest.
    class MailboxSink final : public StatusSink
    {
    public:
        explicit MailboxSink (StatusMailbox& target)
            : mailbox (target)
        {}
        void addLine (const std::string& text) override { mailbox.postStatus (text); }

    private:
        StatusMailbox& mailbox;
    };

    void watchForUnplug (LinkPort& port);

    const MillisecondClock& clock;
    std::function<void()> onArmed;
    // The engine lock; recursive, since the mailbox takes it again under a held lock.
    mutable std::recursive_mutex mutex;
    StatusMailbox mailbox { mutex };
    MailboxSink mailboxSink { mailbox };
    // The forwarder asks for the version once it has shown "Device connected"; the user decides how
    // long to wait for a unit.
    LinkSession session { LinkSession::Options { false, 0 } };
    // Worker thread only.
    bool unplugReported = false;
    std::int64_t nextUnplugCheckAt = 0;
};
