#pragma once

// Drives a main panel the way a user does: clicks its buttons through the framework's click
// message and runs the message loop, so timers, the watchdog and the forwarder all run for real.

#include "PanelTestSupport.h"
#include "ui/CommandComponent.h"
#include "ui/MainContentComponent.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <ostream>

namespace paneldriver
{

// What a user sees of one button.
struct ButtonState
{
    bool shown = false;
    bool enabled = false;

    bool operator== (const ButtonState& other) const { return shown == other.shown && enabled == other.enabled; }
};

// A hidden button keeps whatever enabled flag the last action left it with.
constexpr ButtonState hiddenDisabled { false, false };
constexpr ButtonState hiddenEnabled { false, true };
constexpr ButtonState shownDisabled { true, false };
constexpr ButtonState shownEnabled { true, true };

// The six buttons in the panel's order.
inline const std::array<const char*, 6> buttonNames { "Connect", "Disconnect", "Load file", "Program",
                                                      "Main firmware", "Front firmware" };

using ControlRow = std::array<ButtonState, 6>;

inline void PrintTo (const ControlRow& row, std::ostream* os)
{
    for (std::size_t i = 0; i < row.size(); ++i)
        *os << (i == 0 ? "" : ", ") << buttonNames[i] << ' ' << (row[i].shown ? "shown" : "hidden") << '/'
            << (row[i].enabled ? "enabled" : "disabled");
}

inline double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

// Runs the message loop in short slices until `done` holds or `timeoutMs` have passed.
inline bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    const double deadline = nowMs() + timeoutMs;
    while (! done())
    {
        if (nowMs() >= deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

inline void pumpFor (int ms)
{
    const double deadline = nowMs() + ms;
    while (nowMs() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}

inline CommandComponent* findLog (juce::Component& panel)
{
    for (auto* child : panel.getChildren())
        if (auto* log = dynamic_cast<CommandComponent*> (child))
            return log;
    return nullptr;
}

// Every line the log has shown, including those it has since pushed out. It is read between
// message-loop slices, so the lines are assumed not to repeat across a push-out.
class LogTranscript final
{
public:
    void update (const juce::StringArray& current)
    {
        // The fewest new lines that leave the rest of `current` as the tail of what was seen.
        for (int added = 0; added <= current.size(); ++added)
        {
            const int kept = current.size() - added;
            if (kept > previous.size())
                continue;
            bool matches = true;
            for (int i = 0; i < kept && matches; ++i)
                matches = current[i] == previous[previous.size() - kept + i];
            if (matches)
            {
                for (int i = kept; i < current.size(); ++i)
                    lines.add (current[i]);
                break;
            }
        }
        previous = current;
    }

    const juce::StringArray& all() const noexcept { return lines; }

private:
    juce::StringArray previous;
    juce::StringArray lines;
};

// Owns a panel, clicks its buttons and notes the controls right after each click was acted on.
class PanelDriver final
{
public:
    PanelDriver() : panel (std::make_unique<MainContentComponent>())
    {
        for (const char* name : buttonNames)
            if (auto* button = findButton (*panel, name))
                // onClick runs after every listener, so the panel has already acted on the click.
                button->onClick = [this] {
                    rowAfterLastClick = controls();
                    lastClickAt = nowMs();
                    ++clicksSeen;
                };
    }

    MainContentComponent& getPanel() { return *panel; }
    std::unique_ptr<MainContentComponent>& owner() { return panel; }

    // Clicks a button a user could click (shown and enabled) and runs the loop until the panel
    // has acted on it. False if the button could not be clicked or the click never came through.
    bool click (const char* name)
    {
        auto* button = findButton (*panel, name);
        if (button == nullptr || ! button->isVisible() || ! button->isEnabled())
        {
            ADD_FAILURE() << '"' << name << "\" cannot be clicked now; controls: " << ::testing::PrintToString (controls());
            return false;
        }
        const int before = clicksSeen;
        button->triggerClick();
        return pumpUntil ([&] { return clicksSeen > before; }, 2000);
    }

    ControlRow controls() const
    {
        ControlRow row;
        for (std::size_t i = 0; i < buttonNames.size(); ++i)
            if (auto* button = findButton (*panel, buttonNames[i]))
                row[i] = ButtonState { button->isVisible(), button->isEnabled() };
        return row;
    }

    const juce::StringArray& lines() const { return findLog (*panel)->getLines(); }

    // Runs the loop until the log's newest line is `text`.
    bool waitForLastLine (const juce::String& text, int timeoutMs)
    {
        return pumpUntil ([&] { return ! lines().isEmpty() && lines()[lines().size() - 1] == text; }, timeoutMs);
    }

    // Runs the loop until the connection watchdog has stopped, one way or the other.
    bool waitForWatchdog (int timeoutMs)
    {
        return pumpUntil ([&] { return ! panel->isTimerRunning(); }, timeoutMs);
    }

    ControlRow rowAfterLastClick {};
    double lastClickAt = 0;

private:
    std::unique_ptr<MainContentComponent> panel;
    int clicksSeen = 0;
};

} // namespace paneldriver
