#include "cli/ConsoleLog.h"

ConsoleLog::ConsoleLog (Console& consoleToUse, bool echoLines)
    : console (consoleToUse),
      echo (echoLines)
{}

void ConsoleLog::addLine (const juce::String& text)
{
    if (echo)
        console.line (text.toStdString());
}
