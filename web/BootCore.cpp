// The protocol core for the browser page: plain C functions around one ProgrammingEngine, stepped
// from JavaScript. The page owns the WebHID device, the timers and the clock; this file owns every
// line the log shows, the connection watchdog and the worker's receive/transmit step.
#include "resources/BuiltInImageText.h"
#include "engine/core/EngineEvent.h"
#include "engine/core/ImageCheck.h"
#include "engine/core/LinkPort.h"
#include "engine/core/MillisecondClock.h"
#include "engine/core/ProgrammingEngine.h"
#include "engine/core/RunPolicy.h"
#include "engine/core/StatusSink.h"
#include "engine/core/StatusText.h"
#include "engine/core/UsbIds.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Milliseconds set by the page before each call (performance.now()), so the retry deadlines follow
// the browser's clock and tests need no real waiting inside the module.
class InjectedClock final : public MillisecondClock
{
public:
    std::int64_t now() const override { return ms; }
    std::int64_t ms = 0;
};

class LogQueue final : public StatusSink
{
public:
    void addLine (const std::string& text) override { lines.push_back (text); }
    std::deque<std::string> lines;
};

// Reports fed by the page's inputreport events are read back one per receive step; written reports
// wait until the page takes them, which it does with one write in flight.
class QueuedPort final : public LinkPort
{
public:
    int read (std::uint8_t* buffer, std::size_t capacity) override
    {
        if (in.empty())
            return 0;
        const auto& report = in.front();
        const auto count = std::min (capacity, report.size());
        std::memcpy (buffer, report.data(), count);
        in.pop_front();
        return static_cast<int> (count);
    }

    int write (const std::uint8_t* report, std::size_t length) override
    {
        out.emplace_back (report, report + length);
        return static_cast<int> (length);
    }

    // The page learns of an unplug from navigator.hid's disconnect event and closes at once.
    bool isListed() const override { return true; }

    void clear()
    {
        in.clear();
        out.clear();
    }

    std::deque<std::vector<std::uint8_t>> in;
    std::deque<std::vector<std::uint8_t>> out;
};

enum State
{
    idle = 0,
    connecting = 1,
    connected = 2
};

struct Session
{
    InjectedClock clock;
    LogQueue log;
    QueuedPort port;
    std::unique_ptr<ProgrammingEngine> engine;
    State state = idle;
    runpolicy::ConnectWatchdog watchdog;
    bool opened = false;
    bool imageReady = false;
    std::string fileText; // the engine reads a loaded file in place
    std::vector<EngineEvent> taken;
    std::deque<EngineEvent> events;
    EngineEvent current;
    std::string lineOut;
};

Session& session()
{
    static Session s;
    return s;
}

void endEngine (Session& s)
{
    s.engine.reset();
    s.port.clear();
    s.events.clear();
    s.opened = false;
    s.imageReady = false;
    s.state = idle;
}
} // namespace

