#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <ostream>

namespace juce
{
// Readable failure messages for text comparisons.
inline void PrintTo (const String& text, std::ostream* os) { *os << '"' << text << '"'; }
inline void PrintTo (const StringArray& lines, std::ostream* os) { *os << '[' << lines.joinIntoString (" | ") << ']'; }
} // namespace juce

// Finds a direct child of the panel by its component name (buttons are named after their text).
inline juce::Component* findChildNamed (juce::Component& parent, const juce::String& name)
{
    for (auto* child : parent.getChildren())
        if (child->getName() == name)
            return child;

    return nullptr;
}

inline juce::TextButton* findButton (juce::Component& parent, const juce::String& text)
{
    return dynamic_cast<juce::TextButton*> (findChildNamed (parent, text));
}
