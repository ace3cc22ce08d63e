#pragma once

#include "hid/HidLibrary.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The application object: one window, no commands, the command line ignored.
class bootloaderApplication final : public juce::JUCEApplication
{
public:
    bootloaderApplication() = default;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;

    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    class MainWindow final : public juce::DocumentWindow
    {
    public:
        explicit MainWindow (const juce::String& name);

        void closeButtonPressed() override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    // Declared first so it goes last, after the window and any connection in it.
    HidLibrary hidLibrary;
    std::unique_ptr<MainWindow> mainWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (bootloaderApplication)
};
