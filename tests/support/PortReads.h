#pragma once

// Reading a HidPort the way its worker does: without blocking, so the test polls.

#include "hid/HidPort.h"

#include <chrono>
#include <cstdint>
#include <thread>

namespace testsupport
{

// Polls the port until a report arrives or `timeoutMs` has passed; what the last read returned.
inline int readWithin (HidPort& port, std::uint8_t* buffer, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        const int count = port.read (buffer);
        if (count != 0 || std::chrono::steady_clock::now() >= deadline)
            return count;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

} // namespace testsupport
