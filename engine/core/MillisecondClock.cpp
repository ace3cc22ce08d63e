/*
 * Reads the steady clock in whole milliseconds and shares one instance, built on the first call to
 * instance().
 */
#include "engine/core/MillisecondClock.h"

#include <chrono>

std::int64_t SteadyMillisecondClock::now() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
}

const SteadyMillisecondClock& SteadyMillisecondClock::instance()
{
    static const SteadyMillisecondClock clock;
    return clock;
}
