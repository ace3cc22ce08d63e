#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Tells the window manager that a native top-level window has one size only.
// On X11 the framework replaces its own min/max size hints with a plain size hint whenever it
// places the window, so window managers (and clients) could resize a "non-resizable" window;
// elsewhere the native window style already forbids it and this does nothing.
void pinNativeWindowSize (juce::Component& topLevelWindow);
