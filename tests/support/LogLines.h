#pragma once

#include <juce_core/juce_core.h>

// The log's lines as a technician reads them, written out here rather than taken from the tool's
// own text table, so that a changed text fails the tests instead of changing with them.

namespace testsupport
{

inline const juce::String deviceConnected ("Device connected");
inline const juce::String deviceDisconnected ("Device disconnected");
inline const juce::String unableToConnect ("Unable to connect, please check USB connection");
inline const juce::String versionPrefix ("Bootloader Firmware Version: ");
// The simulated unit's version unless a test sets another.
inline const juce::String versionLine ("Bootloader Firmware Version: 1.5");
inline const juce::String mainLoaded ("Main hex file loaded successfully");
inline const juce::String frontLoaded ("Front hex file loaded successfully");
inline const juce::String programmingLine ("Programming...");
inline const juce::String flashErased ("Flash Erased");
inline const juce::String progressPrefix ("Programming progress: ");
inline const juce::String completionLine ("Programming completed. Verification passed successfully.");
inline const juce::String noResponseLine ("There was no response from device");
inline const juce::String notValidLine ("Not a valid hex file.");

} // namespace testsupport
