#pragma once

#include "engine/core/RunRecord.h"

#include <cstdint>

// The wall clock the command line stamps a run's record with (engine/core/RunRecord.h): its
// milliseconds since 1970-01-01T00:00:00Z.
std::int64_t utcMillisecondsNow() noexcept;
