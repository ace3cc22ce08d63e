#pragma once

#include <cstdint>

// How long a front end gives a connection, and what it asks of it, the same in the window and on
// the command line.
namespace runpolicy
{
// The connection watchdog: the device must open within this many ticks of this length.
constexpr int connectTicks = 40;
constexpr int connectTickMs = 50;

// The watchdog's verdict on each tick, counting down first: a device that opens only on the last
// tick still counts as failed. The session runs it; the window's panel keeps a countdown of its own.
class ConnectWatchdog final
{
public:
    enum class Verdict
    {
        waiting,
        connected,
        gaveUp
    };

    Verdict tick (bool opened) noexcept
    {
        if (--ticksLeft <= 0)
            return Verdict::gaveUp;
        return opened ? Verdict::connected : Verdict::waiting;
    }

private:
    int ticksLeft = connectTicks;
};

// Once the device is open the version is asked for, this often and this far apart.
constexpr std::uint16_t versionAttempts = 30;
constexpr std::uint16_t versionRetryMs = 200;

// The erase request: its answer can take seconds.
constexpr std::uint16_t eraseAttempts = 3;
constexpr std::uint16_t eraseRetryMs = 5000;

// The first program request, armed by the erase answer; each later one keeps the attempts and
// spacing of the request it follows.
constexpr std::uint16_t programAttempts = 3;
constexpr std::uint16_t programRetryMs = 5000;

// With no request outstanding, a run that has had no event for this long has stalled: the unit
// answers, but with nothing that moves the run on (an answer code the tool does not know).
constexpr double stallLimitMs = 10000.0;
} // namespace runpolicy