extern "C"
{
    // A new connection: its engine, and the watchdog that gives the unit runpolicy's limit to open.
    // 0 when one is already under way.
    int bc_connect_begin()
    {
        auto& s = session();
        if (s.state != idle)
            return 0;
        s.port.clear();
        s.events.clear();
        s.engine = std::make_unique<ProgrammingEngine> (s.clock);
        s.engine->setLog (&s.log);
        s.watchdog = {};
        s.opened = false;
        s.imageReady = false;
        s.state = connecting;
        return 1;
    }

    // The page has opened the device. 0 when the watchdog gave up first: the page closes it again.
    int bc_connect_opened()
    {
        auto& s = session();
        if (s.state != connecting || s.opened)
            return 0;
        s.engine->reportConnected();
        s.opened = true;
        return 1;
    }

    // Disconnect, or the unit unplugged: ends the connection with the window's line.
    int bc_close()
    {
        auto& s = session();
        if (s.state == idle)
            return 0;
        endEngine (s);
        s.log.addLine (statustext::deviceDisconnected);
        return 1;
    }

    int bc_state()
    {
        return session().state;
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

    void bc_set_clock (double milliseconds)
    {
        session().clock.ms = static_cast<std::int64_t> (milliseconds);
    }

    // The window's 50 ms tick: the latest status line to the log, the events since the last tick and
    // the version request once connected, then the connection watchdog. Returns the state after it.
    int bc_tick()
    {
        auto& s = session();
        if (s.engine != nullptr)
        {
            s.engine->forwardAndRequestVersion (&s.log, s.taken);
            s.events.insert (s.events.end(), s.taken.begin(), s.taken.end());
        }

        if (s.state == connecting)
        {
            const auto verdict = s.watchdog.tick (s.opened);
            if (verdict == runpolicy::ConnectWatchdog::Verdict::gaveUp)
            {
                endEngine (s);
                s.log.addLine (statustext::unableToConnect);
            }
            else if (verdict == runpolicy::ConnectWatchdog::Verdict::connected)
            {
                s.state = connected;
            }
        }
        return s.state;
    }

    // 0: the main image, 1: the front image.
    int bc_load_builtin (int which)
    {
        auto& s = session();
        if (s.engine == nullptr)
            return 0;
        const BuiltInImageText image = builtInImageText (which == 0 ? ImageSelector::main : ImageSelector::front);
        s.imageReady = s.engine->loadText (image.data, image.size, image.loadedLine);
        return s.imageReady ? 1 : 0;
    }

    // A file the user chose, checked before the engine sees it; its faults go to the log as the
    // command line words them. Until a sound image is loaded again, programming is refused.
    int bc_load_file (const char* name, const std::uint8_t* bytes, std::size_t size)
    {
        auto& s = session();
        if (s.engine == nullptr)
            return 0;

        const std::string fileName = name != nullptr ? name : "";
        const char* text = reinterpret_cast<const char*> (bytes);
        const ImageSummary summary = ImageCheck::check (size > 0 ? text : "", size);
        if (! summary.isSound())
        {
            s.imageReady = false;
            for (const std::string& line : ImageCheck::report (fileName, summary))
                s.log.addLine (line);
            return 0;
        }

        s.fileText.assign (text, size);
        s.imageReady = s.engine->loadText (s.fileText.data(), s.fileText.size(), statustext::fileLoaded (fileName));
        return s.imageReady ? 1 : 0;
    }

    // Program: the window's line and the erase request, whose answer starts the records.
    int bc_start_programming()
    {
        auto& s = session();
        if (s.state != connected || ! s.imageReady)
            return 0;
        s.log.addLine (statustext::programming);
        return s.engine->sendCommand (eraseFlash, runpolicy::eraseAttempts, runpolicy::eraseRetryMs) ? 1 : 0;
    }

    // One input report as WebHID gives it (no report number).
    void bc_feed_report (const std::uint8_t* bytes, std::size_t length)
    {
        auto& s = session();
        if (s.engine != nullptr)
            s.port.in.emplace_back (bytes, bytes + length);
    }

    // The worker's loop body: a receive step for each report fed (at least one), each followed by the
    // transmit step.
    void bc_step()
    {
        auto& s = session();
        if (s.engine == nullptr)
            return;
        do
        {
            s.engine->receiveTask (s.port);
            s.engine->transmitTask (s.port);
        } while (! s.port.in.empty() && s.engine != nullptr);
    }

    // Milliseconds until a step has something to do without an answer: 0 now, -1 never.
    int bc_next_deadline_ms()
    {
        auto& s = session();
        if (s.engine == nullptr)
            return -1;
        return static_cast<int> (s.engine->msUntilNextStep());
    }

    // The next report to send, without its report number: its length, or -1 when none waits.
    int bc_take_report (std::uint8_t* destination, std::size_t capacity)
    {
        auto& s = session();
        if (s.port.out.empty())
            return -1;
        const auto& report = s.port.out.front();
        const std::size_t length = report.size() > 0 ? report.size() - 1 : 0;
        const std::size_t count = std::min (capacity, length);
        if (count > 0)
            std::memcpy (destination, report.data() + 1, count);
        s.port.out.pop_front();
        return static_cast<int> (count);
    }

    // The next line for the log, or null; valid until the next call.
    const char* bc_next_log_line()
    {
        auto& s = session();
        if (s.log.lines.empty())
            return nullptr;
        s.lineOut = std::move (s.log.lines.front());
        s.log.lines.pop_front();
        return s.lineOut.c_str();
    }

    // Moves to the next event, read with the three functions below; 0 when there is none.
    int bc_next_event()
    {
        auto& s = session();
        if (s.events.empty())
            return 0;
        s.current = std::move (s.events.front());
        s.events.pop_front();
        return 1;
    }

    const char* bc_event_kind()
    {
        return eventName (session().current.kind);
    }

    // A progress event's records acknowledged and records in the image; 0 for other kinds.
    int bc_event_acknowledged()
    {
        return session().current.progress.acknowledged;
    }

    int bc_event_total()
    {
        return session().current.progress.total;
    }
}
