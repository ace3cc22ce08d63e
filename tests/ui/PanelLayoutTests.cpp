/*
 * Builds a MainContentComponent on its own and compares its starting state with fixed
 * expectations, then watches it being torn down. A table gives each button's text, position,
 * joined edges and state, and findLog picks out the log by its type. Child order matters
 * throughout: the table is matched by child index, and the deletion test expects the same order
 * backwards after the log.
 */
#include "support/Strings.h"
#include "ui/CommandComponent.h"
#include "ui/MainContentComponent.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
struct ButtonLayout
{
    const char* text;
    int x, y;
    int connectedEdges; // left = 1, right = 2
    bool visible, enabled;
};

// Row i is compared with child i, so the rows must stay in child order. Connect and Disconnect
// share one rectangle, with just one of them visible. Load file has edges 1 + 2 = 3 because it
// touches a neighbour on both sides: x 250 to 350, between buttons ending at 250 and starting at
// 350.
const ButtonLayout expectedButtons[] = {
    { "Connect", 150, 50, 2, true, true },          { "Disconnect", 150, 50, 2, false, true },
    { "Load file", 250, 50, 3, true, false },       { "Program", 350, 50, 1, true, false },
    { "Main firmware", 200, 100, 2, false, false }, { "Front firmware", 300, 100, 1, false, false },
};

CommandComponent* findLog (juce::Component& panel)
{
    for (auto* child : panel.getChildren())
        if (auto* log = dynamic_cast<CommandComponent*> (child))
            return log;

    return nullptr;
}
} // namespace

TEST (PanelLayout, ControlsAfterConstruction)
{
    MainContentComponent panel;
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 600, 400));
    ASSERT_EQ (panel.getNumChildComponents(), 7);

    for (int i = 0; i < 6; ++i)
    {
        const auto& expected = expectedButtons[i];
        SCOPED_TRACE (expected.text);

        auto* button = dynamic_cast<juce::TextButton*> (panel.getChildComponent (i));
        ASSERT_NE (button, nullptr);
        EXPECT_EQ (button->getName(), expected.text);
        EXPECT_EQ (button->getButtonText(), expected.text);
        EXPECT_EQ (button->getBounds(), juce::Rectangle<int> (expected.x, expected.y, 100, 25));
        EXPECT_EQ (button->getConnectedEdgeFlags(), expected.connectedEdges);
        EXPECT_EQ (button->isVisible(), expected.visible);
        EXPECT_EQ (button->isEnabled(), expected.enabled);
    }

    auto* log = findLog (panel);
    ASSERT_NE (log, nullptr);
    EXPECT_EQ (panel.getChildComponent (6), log);
    EXPECT_EQ (log->getBounds(), juce::Rectangle<int> (50, 150, 500, 200));
    EXPECT_TRUE (log->isVisible());
    EXPECT_TRUE (log->getLines().isEmpty());
}

TEST (PanelLayout, ConnectIsTheOnlyClickableButtonAtStart)
{
    MainContentComponent panel;
    juce::StringArray clickable;

    for (auto* child : panel.getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child))
            if (button->isVisible() && button->isEnabled())
                clickable.add (button->getName());

    // Both conditions in the filter matter: Disconnect is enabled but hidden, while Load file and
    // Program are visible but disabled.
    EXPECT_EQ (clickable, juce::StringArray ("Connect"));
}

namespace
{
// Notes the order in which the panel's children are deleted.
struct DeletionRecorder final : juce::ComponentListener
{
    void componentBeingDeleted (juce::Component& component) override { order.add (component.getName()); }

    juce::StringArray order;
};
} // namespace

TEST (PanelLayout, DestructorDeletesTheLogFirstThenButtonsInReverse)
{
    // Declared before the panel so that it outlives it, as the children call this listener while
    // they are being deleted.
    DeletionRecorder recorder;
    auto panel = std::make_unique<MainContentComponent>();
    findLog (*panel)->setName ("log"); // by the time it is deleted it is only a Component
    for (auto* child : panel->getChildren())
        child->addComponentListener (&recorder);

    panel.reset();

    const juce::StringArray expected { "log",       "Front firmware", "Main firmware", "Program",
                                       "Load file", "Disconnect",     "Connect" };
    EXPECT_EQ (recorder.order, expected);
}
