// The protocol core for the browser page: plain C functions around one LinkSession, stepped from
// JavaScript. The page owns the WebHID device, the timers and the clocks; this file owns every line
// the log shows and every record line, and drives the session as the window's worker and forwarder
// drive theirs.
#include "resources/BuiltInImageText.h"
#include "engine/core/EndReason.h"
#include "engine/core/EngineEvent.h"
#include "engine/core/ImageCheck.h"
#include "engine/core/ImageIdentity.h"
#include "engine/core/LinkSession.h"
#include "engine/core/ResultLine.h"
#include "engine/core/RunPolicy.h"
#include "engine/core/RunRecord.h"
#include "engine/core/StatusSink.h"
#include "engine/core/StatusText.h"
#include "engine/core/UsbIds.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Kind = EngineEvent::Kind;
using Phase = LinkSession::Phase;

class LogQueue final : public StatusSink
{
public:
    void addLine (const std::string& text) override { lines.push_back (text); }
    std::deque<std::string> lines;
};

// The window's one-line mailbox: a line posted before the last one was forwarded replaces it, so only
// the latest since the last tick reaches the log.
class LatestLine final : public StatusSink
{
public:
    void addLine (const std::string& text) override
    {
        line = text;
        pending = true;
    }

    bool take (std::string& text)
    {
        if (! pending)
            return false;
        pending = false;
        text = line;
        return true;
    }

    void clear() noexcept { pending = false; }

private:
    std::string line;
    bool pending = false;
};

#ifndef BOOTLOADER_VERSION
 #error "BOOTLOADER_VERSION must hold the project's version"
#endif

// What a record names a unit by when WebHID gives no product name.
const char* const unnamedUnit = "webhid";
// Why a run ended when Program was pressed again before its end.
const char* const startedAgain = "Programming was started again before the run ended";

// How an event ends the programming run under way, if it does; the message is the line the log
// shows for it. The version request is no part of a run: its retries ending leave the run going.
std::optional<std::pair<Reason, const char*>> runEndOf (const EngineEvent& event)
{
    using Ending = std::pair<Reason, const char*>;
    switch (event.kind)
    {
        case Kind::completed: return Ending { Reason::completed, statustext::completed };
        case Kind::noResponse:
            if (event.requestCode == readVersion)
                return std::nullopt;
            return Ending { Reason::noResponse, statustext::noResponse };
        case Kind::invalidImage: return Ending { Reason::invalidImage, statustext::invalidImage };
        case Kind::rewindFailed: return Ending { Reason::invalidImage, statustext::rewindFailed };
        // The page tells of an unplug itself (bc_close), and its session has no stall limit.
        case Kind::unplugged:
        case Kind::stalled:
        case Kind::connected:
        case Kind::version:
        case Kind::erased:
        case Kind::progress:
        case Kind::crc:
        case Kind::unknownAnswer:
        case Kind::openFailed:
        case Kind::connectTimedOut: break;
    }
    return std::nullopt;
}

// The programming run started last, from Program to its end, and the line it leaves for the page's
// records: the result line the command line writes for a unit's run.
class PageRun final
{
public:
    void begin (const ImageIdentity& image, const LinkSession& link, std::int64_t now, std::int64_t utcNow)
    {
        record = {};
        record.image = image;
        record.startedUtcMs = utcNow;
        startedAt = now;
        // The session counts for its whole connection, which can hold several runs.
        repeatedBefore = link.repeatedRequests();
        underWay = true;
    }

    bool isUnderWay() const noexcept { return underWay; }

    // The version is the one the unit gave on this connection, whenever it answered.
    void end (Reason why, const std::string& message, const LinkSession& link, const UnitName& unit,
              const std::optional<EngineEvent::Version>& version, std::int64_t now, std::int64_t utcNow)
    {
        underWay = false;
        record.bootLoaderVersion = version;
        record.endedUtcMs = utcNow;
        record.durationMs = static_cast<double> (now - startedAt);
        record.repeatedRequests = link.repeatedRequests() - repeatedBefore;
        const RunEnd runEnd { exitCodeOf (why), why, message, link.unitProgress(), record };
        lines.push_back (resultLine (now, &unit, runEnd, { BOOTLOADER_VERSION, "" }).toString());
    }

