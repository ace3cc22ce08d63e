#include "cli/CliApp.h"
#include "cli/InterruptFlag.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <unistd.h>

// The command-line face of the updater: the same connection and engine as the window, driven from
// the framework's message loop without creating any window, so it runs without a display.
int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    InterruptFlag::installHandler();

    Console console (std::cout, std::cerr, ::isatty (STDOUT_FILENO) == 1);
    return CliApp::run (std::vector<std::string> (argv + 1, argv + argc), console);
}
