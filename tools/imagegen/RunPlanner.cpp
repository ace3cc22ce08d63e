#include "RunPlanner.h"

#include <algorithm>
#include <utility>

namespace
{
constexpr std::uint32_t bootWordsStart = 0x1fc00bf0;
constexpr std::size_t bootWords = 4;
constexpr std::uint32_t programStart = 0x1d008180;
constexpr std::uint32_t segmentBoundary = 0x1d010000;
constexpr std::uint32_t programEnd = 0x1d020000;
constexpr std::uint32_t fullRecord = 16;

// A run kept wholly below the boundary leaves this much room, so the next run can never start
// right at it and has to straddle it with at least one record on each side.
constexpr std::uint32_t boundaryMargin = 64;

// Every program run holds at least two full records: the straddling one needs one on each side.
constexpr std::size_t minimumFullRecordsPerRun = 2;

template <typename Item>
void shuffle (std::vector<Item>& items, DeterministicRandom& random)
{
    for (std::size_t i = items.size(); i > 1; --i)
        std::swap (items[i - 1], items[random.below (static_cast<std::uint32_t> (i))]);
}

std::uint32_t alignUp (std::uint32_t address, std::uint32_t alignment) noexcept
{
    return (address + alignment - 1) / alignment * alignment;
}
}

std::uint32_t DataRun::length() const noexcept
{
    std::uint32_t total = 0;

    for (auto recordLength : recordLengths)
        total += recordLength;

    return total;
}

RunPlanner::RunPlanner (const SampleImageShape& shapeToPlan) noexcept
    : shape (shapeToPlan)
{}

std::vector<DataRun> RunPlanner::plan (DeterministicRandom& random) const
{
    if (shape.runs < 2 || shape.fourByteRecords < bootWords)
        return {};

    const auto programRuns = shape.runs - 1;
    const auto shortRecords = shape.twelveByteRecords + shape.eightByteRecords + (shape.fourByteRecords - bootWords);

    if (shortRecords > programRuns || shape.sixteenByteRecords < minimumFullRecordsPerRun * programRuns)
        return {};

    const auto fullCounts = sixteenByteCounts (random);
    const auto closers = closingRecords (random);

    std::vector<DataRun> program (programRuns);
    bool straddled = false;
    std::uint32_t previousEnd = 0;

    for (std::size_t i = 0; i < programRuns; ++i)
    {
        auto& run = program[i];
        run.recordLengths.assign (fullCounts[i], static_cast<std::uint8_t> (fullRecord));

        if (closers[i] != 0)
            run.recordLengths.push_back (closers[i]);

        const auto gap = fullRecord * (1 + random.below (16));
        const auto candidate = i == 0 ? programStart : alignUp (previousEnd, fullRecord) + gap;

        run.start = candidate;

        if (! straddled && candidate + run.length() + boundaryMargin > segmentBoundary)
        {
            // Put a record edge exactly on the boundary so the run goes on unbroken in the next segment.
            const std::uint32_t room = candidate < segmentBoundary ? (segmentBoundary - candidate) / fullRecord : 0;
            const auto below = std::clamp<std::uint32_t> (room, 1, static_cast<std::uint32_t> (fullCounts[i] - 1));
            run.start = segmentBoundary - below * fullRecord;
            straddled = true;
        }

        previousEnd = run.start + run.length();
    }

    if (! straddled || previousEnd > programEnd)
        return {};

    shuffle (program, random);

    std::vector<DataRun> runs;
    runs.reserve (shape.runs);
    runs.push_back ({ bootWordsStart, std::vector<std::uint8_t> (bootWords, 4) });

    for (auto& run : program)
        runs.push_back (std::move (run));

    return runs;
}

std::vector<std::size_t> RunPlanner::sixteenByteCounts (DeterministicRandom& random) const
{
    const auto programRuns = shape.runs - 1;
    std::vector<std::size_t> counts (programRuns, minimumFullRecordsPerRun);

    // Uneven weights give a mix of short and long runs, like code and constant sections do.
    std::vector<std::uint32_t> weights (programRuns);
    std::uint32_t totalWeight = 0;

    for (auto& weight : weights)
    {
        weight = 1 + random.below (64);
        totalWeight += weight;
    }

    for (auto left = shape.sixteenByteRecords - minimumFullRecordsPerRun * programRuns; left > 0; --left)
    {
        auto pick = random.below (totalWeight);
        std::size_t i = 0;

        while (pick >= weights[i])
            pick -= weights[i++];

        ++counts[i];
    }

    return counts;
}

std::vector<std::uint8_t> RunPlanner::closingRecords (DeterministicRandom& random) const
{
    // Short records end runs; runs without one end on a full record (0 here).
    std::vector<std::uint8_t> closers;
    closers.insert (closers.end(), shape.twelveByteRecords, 12);
    closers.insert (closers.end(), shape.eightByteRecords, 8);
    closers.insert (closers.end(), shape.fourByteRecords - bootWords, 4);
    closers.resize (shape.runs - 1, 0);
    shuffle (closers, random);
    return closers;
}
