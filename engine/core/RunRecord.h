#pragma once

#include "engine/core/EngineEvent.h"
#include "engine/core/ImageIdentity.h"

#include <cstdint>
#include <optional>

// What one unit's programming run leaves for its record beside its outcome: the image sent, the
// boot loader's version, when the run began and ended on the wall clock (UTC, milliseconds since
// 1970) and how long it took on the monotonic one, and how many requests went out again. The front
// end reads both clocks; the core has neither.
struct RunRecord
{
    ImageIdentity image;
    std::optional<EngineEvent::Version> bootLoaderVersion;
    std::int64_t startedUtcMs = 0;
    std::int64_t endedUtcMs = 0;
    double durationMs = 0;
    std::uint32_t repeatedRequests = 0;
};
