#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "resources/BuiltInImages.h"
#include "engine/core/RunPolicy.h"

#include <cstdint>
#include <memory>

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

    static constexpr int watchdogIntervalMs = runpolicy::connectTickMs;
    static constexpr int watchdogTicks = runpolicy::connectTicks;

private:
    void startConnection();
    void endConnection();
    void startProgramming();
    void chooseImage (ImageSelector which);

    std::unique_ptr<juce::TextButton> addButton (const juce::String& text, int x, int y, int connectedEdges);

    // Members are destroyed in reverse order of declaration, and the tool depends on that order:
    // the connection goes first, so nothing it forwards can reach a deleted log; then the log;
    // then the buttons, last-added first.
    std::unique_ptr<juce::TextButton> connectButton;
    std::unique_ptr<juce::TextButton> disconnectButton;
    std::unique_ptr<juce::TextButton> loadFileButton;
    std::unique_ptr<juce::TextButton> programButton;
    std::unique_ptr<juce::TextButton> mainFirmwareButton;
    std::unique_ptr<juce::TextButton> frontFirmwareButton;
    std::unique_ptr<CommandComponent> log;

    // The current connection; null whenever there is none.
    std::unique_ptr<BootLoader> bootLoader;
    std::int32_t connectTicksLeft = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainContentComponent)
};
