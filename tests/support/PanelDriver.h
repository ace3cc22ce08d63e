#pragma once

// Drives a main panel the way a user does: clicks its buttons through the framework's click
// message and runs the message loop, so timers, the watchdog and the forwarder all run for real.

#include "support/MessageLoopWait.h"
#include "support/Strings.h"
#include "support/Timing.h"
#include "ui/CommandComponent.h"
#include "ui/MainContentComponent.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <ostream>

namespace testsupport
{

// Finds a direct child by its component name (the panel's buttons are named after their text).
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

inline CommandComponent* findLog (juce::Component& panel)
{
    for (auto* child : panel.getChildren())
        if (auto* log = dynamic_cast<CommandComponent*> (child))
            return log;
    return nullptr;
}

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
inline const std::array<const char*, 6> buttonNames { "Connect", "Disconnect",    "Load file",
                                                      "Program", "Main firmware", "Front firmware" };

using ControlRow = std::array<ButtonState, 6>;

inline void PrintTo (const ControlRow& row, std::ostream* os)
{
    for (std::size_t i = 0; i < row.size(); ++i)
        *os << (i == 0 ? "" : ", ") << buttonNames[i] << ' ' << (row[i].shown ? "shown" : "hidden") << '/'
            << (row[i].enabled ? "enabled" : "disabled");
}

// An image chosen on a connection that is up: "Program" stays clickable, also while it runs.
inline const ControlRow imageChosen { hiddenEnabled, shownEnabled,   shownEnabled,
                                      shownEnabled,  hiddenDisabled, hiddenDisabled };

// Owns a panel, clicks its buttons and notes the controls right after each click was acted on.
// It waits in the message loop's coarse slices.
class PanelDriver final
{
public:
    PanelDriver()
        : panel (std::make_unique<MainContentComponent>())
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
            ADD_FAILURE() << '"' << name
                          << "\" cannot be clicked now; controls: " << ::testing::PrintToString (controls());
            return false;
        }
        const int before = clicksSeen;
        button->triggerClick();
        return waitUntil ([&] { return clicksSeen > before; }, 2000, coarseSliceMs);
    }

    // Load file, Main firmware, Program: a run of the main image on a connection that is up.
    bool programMainImage() { return click ("Load file") && click ("Main firmware") && click ("Program"); }

    ControlRow controls() const
    {
        ControlRow row;
        for (std::size_t i = 0; i < buttonNames.size(); ++i)
            if (auto* button = findButton (*panel, buttonNames[i]))
                row[i] = ButtonState { button->isVisible(), button->isEnabled() };
        return row;
    }

    const CommandComponent& log() const { return *findLog (*panel); }
    const juce::StringArray& lines() const { return log().getLines(); }
    juce::String lastLine() const { return lines().isEmpty() ? juce::String() : lines()[lines().size() - 1]; }

    // Runs the loop until the log's newest line is `text`.
    bool waitForLastLine (const juce::String& text, int timeoutMs)
    {
        return waitUntil ([&] { return ! lines().isEmpty() && lastLine() == text; }, timeoutMs, coarseSliceMs);
    }

    // Runs the loop until the connection watchdog has stopped, one way or the other.
    bool waitForWatchdog (int timeoutMs)
    {
        return waitUntil ([&] { return ! panel->isTimerRunning(); }, timeoutMs, coarseSliceMs);
    }

    ControlRow rowAfterLastClick {};
    double lastClickAt = 0;

private:
    std::unique_ptr<MainContentComponent> panel;
    int clicksSeen = 0;
};

} // namespace testsupport
