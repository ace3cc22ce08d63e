// One version request and its answer through HidPort, many times in a row, read the way the worker
// reads (non-blocking, polled without a pause so that only the link's own latency counts). Links the
// system's hidapi: run it with the simulated unit preloaded, or under emulated-unit for the real
// library on an emulated hidraw node. Prints "RESULT round_trip_us <median> <p99> <count>".
#include "hid/HidPort.h"
#include "support/ReferenceFraming.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main (int argc, char** argv)
{
    const int count = argc > 1 ? std::max (1, std::atoi (argv[1])) : 1000;
    // Report number, SOH, 01, CRC 0x1021 escaped, EOT.
    const auto& versionRequest = testsupport::versionRequestReport;

    HidPort port;
    if (! port.open())
    {
        std::fprintf (stderr, "round_trip_bench: no unit to open\n");
        return 1;
    }
    std::vector<double> micros;
    micros.reserve (static_cast<std::size_t> (count));
    std::array<std::uint8_t, HidPort::maxReadBytes> buffer {};
    for (int i = 0; i < count; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        if (port.write (versionRequest.data(), versionRequest.size()) < 0)
        {
            std::fprintf (stderr, "round_trip_bench: write %d failed\n", i);
            return 1;
        }
        int read = 0;
        while ((read = port.read (buffer.data())) == 0)
        {}
        if (read < 0)
        {
            std::fprintf (stderr, "round_trip_bench: read %d failed\n", i);
            return 1;
        }
        micros.push_back (std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count());
    }
    port.close();

    std::sort (micros.begin(), micros.end());
    const double median = micros[micros.size() / 2];
    const double p99 = micros[std::min (micros.size() - 1, micros.size() * 99 / 100)];
    std::printf ("RESULT round_trip_us %.1f %.1f %d\n", median, p99, count);
    return 0;
}
