#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// Runs the tests with the framework's message manager alive on the main thread.
int main (int argc, char** argv)
{
    // Without an application factory the framework installs its X error handlers itself,
    // which desktop windows under Xvfb need.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };

    ::testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
