#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "engine/BuiltInImages.h"

#include <cstdint>

class BootLoader;
class CommandComponent;

// The whole content of the main window: six buttons over the message log, their actions, and the
// watchdog that gives a connection attempt 40 ticks of 50 ms to open the device.
class MainContentComponent final : public juce::Component,
                                   public juce::Button::Listener,
                                   public juce::Timer
{
public:
    MainContentComponent();
    ~MainContentComponent() override;

    void paint (juce::Graphics& g) override;
    void buttonClicked (juce::Button* button) override;
    void timerCallback() override;

    static constexpr int watchdogIntervalMs = 50;
    static constexpr int watchdogTicks = 40;

private:
    void startConnection();
    void endConnection();
    void startProgramming();
    void chooseImage (ImageSelector which);

    juce::TextButton* addButton (const juce::String& text, int x, int y, int connectedEdges);

    // Children of the panel: owned through its child list and deleted by the destructor.
    juce::TextButton* connectButton = nullptr;
    juce::TextButton* disconnectButton = nullptr;
    juce::TextButton* loadFileButton = nullptr;
    juce::TextButton* programButton = nullptr;
    juce::TextButton* mainFirmwareButton = nullptr;
    juce::TextButton* frontFirmwareButton = nullptr;
    CommandComponent* log = nullptr;

    // The current connection, owned; null whenever there is none.
    BootLoader* bootLoader = nullptr;
    std::int32_t connectTicksLeft = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainContentComponent)
};
