#pragma once

#include <cstdint>

// A count of milliseconds that never jumps or wraps while the program runs; retry deadlines use it.
class MillisecondClock
{
public:
    virtual ~MillisecondClock() = default;
    virtual std::int64_t now() const = 0;
};

// The monotonic system clock.
class SteadyMillisecondClock final : public MillisecondClock
{
public:
    std::int64_t now() const override;

    static const SteadyMillisecondClock& instance();
};
