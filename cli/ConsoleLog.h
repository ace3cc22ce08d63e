#pragma once

#include "cli/Console.h"
#include "engine/StatusSink.h"

// The engine's status lines, as the window's log would show them, printed one per line. How a
// step ended comes from the engine's events, not from these lines.
class ConsoleLog final : public StatusSink
{
public:
    ConsoleLog (Console& console, bool echo);

    void addLine (const juce::String& text) override;

private:
    Console& console;
    const bool echo;
};
