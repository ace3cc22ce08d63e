/*
 * Lets several consoles share one pair of streams without mixing their output. Lines, complaints
 * and records take the shared lock, wipe any bar on screen and write their text; lines and
 * complaints then draw the bar again, while a record leaves it off. The bar's last numbers are
 * kept beside the lock, so a console that draws no bar can still restore the one another console
 * drew.
 */
#include "cli/Console.h"

#include "cli/ProgressBar.h"

Console::Console (std::ostream& outStream, std::ostream& errStream, bool isTerminal)
    : streams (std::make_shared<Streams> (outStream, errStream)),
      terminal (isTerminal)
{}

Console::Console (Console& shared, std::string linePrefix)
    : streams (shared.streams),
      prefix (std::move (linePrefix)),
      terminal (false),
      recordsOnly (shared.recordsOnly)
{}

void Console::Streams::wipeBar()
{
    if (barShown)
        out << "\r\x1b[K";
}

void Console::Streams::redrawBar()
{
    // Sends no carriage return itself, so the cursor must already be at the line's start, after a
    // wipe or a newline.
    if (barShown)
        out << ProgressBar::render (shownCurrent, shownTotal, barWidth);
}

void Console::line (const std::string& text)
{
    if (recordsOnly)
        return;
    const std::lock_guard<std::mutex> held (streams->lock);
    streams->wipeBar();
    streams->out << prefix << text << '\n';
    streams->redrawBar();
    streams->out.flush();
}

void Console::error (const std::string& text)
{
    const std::lock_guard<std::mutex> held (streams->lock);
    streams->wipeBar();
    // Flushed before the complaint is written, or the wipe could reach the terminal after it.
    streams->out.flush();
    streams->err << prefix << text << '\n';
    streams->err.flush();
    if (streams->barShown)
    {
        streams->redrawBar();
        streams->out.flush();
    }
}

void Console::record (const std::string& text)
{
    const std::lock_guard<std::mutex> held (streams->lock);
    streams->wipeBar();
    streams->out << text << '\n';
    streams->out.flush();
    // With the bar marked as gone, the next progress() draws it even if its numbers have not
    // changed.
    streams->barShown = false;
}

void Console::progress (std::uint32_t current, std::uint32_t total)
{
    // A pipe or file gets the status lines only; a bar there would be noise.
    if (! terminal || recordsOnly)
        return;
    const std::lock_guard<std::mutex> held (streams->lock);
    if (streams->barShown && current == streams->shownCurrent && total == streams->shownTotal)
        return;
    streams->shownCurrent = current;
    streams->shownTotal = total;
    streams->out << '\r' << ProgressBar::render (current, total, barWidth);
    streams->out.flush();
    streams->barShown = true;
}

void Console::endProgress()
{
    const std::lock_guard<std::mutex> held (streams->lock);
    streams->wipeBar();
    streams->out.flush();
    streams->barShown = false;
}
