#include "cli/RunRecord.h"

#include <chrono>

std::int64_t utcMillisecondsNow() noexcept
{
    using namespace std::chrono;
    // The system clock counts from 1970 in UTC on every platform C++20 names, and on ours before it.
    return duration_cast<milliseconds> (system_clock::now().time_since_epoch()).count();
}
