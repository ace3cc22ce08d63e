#include "cli/Console.h"

#include "cli/ProgressBar.h"

Console::Console (std::ostream& outStream, std::ostream& errStream, bool isTerminal)
    : out (outStream),
      err (errStream),
      terminal (isTerminal)
{}

void Console::wipeBar()
{
    if (barShown)
        out << "\r\x1b[K";
}

void Console::line (const std::string& text)
{
    if (recordsOnly)
        return;
    wipeBar();
    out << text << '\n';
    if (barShown)
        out << ProgressBar::render (shownCurrent, shownTotal, barWidth);
    out.flush();
}

void Console::error (const std::string& text)
{
    wipeBar();
    out.flush();
    err << text << '\n';
    err.flush();
    if (barShown)
    {
        out << ProgressBar::render (shownCurrent, shownTotal, barWidth);
        out.flush();
    }
}

void Console::record (const std::string& text)
{
    wipeBar();
    out << text << '\n';
    out.flush();
    barShown = false;
}

void Console::progress (std::uint32_t current, std::uint32_t total)
{
    // A pipe or file gets the status lines only; a bar there would be noise.
    if (! terminal || recordsOnly || (barShown && current == shownCurrent && total == shownTotal))
        return;
    shownCurrent = current;
    shownTotal = total;
    out << '\r' << ProgressBar::render (current, total, barWidth);
    out.flush();
    barShown = true;
}

void Console::endProgress()
{
    wipeBar();
    out.flush();
    barShown = false;
}
