#include "ui/CommandComponent.h"

void CommandComponent::addLine (const juce::String& text)
{
    if (lines.size() > maxLines - 1)
        lines.remove (0);

    lines.add (text);
    repaint();
}

void CommandComponent::addLine (const std::string& text)
{
    addLine (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())));
}

void CommandComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xFF000000));
    g.setFont (juce::Font (16.0f, juce::Font::plain));
    g.setColour (juce::Colour (0xFFFFFFFF));

    // Rows are 18 px apart in 20 px boxes; text rests on the box's bottom edge and is squeezed,
    // never wrapped (a minimum scale of 0 means the framework's default of 0.7).
    for (int i = 0; i < lines.size(); ++i)
        g.drawFittedText (lines[i], 10, 8 + 18 * i, getWidth() - 20, 20, juce::Justification::bottomLeft, 1, 0.0f);
}
