#include "cli/UnitChooser.h"

#include "cli/MessagePump.h"

#include <juce_core/juce_core.h>

namespace
{
std::wstring wide (const std::string& utf8)
{
    return juce::String::fromUTF8 (utf8.c_str()).toWideCharPointer();
}

std::string narrow (const std::wstring& text)
{
    return juce::String (text.c_str()).toStdString();
}
} // namespace

UnitChooser::UnitChooser (const std::string& pathWanted, const std::string& serialWanted, Console& consoleToUse)
    : path (pathWanted),
      serial (wide (serialWanted)),
      console (consoleToUse)
{}

std::vector<UnitListing> UnitChooser::matching() const
{
    std::vector<UnitListing> found;
    for (const UnitListing& unit : UnitFinder::list())
        if ((path.empty() || unit.path == path) && (serial.empty() || unit.serialNumber == serial))
            found.push_back (unit);
    return found;
}

ExitCode UnitChooser::choose (int waitMs, UnitListing& chosen, DeviceSelector& selector)
{
    std::vector<UnitListing> found;
    double nextPoll = 0;
    // Polled between message-loop slices, so Ctrl-C is noticed within one slice.
    const auto anyFound = [&] {
        const double now = juce::Time::getMillisecondCounterHiRes();
        if (now < nextPoll)
            return false;
        nextPoll = now + pollIntervalMs;
        found = matching();
        return ! found.empty();
    };
    const auto result = MessagePump::runUntil (anyFound, waitMs);

    if (result == MessagePump::Result::interrupted)
        return ExitCode::interrupted;
    if (result == MessagePump::Result::timedOut)
    {
        // One last look: the deadline may have passed between two polls.
        found = matching();
        if (found.empty())
        {
            console.error (path.empty() && serial.empty()
                               ? "No unit found"
                               : "No unit found with "
                                     + (path.empty() ? "serial number " + narrow (serial) : "path " + path));
            return ExitCode::noUnit;
        }
    }

    if (found.size() > 1 && path.empty() && serial.empty() && ! console.isTerminal())
    {
        console.error ("Several units are attached; choose one with --path or --serial (see 'bootloader-cli list')");
        return ExitCode::ambiguous;
    }

    chosen = found.front();
    selector = DeviceSelector {};
    // Without a choice the connection opens the first unit listed itself, exactly as the window does.
    selector.path = path;
    selector.serialNumber = serial;
    return ExitCode::ok;
}

bool UnitChooser::waitUntilGone (const UnitListing& unit)
{
    double nextPoll = 0;
    const auto gone = [&] {
        const double now = juce::Time::getMillisecondCounterHiRes();
        if (now < nextPoll)
            return false;
        nextPoll = now + pollIntervalMs;
        for (const UnitListing& listed : UnitFinder::list())
            if (listed.path == unit.path)
                return false;
        return true;
    };
    return MessagePump::runUntil (gone, -1) == MessagePump::Result::done;
}
