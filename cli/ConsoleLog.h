#pragma once

#include "cli/Console.h"
#include "engine/StatusSink.h"

// The engine's status lines, as the window's log would show them, printed one per line and kept
// so the tool can tell how a step ended.
class ConsoleLog final : public StatusSink
{
public:
    ConsoleLog (Console& console, bool echo);

    void addLine (const juce::String& text) override;

    bool contains (const juce::String& text) const { return lines.contains (text); }
    // The first line starting with `prefix`, or an empty string.
    juce::String firstStartingWith (const juce::String& prefix) const;

private:
    Console& console;
    const bool echo;
    juce::StringArray lines;
};
