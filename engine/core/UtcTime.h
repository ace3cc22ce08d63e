#pragma once

#include <cstdint>
#include <string>

// A moment as a record spells it: RFC 3339 in UTC with milliseconds, "2026-12-18T09:05:02.123Z",
// from milliseconds since 1970-01-01T00:00:00Z (the caller's wall clock; the core has none).
std::string utcText (std::int64_t millisecondsSinceEpoch);
