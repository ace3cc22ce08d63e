#include "app/BootloaderApplication.h"

// The framework's entry point creates the application and runs its message loop.
START_JUCE_APPLICATION (bootloaderApplication)
