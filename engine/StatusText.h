#pragma once

#include <juce_core/juce_core.h>

// Every line the tool shows the user, written once: the window's log and the command line print
// these, and the engine posts them from its events.
namespace statustext
{
extern const char* const deviceConnected;
extern const char* const deviceDisconnected;
extern const char* const unableToConnect;
extern const char* const programming;
extern const char* const flashErased;
extern const char* const completed;
extern const char* const noResponse;
extern const char* const invalidImage;
extern const char* const rewindFailed;
extern const char* const verificationPassed;
extern const char* const mainLoaded;
extern const char* const frontLoaded;
extern const char* const failedToOpenImage;
// "Hex file firmware.hex loaded successfully", for an image from a file.
juce::String fileLoaded (const juce::String& fileName);

// "Bootloader Firmware Version: 1.5"; the answer's bytes are shown as signed numbers.
juce::String version (std::uint8_t major, std::uint8_t minor);
extern const char* const versionPrefix;
// "Programming progress: 40%"
juce::String progress (int percent);
// "CRC: 0.0"
juce::String crc (std::uint8_t high, std::uint8_t low);
} // namespace statustext
