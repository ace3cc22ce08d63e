#pragma once

#include <cstdint>

// What happened on a connection, as facts for a front end: the window turns them into its log
// lines, the command line into its exit status, its progress bar and its JSON lines.
struct EngineEvent
{
    enum class Kind
    {
        connected,    // the unit is open and the worker runs
        version,      // first: major, second: minor
        erased,       // the erase answer; programming starts from the image's first record
        progress,     // first: records acknowledged by the unit, second: records in the image
        completed,    // the request that carried the end-of-file record was answered
        noResponse,   // first: the request code whose attempts ran out
        invalidImage, // a program request could not be built from the image
        rewindFailed, // the image could not be read again from its start
        crc,          // the unit's code 04 answer; first and second: its two values
        unknownAnswer // a valid answer whose code the tool does not act on; first: the code
    };

    Kind kind = Kind::connected;
    int first = 0;
    int second = 0;

    bool operator== (const EngineEvent& other) const noexcept
    {
        return kind == other.kind && first == other.first && second == other.second;
    }
};

// The event's name as the command line's JSON output spells it.
const char* eventName (EngineEvent::Kind kind) noexcept;
