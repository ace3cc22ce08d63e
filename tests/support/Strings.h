#pragma once

// The framework's strings in tests: readable failure messages and expected lines written inline.

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <ostream>

namespace juce
{
// GoogleTest finds these beside the types they print.
inline void PrintTo (const String& text, std::ostream* os)
{
    *os << '"' << text << '"';
}
inline void PrintTo (const StringArray& lines, std::ostream* os)
{
    *os << '[' << lines.joinIntoString (" | ") << ']';
}
} // namespace juce

namespace testsupport
{

inline juce::StringArray linesOf (std::initializer_list<juce::String> lines)
{
    juce::StringArray result;
    for (const auto& line : lines)
        result.add (line);
    return result;
}

} // namespace testsupport
