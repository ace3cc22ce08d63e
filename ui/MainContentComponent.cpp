#include "ui/MainContentComponent.h"

#include "ui/CommandComponent.h"

namespace
{
constexpr int left = juce::Button::ConnectedOnLeft;
constexpr int right = juce::Button::ConnectedOnRight;
} // namespace

MainContentComponent::MainContentComponent()
{
    setSize (600, 400);

    connectButton = addButton ("Connect", 150, 50, right);
    disconnectButton = addButton ("Disconnect", 150, 50, right);
    disconnectButton->setVisible (false);
    loadFileButton = addButton ("Load file", 250, 50, left | right);
    loadFileButton->setEnabled (false);
    programButton = addButton ("Program", 350, 50, left);
    programButton->setEnabled (false);
    mainFirmwareButton = addButton ("Main firmware", 200, 100, right);
    mainFirmwareButton->setVisible (false);
    mainFirmwareButton->setEnabled (false);
    frontFirmwareButton = addButton ("Front firmware", 300, 100, left);
    frontFirmwareButton->setVisible (false);
    frontFirmwareButton->setEnabled (false);

    log = new CommandComponent();
    addAndMakeVisible (log);
    log->setSize (500, 200);
    log->setTopLeftPosition (50, 150);
}

MainContentComponent::~MainContentComponent()
{
    // Children go last-added first, so the log is deleted before the buttons.
    deleteAllChildren();
}

juce::TextButton* MainContentComponent::addButton (const juce::String& text, int x, int y, int connectedEdges)
{
    auto* button = new juce::TextButton (text);
    addAndMakeVisible (button);
    button->setTopLeftPosition (x, y);
    button->setButtonText (text);
    button->setSize (100, 25);
    button->setConnectedEdges (connectedEdges);
    button->addListener (this);
    return button;
}

void MainContentComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xFF555555));
}

void MainContentComponent::buttonClicked (juce::Button*)
{
}

void MainContentComponent::timerCallback()
{
}
