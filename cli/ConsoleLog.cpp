/*
 * Passes status lines on to the console if echoing, else drops them.
 */
#include "cli/ConsoleLog.h"

ConsoleLog::ConsoleLog (Console& consoleToUse, bool echoLines)
    : console (consoleToUse),
      echo (echoLines)
{}

void ConsoleLog::addLine (const std::string& text)
{
    if (echo)
        console.line (text);
}