    // The line of a run ended and not yet taken, oldest first.
    bool takeLine (std::string& line)
    {
        if (lines.empty())
            return false;
        line = std::move (lines.front());
        lines.pop_front();
        return true;
    }

private:
    std::deque<std::string> lines;
    RunRecord record;
    std::int64_t startedAt = 0;
    std::uint32_t repeatedBefore = 0;
    bool underWay = false;
};

enum State
{
    idle = 0,
    connecting = 1,
    connected = 2
};

// The report the session wrote last, on its way through the page: like the window's worker in its
// write, the session is not stepped again until the page says the write has ended.
enum class Write
{
    none,
    queued,  // waiting for the page to take it
    inFlight // taken; WebHID's sendReport has not settled yet
};

struct Page
{
    std::int64_t now = 0;
    std::int64_t utcNow = 0; // the wall clock, for the records
    LogQueue log;
    LatestLine status;
    std::optional<LinkSession> link;
    std::deque<std::vector<std::uint8_t>> in;
    LinkSession::Report out {};
    std::size_t outLength = 0;
    Write write = Write::none;
    bool imageReady = false;
    std::string fileText; // the session reads a loaded file in place
    ImageIdentity image;  // the image loaded last, as its record names it
    UnitName unit;
    std::optional<EngineEvent::Version> bootLoaderVersion;
    PageRun run;
    std::vector<EngineEvent> taken;
    std::deque<EngineEvent> events;
    EngineEvent current;
    std::string lineOut;
    std::string recordOut;
};

Page& page()
{
    static Page p;
    return p;
}

State stateOf (const Page& p)
{
    if (! p.link)
        return idle;
    return p.link->phase() == Phase::connected ? connected : connecting;
}

// The events since the last take, for the page, and what they do: the version request once "Device
// connected" is shown, the version kept for the records, the run under way ended. True when the
// watchdog gave up.
bool takeEvents (Page& p)
{
    p.link->takeEvents (p.taken);
    bool gaveUp = false;
    for (const EngineEvent& event : p.taken)
    {
        if (event.kind == Kind::connected && p.link->phase() != Phase::ended)
            p.link->sendCommand (readVersion, runpolicy::versionAttempts, runpolicy::versionRetryMs);
        if (event.kind == Kind::version && ! p.bootLoaderVersion)
            p.bootLoaderVersion = event.version;
        gaveUp = gaveUp || event.kind == Kind::connectTimedOut;
        if (p.run.isUnderWay())
        {
            if (const auto ending = runEndOf (event))
                p.run.end (ending->first, ending->second, *p.link, p.unit, p.bootLoaderVersion, p.now, p.utcNow);
        }
    }
    p.events.insert (p.events.end(), p.taken.begin(), p.taken.end());
    return gaveUp;
}

// The run under way, if any, ends for a reason the session cannot see.
void endRun (Page& p, Reason why, const std::string& message)
{
    takeEvents (p);
    if (p.run.isUnderWay())
        p.run.end (why, message, *p.link, p.unit, p.bootLoaderVersion, p.now, p.utcNow);
}

void endSession (Page& p)
{
    p.link.reset();
    p.in.clear();
    p.write = Write::none;
    p.events.clear();
    p.status.clear();
    p.imageReady = false;
}
} // namespace

