// The simulated unit's boot loader model (tools/simunit) behind the browser tests' fake WebHID
// device: output reports in, answer input reports out, and what the unit received for the checks.
// Time and blocking are left to the JavaScript fake, which owns the event loop.
#include "AnswerShaper.h"
#include "BootTarget.h"
#include "DeviceFraming.h"
#include "HexRecords.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>

namespace
{
struct Unit
{
    simunit::BootTarget target { 1, 5 };
    simunit::TargetState state;
    std::deque<simunit::Bytes> answers;
    int answered = 0; // bit per request code (1 << code) that gets an answer
    int badFrames = 0;
    int writes = 0;
    std::string text;
};

Unit& unit()
{
    static Unit u;
    return u;
}
} // namespace

extern "C"
{
    // Forgets everything; `answeredCodes` has bit (1 << code) set for each request code to answer.
    void su_reset (int answeredCodes)
    {
        auto& u = unit();
        u.state = {};
        u.answers.clear();
        u.answered = answeredCodes;
        u.badFrames = 0;
        u.writes = 0;
    }

    // One output report's data as WebHID's sendReport gives it (no report number): the answer reports
    // queued for it, or -1 for a frame the unit refuses.
    int su_write (const std::uint8_t* bytes, std::size_t length)
    {
        auto& u = unit();
        ++u.writes;
        const auto request = simunit::framing::decodeRequest (bytes, length);
        if (request.status != simunit::framing::RequestStatus::accepted)
        {
            ++u.badFrames;
            return -1;
        }
        const auto answer = u.target.handle (request.payload, simunit::Clock::now(), u.state);
        const int code = request.payload[0];
        if (! answer || code > 30 || (u.answered & (1 << code)) == 0)
            return 0;
        simunit::AnswerShape shape;
        const auto reports = simunit::shapeAnswer (*answer, shape);
        u.answers.insert (u.answers.end(), reports.begin(), reports.end());
        return static_cast<int> (reports.size());
    }

    // The next answer report: its length, or -1 when none waits.
    int su_take_answer (std::uint8_t* destination, std::size_t capacity)
    {
        auto& u = unit();
        if (u.answers.empty())
            return -1;
        const auto& report = u.answers.front();
        const auto count = std::min (capacity, report.size());
        std::memcpy (destination, report.data(), count);
        u.answers.pop_front();
        return static_cast<int> (count);
    }

    // 0 version, 1 erase, 2 program requests; 3 record checksum errors; 4 malformed records;
    // 5 refused frames; 6 end-of-file received since the last erase; 7 writes.
    int su_count (int which)
    {
        const auto& u = unit();
        switch (which)
        {
            case 0: return u.state.versionRequests;
            case 1: return u.state.eraseRequests;
            case 2: return u.state.programRequests;
            case 3: return u.state.recordChecksumErrors;
            case 4: return u.state.malformedRecords;
            case 5: return u.badFrames;
            case 6: return u.state.endOfFileReceived ? 1 : 0;
            case 7: return u.writes;
            default: return -1;
        }
    }

    int su_write_count()
    {
        return unit().writes;
    }

    // The records received since the last erase, one Intel HEX line each, in received order.
    const char* su_received_hex()
    {
        auto& u = unit();
        u.text.clear();
        for (std::size_t i = u.state.runStart; i < u.state.records.size(); ++i)
            u.text += simunit::hexrecords::hexLine (u.state.records[i].bytes) + "\n";
        return u.text.c_str();
    }
}
