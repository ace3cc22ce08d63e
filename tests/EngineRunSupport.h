#pragma once

// Helpers for tests that run a BootLoader with its real worker thread and forwarder against the
// simulated unit: pumping the message loop while waiting, recording every line the log receives,
// and the built-in images read back independently of the engine's reader.

#include "PanelTestSupport.h"
#include "engine/BuiltInImages.h"
#include "tools/simunit/SimulatedUnit.h"
#include "ui/CommandComponent.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace engine_run
{

using SteadyClock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

inline double millisecondsBetween (SteadyClock::time_point from, SteadyClock::time_point to)
{
    return std::chrono::duration<double, std::milli> (to - from).count();
}

// Runs the message loop in short slices until `done` holds or `timeoutMs` has passed; `done` is
// checked before every slice. True if it held.
inline bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    constexpr int sliceMs = 2;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds (timeoutMs);

    for (;;)
    {
        if (done())
            return true;
        if (SteadyClock::now() >= deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (sliceMs);
    }
}

inline void pumpFor (int ms)
{
    pumpUntil ([] { return false; }, ms);
}

// Reads a value from the unit's live state under its lock without copying the whole snapshot
// (the request lists grow to thousands of entries during a run).
template <typename Value>
Value readUnit (const std::function<Value (const simunit::Snapshot&)>& read)
{
    Value value {};
    simunit::unit().waitFor ([&] (const simunit::Snapshot& s)
                             {
                                 value = read (s);
                                 return true;
                             },
                             0);
    return value;
}

inline std::size_t requestCount()
{
    return readUnit<std::size_t> ([] (const simunit::Snapshot& s) { return s.requests.size(); });
}

inline std::size_t writtenCount()
{
    return readUnit<std::size_t> ([] (const simunit::Snapshot& s) { return s.writtenReports.size(); });
}

inline juce::StringArray linesOf (std::initializer_list<juce::String> lines)
{
    juce::StringArray result;
    for (const auto& line : lines)
        result.add (line);
    return result;
}

inline std::size_t requestsWithCode (const simunit::Snapshot& snapshot, std::uint8_t code)
{
    return static_cast<std::size_t> (std::count_if (snapshot.requests.begin(), snapshot.requests.end(),
                                                    [code] (const simunit::TimedBytes& r)
                                                    { return ! r.bytes.empty() && r.bytes[0] == code; }));
}

// Every line appended to a log, in order, with the moment it was first seen. The log keeps only
// its last ten lines, so it is polled often and each poll takes what was added since the last.
class LogRecorder final
{
public:
    struct Line
    {
        juce::String text;
        SteadyClock::time_point seenAt;
    };

    explicit LogRecorder (const CommandComponent& logToWatch) : log (logToWatch) {}

    void poll()
    {
        const auto& current = log.getLines();
        const int size = current.size();
        const auto now = SteadyClock::now();

        // The fewest new lines that make the rest of the window a tail of the previous one.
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
        return static_cast<int> (std::count_if (seen.begin(), seen.end(), [&] (const Line& l) { return l.text == text; }));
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

// ---- The built-in images read back without the engine's reader ----

inline int hexDigit (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Each line ':' followed by hex pairs, in file order, as bytes. A line that is not of that form
// yields an empty entry, so a comparison with what the unit received fails visibly.
inline std::vector<Bytes> imageRecords (ImageSelector which)
{
    const auto image = getBuiltInImage (which);
    const std::string text (image.data, image.size);

    std::vector<Bytes> records;
    std::size_t start = 0;
    while (start < text.size())
    {
        auto end = text.find ('\n', start);
        if (end == std::string::npos)
            end = text.size();

        std::string line = text.substr (start, end - start);
        start = end + 1;
        if (! line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;

        Bytes record;
        bool wellFormed = line[0] == ':' && line.size() % 2 == 1;
        for (std::size_t i = 1; wellFormed && i + 1 < line.size(); i += 2)
        {
            const int high = hexDigit (line[i]);
            const int low = hexDigit (line[i + 1]);
            wellFormed = high >= 0 && low >= 0;
            record.push_back (static_cast<std::uint8_t> ((high << 4) | low));
        }
        records.push_back (wellFormed ? record : Bytes {});
    }
    return records;
}

} // namespace engine_run
