#pragma once

#include <cstdint>
#include <string>

// Every line the tool shows the user, written once: the window's log and the command line print
// these, and the engine posts them from its events. All are UTF-8.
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
std::string fileLoaded (const std::string& fileName);

// "Bootloader Firmware Version: 1.5"; the answer's bytes are shown as signed numbers.
std::string version (std::uint8_t major, std::uint8_t minor);
extern const char* const versionPrefix;
// "Programming progress: 40%"
std::string progress (int percent);
// "CRC: 0.0"
std::string crc (std::uint8_t high, std::uint8_t low);
} // namespace statustext
