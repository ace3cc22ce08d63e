/*
 * Holds the fixed status lines, builds the ones that carry a value, and maps event kinds and
 * request codes to short words. The builders return new strings, while the two lookups return
 * literals that stay valid for the whole program and must not be freed. Bytes from an answer pass
 * through signedByte, so version and crc show them the same way.
 */
#include "engine/core/StatusText.h"

#include "engine/core/EngineEvent.h"

namespace statustext
{
const char* const deviceConnected = "Device connected";
const char* const deviceDisconnected = "Device disconnected";
const char* const unableToConnect = "Unable to connect, please check USB connection";
const char* const programming = "Programming...";
const char* const flashErased = "Flash Erased";
const char* const completed = "Programming completed. Verification passed successfully.";
const char* const noResponse = "There was no response from device";
const char* const invalidImage = "Not a valid hex file.";
const char* const rewindFailed = "Error in resetting the file pointer";
const char* const verificationPassed = "Verification passed successfully";
const char* const mainLoaded = "Main hex file loaded successfully";
const char* const frontLoaded = "Front hex file loaded successfully";
const char* const failedToOpenImage = "Failed to open hex file";
const char* const versionPrefix = "Bootloader Firmware Version: ";

namespace
{
// Reads the byte as two's complement: 0x05 gives "5", 0x80 gives "-128" and 0xFF gives "-1".
std::string signedByte (std::uint8_t byte)
{
    return std::to_string (static_cast<int> (static_cast<std::int8_t> (byte)));
}
} // namespace

std::string fileLoaded (const std::string& fileName)
{
    return "Hex file " + fileName + " loaded successfully";
}

// From 128 up a byte shows as negative: major 1 and minor 200 end the line with "1.-56".
std::string version (std::uint8_t major, std::uint8_t minor)
{
    return std::string (versionPrefix) + signedByte (major) + "." + signedByte (minor);
}

// The number is printed as given; keeping it within 0 to 100 is up to the caller.
std::string progress (int percent)
{
    return "Programming progress: " + std::to_string (percent) + "%";
}

std::string crc (std::uint8_t high, std::uint8_t low)
{
    return "CRC: " + signedByte (high) + "." + signedByte (low);
}
} // namespace statustext

// The switch has no default, so a compiler can warn when a new kind lacks its word. "unknown" is
// left for a value that no case matches.
const char* eventName (EngineEvent::Kind kind) noexcept
{
    switch (kind)
    {
        case EngineEvent::Kind::connected: return "connected";
        case EngineEvent::Kind::version: return "version";
        case EngineEvent::Kind::erased: return "erased";
        case EngineEvent::Kind::progress: return "progress";
        case EngineEvent::Kind::completed: return "completed";
        case EngineEvent::Kind::noResponse: return "no_response";
        case EngineEvent::Kind::invalidImage: return "invalid_image";
        case EngineEvent::Kind::rewindFailed: return "rewind_failed";
        case EngineEvent::Kind::crc: return "crc";
        case EngineEvent::Kind::openFailed: return "open_failed";
        case EngineEvent::Kind::unplugged: return "unplugged";
        case EngineEvent::Kind::unknownAnswer: return "unknown_answer";
        case EngineEvent::Kind::connectTimedOut: return "connect_timed_out";
        case EngineEvent::Kind::stalled: return "stalled";
    }
    return "unknown";
}

// Unlike eventName, this gives null for a code it does not list, so the caller must test the
// result before making a string of it.
const char* requestName (int code) noexcept
{
    switch (code)
    {
        case 1: return "version";
        case 2: return "erase";
        case 3: return "program";
        default: return nullptr;
    }
}
