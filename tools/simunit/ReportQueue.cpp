/*
 * Orders reports by due time and works out when the front one may leave. pop uses the same
 * calculation as nextReadableAt, so a caller can wait until that time and then take the report.
 * There is no locking here; callers must serialise access.
 */
#include "ReportQueue.h"

#include <algorithm>
#include <chrono>

namespace simunit
{

namespace
{

TimePoint frameStart (TimePoint t)
{
    return TimePoint (std::chrono::floor<std::chrono::milliseconds> (t.time_since_epoch()));
}

TimePoint nextFrameBoundary (TimePoint t)
{
    return TimePoint (std::chrono::ceil<std::chrono::milliseconds> (t.time_since_epoch()));
}

} // namespace

void ReportQueue::setFrameTiming (bool enabled)
{
    frameTiming = enabled;
}

void ReportQueue::clear()
{
    pending.clear();
    lastDue.reset();
    lastDeliveredFrame.reset();
}

void ReportQueue::push (const std::vector<Bytes>& reports, TimePoint due)
{
    // After an answer due at 20 ms, one due at 5 ms is moved to 20 ms.
    if (lastDue && *lastDue > due)
        due = *lastDue;
    lastDue = due;
    for (const Bytes& report : reports)
        pending.push_back (Pending { report, due });
}

bool ReportQueue::empty() const
{
    return pending.empty();
}

std::optional<TimePoint> ReportQueue::nextReadableAt() const
{
    if (pending.empty())
        return std::nullopt;
    TimePoint at = pending.front().due;
    // A report due at 3.2 ms becomes readable at 4 ms, or at 5 ms if one was already delivered in
    // frame 4.
    if (frameTiming)
    {
        at = nextFrameBoundary (at);
        if (lastDeliveredFrame)
            at = std::max (at, *lastDeliveredFrame + std::chrono::milliseconds (1));
    }
    return at;
}

std::optional<Bytes> ReportQueue::pop (TimePoint now)
{
    const std::optional<TimePoint> readableAt = nextReadableAt();
    if (! readableAt || now < *readableAt)
        return std::nullopt;
    Bytes report = std::move (pending.front().report);
    pending.pop_front();
    lastDeliveredFrame = frameStart (now);
    return report;
}

} // namespace simunit
