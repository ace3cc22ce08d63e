#pragma once

#include "engine/core/StatusSink.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The message log: the last ten status lines, oldest at the top. It is the only place the tool
// talks to the user, so it keeps nothing else.
class CommandComponent final : public juce::Component,
                               public StatusSink
{
public:
    static constexpr int maxLines = 10;

    CommandComponent() = default;

    // Message thread only.
    void addLine (const juce::String& text);
    // The engine's lines, which are UTF-8.
    void addLine (const std::string& text) override;
    void addLine (const char* text) { addLine (juce::String::fromUTF8 (text)); }

    void paint (juce::Graphics& g) override;

    const juce::StringArray& getLines() const noexcept { return lines; }

private:
    juce::StringArray lines;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CommandComponent)
};
