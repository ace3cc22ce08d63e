// What one 1 ms rest of the worker costs on Windows: the median of many, for the worker's rest, for
// the framework's thread wait it replaced (a std::condition_variable, over winpthreads in this
// build) and for Sleep (1). Each with the system's timer period as it is, and at 1 ms as the
// framework sets it when a program that uses it starts (timeBeginPeriod).
//
// Usage: rest_cost.exe [rests per row, default 500]
#include "engine/WorkerRest.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <vector>

namespace
{

void printRow (const char* what, const char* period, int rests, const std::function<void()>& rest)
{
    std::vector<double> took;
    took.reserve (static_cast<std::size_t> (rests));
    for (int i = 0; i < rests; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        rest();
        took.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
    }
    std::sort (took.begin(), took.end());
    const auto at = [&] (double share) { return took[static_cast<std::size_t> (share * (took.size() - 1))]; };
    std::printf ("%-34s %-14s median %.3f ms  (10%% %.3f, 90%% %.3f)\n", what, period, at (0.5), at (0.1), at (0.9));
}

void printRows (const char* period, int rests)
{
    WorkerRest workerRest;
    printRow ("worker rest (native event)", period, rests, [&] { workerRest.rest (1); });

    std::mutex mutex;
    std::condition_variable condition;
    bool signalled = false;
    printRow ("condition variable (before)", period, rests, [&] {
        std::unique_lock<std::mutex> lock (mutex);
        condition.wait_for (lock, std::chrono::milliseconds (1), [&] { return signalled; });
    });

    printRow ("Sleep (1)", period, rests, [] { Sleep (1); });
}

} // namespace

int main (int argc, char** argv)
{
    const int rests = argc > 1 ? std::atoi (argv[1]) : 500;
    if (rests <= 0)
    {
        std::fprintf (stderr, "usage: rest_cost.exe [rests per row, a positive number]\n");
        return 1;
    }
    printRows ("period as is", rests);
    if (timeBeginPeriod (1) != TIMERR_NOERROR)
    {
        std::fprintf (stderr, "timeBeginPeriod (1) failed\n");
        return 1;
    }
    printRows ("period 1 ms", rests);
    timeEndPeriod (1);
    return 0;
}
