#include "cli/InterruptFlag.h"

#include <atomic>
#include <csignal>

namespace
{
std::atomic<bool> interrupted { false };
static_assert (std::atomic<bool>::is_always_lock_free, "the signal handler may only touch lock-free atomics");

extern "C" void onInterrupt (int)
{
    InterruptFlag::raise();
}
} // namespace

void InterruptFlag::installHandler()
{
    std::signal (SIGINT, onInterrupt);
}

void InterruptFlag::raise() noexcept
{
    interrupted.store (true);
}

bool InterruptFlag::isRaised() noexcept
{
    return interrupted.load();
}

void InterruptFlag::clear() noexcept
{
    interrupted.store (false);
}
