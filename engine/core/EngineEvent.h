#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What happened on a connection, as facts for a front end. The command line prints every event's
// lines, in order, and takes its exit status, its progress bar and its JSON lines from the events;
// the browser page takes its progress bar from them. The window listens to no event: its log gets
// the status mailbox's line every 50 ms, only the latest one posted since the tick before, and the
// lines that the window and the image reader write to it themselves.
struct EngineEvent
{
    enum class Kind
    {
        connected,       // the unit is open and the worker runs
        version,         // version: the boot loader's version answer
        erased,          // the erase answer; programming starts from the image's first record
        progress,        // progress: a program answer
        completed,       // the request that carried the end-of-file record was answered
        noResponse,      // requestCode, attempts: the request whose attempts ran out
        invalidImage,    // a program request could not be built from the image
        rewindFailed,    // the image could not be read again from its start
        crc,             // crc: the unit's code 04 answer
        unknownAnswer,   // answerCode: a valid answer's code that the tool does not act on
        openFailed,      // the unit could not be opened; detail: the HID library's reason
        unplugged,       // reads fail and the unit is no longer listed
        connectTimedOut, // the connection watchdog gave up before the port opened
        stalled          // with nothing outstanding, a run had no event for the stall limit
    };

    struct Version
    {
        int major = 0;
        int minor = 0;
    };

    struct Progress
    {
        int acknowledged = 0; // records the unit has acknowledged in this run
        int total = 0;        // records in the image
    };

    struct Attempts
    {
        int count = 0;     // how often the request was sent
        int spacingMs = 0; // how far apart
    };

    struct CrcValues
    {
        int high = 0;
        int low = 0;
    };

    static EngineEvent ofVersion (int major, int minor)
    {
        EngineEvent event { Kind::version };
        event.version = { major, minor };
        return event;
    }

    static EngineEvent ofProgress (int acknowledged, int total)
    {
        EngineEvent event { Kind::progress };
        event.progress = { acknowledged, total };
        return event;
    }

    static EngineEvent ofNoResponse (int requestCode, int attempts, int spacingMs)
    {
        EngineEvent event { Kind::noResponse };
        event.requestCode = requestCode;
        event.attempts = { attempts, spacingMs };
        return event;
    }

    static EngineEvent ofCrc (int high, int low)
    {
        EngineEvent event { Kind::crc };
        event.crc = { high, low };
        return event;
    }

    static EngineEvent ofUnknownAnswer (int answerCode)
    {
        EngineEvent event { Kind::unknownAnswer };
        event.answerCode = answerCode;
        return event;
    }

    // Each kind sets only its own fields; the others keep their zeros.
    Kind kind = Kind::connected;
    Version version {};
    Progress progress {};
    int requestCode = 0;
    Attempts attempts {};
    CrcValues crc {};
    int answerCode = 0;
    // The status lines posted with the event, in the order posted.
    std::vector<std::string> lines {};
    std::string detail {};

    // The facts only: the lines and the detail are words for them.
    bool operator== (const EngineEvent& other) const noexcept
    {
        return kind == other.kind && version.major == other.version.major && version.minor == other.version.minor
               && progress.acknowledged == other.progress.acknowledged && progress.total == other.progress.total
               && requestCode == other.requestCode && attempts.count == other.attempts.count
               && attempts.spacingMs == other.attempts.spacingMs && crc.high == other.crc.high
               && crc.low == other.crc.low && answerCode == other.answerCode;
    }
};

// The event's name as the command line's JSON output spells it.
const char* eventName (EngineEvent::Kind kind) noexcept;
// A request code's name as the command line's JSON output spells it ("version", "erase",
// "program"); nullptr for a code the tool never sends.
const char* requestName (int code) noexcept;
