#pragma once

#include <juce_core/juce_core.h>

// Where the engine's status lines go: the window's message log, or a console. Called on the
// message thread only.
class StatusSink
{
public:
    virtual ~StatusSink() = default;
    virtual void addLine (const juce::String& text) = 0;
};
