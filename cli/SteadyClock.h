#pragma once

#include <chrono>

// Milliseconds, with their fraction, on the monotonic clock from an arbitrary origin: waits and the
// --json time stamps only take differences, and a change of the system time must not disturb them.
inline double steadyMilliseconds() noexcept
{
    using namespace std::chrono;
    return duration<double, std::milli> (steady_clock::now().time_since_epoch()).count();
}
