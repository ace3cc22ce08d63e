#include "cli/ConsoleLog.h"

ConsoleLog::ConsoleLog (Console& consoleToUse, bool echoLines) : console (consoleToUse), echo (echoLines)
{
}

void ConsoleLog::addLine (const juce::String& text)
{
    lines.add (text);
    if (echo)
        console.line (text.toStdString());
}

juce::String ConsoleLog::firstStartingWith (const juce::String& prefix) const
{
    for (const auto& line : lines)
        if (line.startsWith (prefix))
            return line;
    return {};
}
