#pragma once

// A clock for stepping the engine by hand.

#include "engine/core/MillisecondClock.h"

#include <atomic>
#include <cstdint>

namespace testsupport
{

// Time stands still until the test moves it; safe to move from another thread.
class ManualClock final : public MillisecondClock
{
public:
    explicit ManualClock (std::int64_t start = 1000)
        : ms (start)
    {}

    std::int64_t now() const override { return ms.load(); }

    void set (std::int64_t value) { ms.store (value); }
    void advance (std::int64_t by) { ms.fetch_add (by); }

private:
    std::atomic<std::int64_t> ms;
};

} // namespace testsupport
