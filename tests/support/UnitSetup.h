#pragma once

// The simulated unit as the tests set it up and read it back.

#include "tools/simunit/SimulatedUnit.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace testsupport
{

// A unit configured as the defaults, then changed by `change`.
inline simunit::Config unitConfig (const std::function<void (simunit::Config&)>& change = {})
{
    simunit::Config config;
    if (change)
        change (config);
    return config;
}

inline simunit::Config unitWith (simunit::DeviceSet devices)
{
    return unitConfig ([devices] (simunit::Config& c) { c.devices = simunit::devicesFor (devices); });
}

// Reads a value from the unit's live state under its lock without copying the whole snapshot
// (the request lists grow to thousands of entries during a run).
template <typename Value>
Value readUnit (const std::function<Value (const simunit::Snapshot&)>& read)
{
    Value value {};
    const auto readOnce = [&] (const simunit::Snapshot& s) {
        value = read (s);
        return true;
    };
    simunit::unit().waitFor (readOnce, 0);
    return value;
}

inline std::size_t requestCount()
{
    return readUnit<std::size_t> ([] (const simunit::Snapshot& s) { return s.requests.size(); });
}

inline std::size_t writtenCount()
{
    return readUnit<std::size_t> ([] (const simunit::Snapshot& s) { return s.writtenReports.size(); });
}

inline int programRequestCount()
{
    return readUnit<int> ([] (const simunit::Snapshot& s) { return s.target.programRequests; });
}

// Every report written to the unit, in order.
inline std::vector<simunit::Bytes> writtenBytes()
{
    std::vector<simunit::Bytes> reports;
    for (const auto& report : simunit::unit().snapshot().writtenReports)
        reports.push_back (report.bytes);
    return reports;
}

inline std::size_t requestsWithCode (const simunit::Snapshot& snapshot, std::uint8_t code)
{
    const auto withCode = [code] (const simunit::TimedBytes& r) { return ! r.bytes.empty() && r.bytes[0] == code; };
    return static_cast<std::size_t> (std::count_if (snapshot.requests.begin(), snapshot.requests.end(), withCode));
}

} // namespace testsupport
