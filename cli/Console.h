#pragma once

#include <cstdint>
#include <ostream>
#include <string>

// Where the tool writes: lines on `out`, complaints on `err`, and on a terminal a progress bar
// kept on the last line of `out`, redrawn in place and wiped before any other line.
class Console final
{
public:
    Console (std::ostream& out, std::ostream& err, bool isTerminal);

    void line (const std::string& text);
    void error (const std::string& text);
    // With --json: stdout carries only records; the human lines and the bar are left out.
    void setRecordsOnly (bool only) noexcept { recordsOnly = only; }
    // One machine-readable line, written whatever the mode.
    void record (const std::string& text);
    void progress (std::uint32_t current, std::uint32_t total);
    void endProgress();

    bool isTerminal() const noexcept { return terminal; }

    static constexpr int barWidth = 40;

private:
    void wipeBar();

    std::ostream& out;
    std::ostream& err;
    const bool terminal;
    bool recordsOnly = false;
    bool barShown = false;
    std::uint32_t shownCurrent = 0;
    std::uint32_t shownTotal = 0;
};