extern "C"
{
    // A new connection and its watchdog, which gives the unit runpolicy's limit to open. 0 when one
    // is already under way.
    int bc_connect_begin()
    {
        auto& p = page();
        if (p.link)
            return 0;
        // As the window: the version is asked for once "Device connected" is shown, and a quiet run is
        // left to the user, who can click Disconnect.
        p.link.emplace (LinkSession::Options { false, 0 });
        p.link->setStatusSink (&p.status);
        p.link->setLog (&p.log);
        p.link->beginConnect (p.now);
        p.bootLoaderVersion.reset();
        return 1;
    }

    // The page has opened the device, whose product name (empty or null for none) names the unit in
    // the records. 0 when the watchdog gave up first: the page closes it again.
    int bc_connect_opened (const char* productName)
    {
        auto& p = page();
        if (! p.link || p.link->phase() != Phase::connecting || p.link->isOpen())
            return 0;
        p.unit = { productName != nullptr && *productName != 0 ? productName : unnamedUnit, "" };
        p.link->portOpened (p.now);
        return p.link->isOpen() ? 1 : 0;
    }

    // Disconnect (0), or the unit unplugged (1): ends the connection with the window's line, and the
    // run under way with its record.
    int bc_close (int unplugged)
    {
        auto& p = page();
        if (! p.link)
            return 0;
        endRun (p, unplugged != 0 ? Reason::unplugged : Reason::interrupted, statustext::deviceDisconnected);
        endSession (p);
        p.log.addLine (statustext::deviceDisconnected);
        return 1;
    }

    int bc_state()
    {
        return stateOf (page());
    }

    // The boot loader's USB IDs, which the page asks WebHID for.
    int bc_vendor_id()
    {
        return usbids::vendorId;
    }

    int bc_product_id()
    {
        return usbids::productId;
    }

    int bc_tick_ms()
    {
        return runpolicy::connectTickMs;
    }

    int bc_connect_limit_ms()
    {
        return runpolicy::connectTicks * runpolicy::connectTickMs;
    }

    // The most data bytes (report number left out) any request can take: code, two records of the
    // longest length the image check allows and the CRC, every byte escaped, between SOH and EOT.
    int bc_longest_report()
    {
        return static_cast<int> (2 + 2 * (1 + 2 * (5 + ImageCheck::maxDataBytes) + 2));
    }

    // Milliseconds set by the page before each call (performance.now()), so the retry deadlines follow
    // the browser's clock and tests need no real waiting inside the module; and the wall clock's
    // milliseconds since 1970 (Date.now()), which only the records read.
    void bc_set_clock (double milliseconds, double utcMilliseconds)
    {
        page().now = static_cast<std::int64_t> (milliseconds);
        page().utcNow = static_cast<std::int64_t> (utcMilliseconds);
    }

    // The window's 50 ms tick: the watchdog's ticks that are due, the latest status line to the log, the
    // events since the last tick and, once "Device connected" is shown, the version request. Returns the
    // state after it: connected only once the watchdog has seen the port open.
    int bc_tick()
    {
        auto& p = page();
        if (! p.link)
            return idle;
        p.link->advance (p.now);

        std::string line;
        if (p.status.take (line))
            p.log.addLine (line);

        if (takeEvents (p))
        {
            endSession (p);
            p.log.addLine (statustext::unableToConnect);
            return idle;
        }
        return stateOf (p);
    }

    // 0: the main image, 1: the front image.
    int bc_load_builtin (int which)
    {
        auto& p = page();
        if (! p.link)
            return 0;
        const bool main = which == 0;
        const BuiltInImageText image = builtInImageText (main ? ImageSelector::main : ImageSelector::front);
        p.imageReady = p.link->loadText (image.data, image.size, image.loadedLine);
        // Named as the command line names the built-in images.
        p.image = ImageIdentity::of (main ? "main" : "front", image.data, image.size,
                                     ImageCheck::check (image.data, image.size).dataRecords);
        return p.imageReady ? 1 : 0;
    }

    // A file the user chose, checked before the session sees it; its faults go to the log as the
    // command line words them. Until a sound image is loaded again, programming is refused.
    int bc_load_file (const char* name, const std::uint8_t* bytes, std::size_t size)
    {
        auto& p = page();
        if (! p.link)
            return 0;

        const std::string fileName = name != nullptr ? name : "";
        const char* text = reinterpret_cast<const char*> (bytes);
        const ImageSummary summary = ImageCheck::check (size > 0 ? text : "", size);
        if (! summary.isSound())
        {
            p.imageReady = false;
            for (const std::string& faultLine : ImageCheck::report (fileName, summary))
                p.log.addLine (faultLine);
            return 0;
        }

        p.fileText.assign (text, size);
        p.imageReady = p.link->loadText (p.fileText.data(), p.fileText.size(), statustext::fileLoaded (fileName));
        p.image = ImageIdentity::of (fileName, p.fileText.data(), p.fileText.size(), summary.dataRecords);
        return p.imageReady ? 1 : 0;
    }

    // Program: the window's line and the erase request, whose answer starts the records. A run is
    // under way from here until an event ends it (an erase that cannot be sent ends it at once), the
    // connection closes, or Program is pressed again.
    int bc_start_programming()
    {
        auto& p = page();
        if (stateOf (p) != connected || ! p.imageReady)
            return 0;
        endRun (p, Reason::interrupted, startedAgain);
        p.log.addLine (statustext::programming);
        p.run.begin (p.image, *p.link, p.now, p.utcNow);
        return p.link->startProgramming (p.now) ? 1 : 0;
    }

    // One input report as WebHID gives it (no report number).
    void bc_feed_report (const std::uint8_t* bytes, std::size_t length)
    {
        auto& p = page();
        if (p.link)
            p.in.emplace_back (bytes, bytes + length);
    }

    // The worker's loop body: a receive step for each report fed (at least one), each followed by the
    // transmit step, until one gives a report to write. Nothing while a write is under way.
    void bc_step()
    {
        auto& p = page();
        if (! p.link || p.write != Write::none)
            return;
        do
        {
            if (p.in.empty())
            {
                p.link->receive (p.now, nullptr, 0);
            }
            else
            {
                const std::vector<std::uint8_t>& report = p.in.front();
                p.link->receive (p.now, report.data(), static_cast<int> (report.size()));
                p.in.pop_front();
            }
            p.link->advance (p.now);
            p.outLength = p.link->transmit (p.now, p.out);
            if (p.outLength > 0)
                p.write = Write::queued;
        } while (p.write == Write::none && ! p.in.empty());
    }

    // The page's sendReport for the report it took last has settled (sent or refused). The first try's
    // retry spacing runs from here, as it runs from the end of the window's write.
    void bc_report_written()
    {
        auto& p = page();
        if (! p.link || p.write != Write::inFlight)
            return;
        p.write = Write::none;
        p.link->written (p.now);
    }

    // Milliseconds until a step has something to do without an answer: 0 now, -1 never (or not before
    // the write under way has ended).
    int bc_next_deadline_ms()
    {
        auto& p = page();
        if (! p.link || p.write != Write::none)
            return -1;
        const std::int64_t at = p.link->wakeAt();
        if (at == LinkSession::never)
            return -1;
        return static_cast<int> (std::max<std::int64_t> (at - p.now, 0));
    }

    // The next report to send, without its report number: its length, or -1 when none waits.
    int bc_take_report (std::uint8_t* destination, std::size_t capacity)
    {
        auto& p = page();
        if (p.write != Write::queued)
            return -1;
        const std::size_t length = p.outLength > 0 ? p.outLength - 1 : 0;
        const std::size_t count = std::min (capacity, length);
        if (count > 0)
            std::memcpy (destination, p.out.data() + 1, count);
        p.write = Write::inFlight;
        return static_cast<int> (count);
    }

    // The next line for the log, or null; valid until the next call.
    const char* bc_next_log_line()
    {
        auto& p = page();
        if (p.log.lines.empty())
            return nullptr;
        p.lineOut = std::move (p.log.lines.front());
        p.log.lines.pop_front();
        return p.lineOut.c_str();
    }

    // Moves to the next event, read with the three functions below; 0 when there is none.
    int bc_next_event()
    {
        auto& p = page();
        if (p.events.empty())
            return 0;
        p.current = std::move (p.events.front());
        p.events.pop_front();
        return 1;
    }

    const char* bc_event_kind()
    {
        return eventName (page().current.kind);
    }

    // A progress event's records acknowledged and records in the image; 0 for other kinds.
    int bc_event_acknowledged()
    {
        return page().current.progress.acknowledged;
    }

    int bc_event_total()
    {
        return page().current.progress.total;
    }

    // The record line of the run that ended last, once, or null until another run ends; valid until
    // the next call. One JSON object, as the command line's result line for a unit's run.
    const char* bc_next_record()
    {
        auto& p = page();
        return p.run.takeLine (p.recordOut) ? p.recordOut.c_str() : nullptr;
    }
}
