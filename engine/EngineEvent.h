#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What happened on a connection, as facts for a front end. The window shows the status mailbox,
// which keeps only the latest line; the command line prints every event's lines, in order, and
// takes its exit status, its progress bar and its JSON lines from the events.
struct EngineEvent
{
    enum class Kind
    {
        connected,     // the unit is open and the worker runs
        version,       // first: major, second: minor
        erased,        // the erase answer; programming starts from the image's first record
        progress,      // first: records acknowledged by the unit, second: records in the image
        completed,     // the request that carried the end-of-file record was answered
        noResponse,    // first: the request code whose attempts ran out
        invalidImage,  // a program request could not be built from the image
        rewindFailed,  // the image could not be read again from its start
        crc,           // the unit's code 04 answer; first and second: its two values
        unknownAnswer, // a valid answer whose code the tool does not act on; first: the code
        openFailed,    // the unit could not be opened; detail: the HID library's reason
        unplugged      // reads fail and the unit is no longer listed
    };

    Kind kind = Kind::connected;
    int first = 0;
    int second = 0;
    // The status lines posted with the event, in the order posted.
    std::vector<std::string> lines {};
    std::string detail {};

    bool operator== (const EngineEvent& other) const noexcept
    {
        return kind == other.kind && first == other.first && second == other.second;
    }
};

// The event's name as the command line's JSON output spells it.
const char* eventName (EngineEvent::Kind kind) noexcept;
// A request code's name as the command line's JSON output spells it ("version", "erase",
// "program"); nullptr for a code the tool never sends.
const char* requestName (int code) noexcept;
