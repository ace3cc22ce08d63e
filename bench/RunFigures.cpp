/*
 * Turns the times recorded by the simulated unit into the figures of a run. measureRun cuts the
 * snapshot down to the run, pairs requests with answers by index and reduces the gaps with
 * percentile, which also gives spreadOf its median.
 */
#include "RunFigures.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace
{
double microsecondsBetween (simunit::TimePoint from, simunit::TimePoint to)
{
    return std::chrono::duration<double, std::micro> (to - from).count();
}

// Keeps the order, and items stamped exactly at start; earlier traffic left in would shift the
// pairing by index.
std::vector<simunit::TimedBytes> since (const std::vector<simunit::TimedBytes>& all, simunit::TimePoint start)
{
    std::vector<simunit::TimedBytes> result;
    for (const auto& item : all)
        if (item.at >= start)
            result.push_back (item);
    return result;
}
} // namespace

RunFigures measureRun (const simunit::Snapshot& snapshot, simunit::TimePoint start)
{
    RunFigures figures;

    // Written reports and read answers of this run alternate: request k is answered by answer k,
    // and answer k is followed by request k + 1, except the last answer, which ends the run.
    const auto written = since (snapshot.writtenReports, start);
    const auto answers = since (snapshot.deliveredReports, start);
    figures.requests = written.size();
    // Equal counts are what lets one k index both lists below.
    figures.complete = snapshot.target.endOfFileReceived && ! written.empty() && answers.size() == written.size();
    if (! figures.complete)
        return figures;

    figures.totalMs = microsecondsBetween (start, answers.back().at) / 1000.0;
    figures.requestsPerSecond = static_cast<double> (figures.requests) / (figures.totalMs / 1000.0);
    // 100 requests in 300 ms give 300 / (2 * 100) = 1.5 times the floor.
    figures.floorRatio = figures.totalMs / (2.0 * static_cast<double> (figures.requests));

    std::vector<double> answerToRequest;
    std::vector<double> requestToAnswer;
    for (std::size_t k = 0; k < answers.size(); ++k)
    {
        requestToAnswer.push_back (microsecondsBetween (written[k].at, answers[k].at));
        // n answers give n - 1 gaps; a single request leaves this list empty and its percentiles
        // 0.
        if (k + 1 < written.size())
            answerToRequest.push_back (microsecondsBetween (answers[k].at, written[k + 1].at));
    }

    figures.answerToRequestMedianUs = percentile (answerToRequest, 50.0);
    figures.answerToRequestP99Us = percentile (answerToRequest, 99.0);
    figures.requestToAnswerMedianUs = percentile (requestToAnswer, 50.0);
    return figures;
}

double percentile (std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    // Five values at p = 50: ceil (2.5) is rank 3, index 2. Four values: rank 2, the lower middle
    // one, not an average. The clamp lifts rank 0, from p = 0, to 1.
    const auto rank = static_cast<std::size_t> (std::ceil (p / 100.0 * static_cast<double> (values.size())));
    return values[std::clamp<std::size_t> (rank, 1, values.size()) - 1];
}

Spread spreadOf (const std::vector<double>& values)
{
    Spread spread;
    // Without values all three figures stay 0.
    if (values.empty())
        return spread;
    spread.median = percentile (values, 50.0);
    spread.min = *std::min_element (values.begin(), values.end());
    spread.max = *std::max_element (values.begin(), values.end());
    return spread;
}
