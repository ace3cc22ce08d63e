#pragma once

// Every line a log receives, in order, with the moment it was first seen. The log keeps only its
// last lines, so it is polled often (between message-loop slices) and each poll takes what was
// added since the last; lines are assumed not to repeat across a push-out.

#include "support/Timing.h"
#include "ui/CommandComponent.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace testsupport
{

class LogRecorder final
{
public:
    struct Line
    {
        juce::String text;
        SteadyClock::time_point seenAt;
    };

    explicit LogRecorder (const CommandComponent& logToWatch)
        : log (logToWatch)
    {}

    void poll()
    {
        const auto& current = log.getLines();
        const int size = current.size();
        const auto now = SteadyClock::now();

        // The fewest new lines that make the rest of the log a tail of what it showed last time.
        int added = size;
        for (int n = 0; n <= size; ++n)
        {
            const int kept = size - n;
            if (kept > window.size())
                continue;

            bool matches = true;
            for (int i = 0; i < kept && matches; ++i)
                matches = current[i] == window[window.size() - kept + i];

            if (matches)
            {
                added = n;
                break;
            }
        }

        for (int i = size - added; i < size; ++i)
            seen.push_back ({ current[i], now });

        window = current;
    }

    const std::vector<Line>& lines() const noexcept { return seen; }

    juce::StringArray texts() const
    {
        juce::StringArray result;
        for (const auto& line : seen)
            result.add (line.text);
        return result;
    }

    // For failure messages.
    std::string joined() const { return texts().joinIntoString (" | ").toStdString(); }

    juce::String last() const { return seen.empty() ? juce::String() : seen.back().text; }

    int count (const juce::String& text) const
    {
        return static_cast<int> (
            std::count_if (seen.begin(), seen.end(), [&] (const Line& l) { return l.text == text; }));
    }

    bool contains (const juce::String& text) const { return count (text) > 0; }

    std::optional<SteadyClock::time_point> firstSeen (const juce::String& text) const
    {
        for (const auto& line : seen)
            if (line.text == text)
                return line.seenAt;
        return std::nullopt;
    }

private:
    const CommandComponent& log;
    juce::StringArray window;
    std::vector<Line> seen;
};

} // namespace testsupport
