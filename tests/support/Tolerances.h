#pragma once

// How late the tool may be before a test calls it wrong. The tests share a loaded two-core machine
// with builds and with each other: a thread may be kept off the processor for a while, so the
// tool's delays may stretch but never shrink, and bounds on lateness carry this slack.

namespace testsupport
{

// Added to a bound that only has to tell "on time" from "a whole delay or more late".
inline constexpr double lateToleranceMs = 500.0;

// Added where the bound must stay below one 200 ms repeat delay, so that one delay too many (or a
// report left for the next delay) still fails.
inline constexpr double tightLateToleranceMs = 150.0;

} // namespace testsupport
