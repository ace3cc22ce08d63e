/*
 * Lays out the tool's buttons and log and turns clicks into calls on a BootLoader that exists only
 * while a connection is being tried or is open. Connect creates it and starts a timer, whose ticks
 * either unlock Disconnect and Load file or give up and drop it. Load file reveals the two
 * firmware buttons, and a successful load through one of them unlocks Program. Which buttons are
 * enabled is thus part of the logic: some handlers rely on it instead of checking.
 */
#include "ui/MainContentComponent.h"

#include "engine/BootLoader.h"
#include "engine/core/StatusText.h"
#include "ui/CommandComponent.h"

namespace
{
constexpr int left = juce::Button::ConnectedOnLeft;
constexpr int right = juce::Button::ConnectedOnRight;
} // namespace

MainContentComponent::MainContentComponent()
{
    setSize (600, 400);

    // Connect and Disconnect share one place and take turns being visible. The buttons are 100 px
    // wide, so x steps of 100 make neighbours touch at their connected edges.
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

    log = std::make_unique<CommandComponent>();
    addAndMakeVisible (log.get());
    // Ten log rows need 8 + 18 * 9 + 20 = 190 px, which the height of 200 holds.
    log->setSize (500, 200);
    log->setTopLeftPosition (50, 150);
}

// The members' declaration order gives the destruction order.
MainContentComponent::~MainContentComponent() = default;

// The caller owns the button; the component tree and the listener list keep plain pointers.
std::unique_ptr<juce::TextButton> MainContentComponent::addButton (const juce::String& text, int x, int y,
                                                                   int connectedEdges)
{
    auto button = std::make_unique<juce::TextButton> (text);
    addAndMakeVisible (button.get());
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

void MainContentComponent::buttonClicked (juce::Button* button)
{
    if (button == connectButton.get())
    {
        connectButton->setVisible (false);
        disconnectButton->setVisible (true);
        startConnection();
    }
    else if (button == disconnectButton.get())
    {
        connectButton->setVisible (true);
        disconnectButton->setVisible (false);
        endConnection();
    }
    else if (button == loadFileButton.get())
    {
        mainFirmwareButton->setVisible (true);
        mainFirmwareButton->setEnabled (true);
        frontFirmwareButton->setVisible (true);
        frontFirmwareButton->setEnabled (true);
    }
    else if (button == programButton.get())
    {
        startProgramming();
    }
    else if (button == mainFirmwareButton.get() || button == frontFirmwareButton.get())
    {
        mainFirmwareButton->setVisible (false);
        mainFirmwareButton->setEnabled (false);
        frontFirmwareButton->setVisible (false);
        frontFirmwareButton->setEnabled (false);
        chooseImage (button == mainFirmwareButton.get() ? ImageSelector::main : ImageSelector::front);
    }
}

void MainContentComponent::startConnection()
{
    if (bootLoader != nullptr)
        return;

    bootLoader = std::make_unique<BootLoader>();
    bootLoader->setLog (log.get());
    // Disconnect stays disabled until the device is open, so endConnection(), which does not stop
    // the timer, cannot be clicked while it runs.
    disconnectButton->setEnabled (false);

    // The count must be set anew: a connection seen on tick 5 leaves 35, and the next attempt
    // would start with those.
    connectTicksLeft = watchdogTicks;
    startTimer (watchdogIntervalMs);
}

void MainContentComponent::timerCallback()
{
    --connectTicksLeft;

    // The countdown is tested first: a device that opens only after tick 39 still counts as failed.
    if (connectTicksLeft == 0)
    {
        stopTimer();
        log->addLine (statustext::unableToConnect);

        // Besides ending the attempt, this lets Connect work again, as startConnection() returns
        // early while a BootLoader exists.
        bootLoader.reset();

        loadFileButton->setEnabled (false);
        programButton->setEnabled (false);
        connectButton->setVisible (true);
        connectButton->setEnabled (true);
        disconnectButton->setVisible (false);
    }
    else if (bootLoader != nullptr && bootLoader->isConnected())
    {
        // Without this the countdown would go on and drop the open connection.
        stopTimer();
        disconnectButton->setEnabled (true);
        loadFileButton->setEnabled (true);
    }
}

void MainContentComponent::endConnection()
{
    bootLoader.reset();

    log->addLine (statustext::deviceDisconnected);
    loadFileButton->setEnabled (false);
    programButton->setEnabled (false);
}

// Needs no null check: Program is enabled only after a load through a live BootLoader and is
// disabled wherever that is reset.
void MainContentComponent::startProgramming()
{
    log->addLine (statustext::programming);
    bootLoader->startProgramming();
}

void MainContentComponent::chooseImage (ImageSelector which)
{
    // The firmware buttons can still be showing after Disconnect, so a click may arrive with no
    // connection.
    if (bootLoader == nullptr)
        return;

    if (bootLoader->loadImage (which))
        programButton->setEnabled (true);
}
