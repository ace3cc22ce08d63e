#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

// Where the tool writes: lines on `out`, complaints on `err`, and on a terminal a progress bar kept
// on the last line of `out`, redrawn in place and wiped before any other line. The units of a batch
// write from threads of their own, each through a console of its own on the same streams: every
// line goes out whole under one lock, never interleaved with another.
class Console final
{
public:
    Console (std::ostream& out, std::ostream& err, bool isTerminal);
    // One unit's console in a batch: its lines and complaints go out on `shared`'s streams after
    // `prefix`, its records as they are. It is no terminal: it draws no bar.
    Console (Console& shared, std::string prefix);

    Console (const Console&) = delete;
    Console& operator= (const Console&) = delete;

    void line (const std::string& text);
    void error (const std::string& text);
    // With --json: stdout carries only records; the human lines and the bar are left out. A unit's
    // console takes the mode its shared console had when it was made.
    void setRecordsOnly (bool only) noexcept { recordsOnly = only; }
    // One machine-readable line, written whatever the mode.
    void record (const std::string& text);
    void progress (std::uint32_t current, std::uint32_t total);
    void endProgress();

    bool isTerminal() const noexcept { return terminal; }

    static constexpr int barWidth = 40;

private:
    // The streams and the bar on them, shared by a console and its units' consoles.
    struct Streams
    {
        Streams (std::ostream& outStream, std::ostream& errStream)
            : out (outStream),
              err (errStream)
        {}

        std::ostream& out;
        std::ostream& err;
        std::mutex lock;
        bool barShown = false;
        std::uint32_t shownCurrent = 0;
        std::uint32_t shownTotal = 0;

        // Both under the lock.
        void wipeBar();
        void redrawBar();
    };

    std::shared_ptr<Streams> streams;
    const std::string prefix;
    const bool terminal;
    bool recordsOnly = false;
};
