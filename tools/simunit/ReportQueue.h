#pragma once

#include "UnitTypes.h"

#include <deque>
#include <optional>
#include <vector>

namespace simunit
{

// Input reports waiting to be read. The unit works through its requests one at a time, so an
// answer never becomes readable before the one queued ahead of it. With frame timing, a report
// becomes readable only at a whole millisecond of the steady clock, and at most one report is
// delivered per millisecond, as on a full-speed USB interrupt endpoint polled once per frame.
class ReportQueue final
{
public:
    void setFrameTiming (bool enabled);
    void clear();

    // Queues the reports of one answer, all due at `due` or after the answers ahead of them.
    void push (const std::vector<Bytes>& reports, TimePoint due);

    bool empty() const;

    // When the front report can be read; nothing when the queue is empty.
    std::optional<TimePoint> nextReadableAt() const;

    // Takes the front report if it is readable at `now`.
    std::optional<Bytes> pop (TimePoint now);

private:
    struct Pending
    {
        Bytes report;
        TimePoint due;
    };

    std::deque<Pending> pending;
    std::optional<TimePoint> lastDue;
    std::optional<TimePoint> lastDeliveredFrame;
    bool frameTiming = false;
};

} // namespace simunit
