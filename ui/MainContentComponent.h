#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class CommandComponent;

// The whole content of the main window: six buttons over the message log.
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

private:
    juce::TextButton* addButton (const juce::String& text, int x, int y, int connectedEdges);

    // Children of the panel: owned through its child list and deleted by the destructor.
    juce::TextButton* connectButton = nullptr;
    juce::TextButton* disconnectButton = nullptr;
    juce::TextButton* loadFileButton = nullptr;
    juce::TextButton* programButton = nullptr;
    juce::TextButton* mainFirmwareButton = nullptr;
    juce::TextButton* frontFirmwareButton = nullptr;
    CommandComponent* log = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainContentComponent)
};
