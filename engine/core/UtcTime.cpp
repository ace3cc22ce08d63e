/*
 * Turns a millisecond count into UTC text by integer arithmetic alone, so no time zone setting or
 * C library calendar call plays a part. utcText splits the count into a day number and the
 * milliseconds within that day, and civilFromDays turns the day number into a date.
 */
#include "engine/core/UtcTime.h"

#include <cstdio>

namespace
{
struct CivilDate
{
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// The proleptic Gregorian date of a day counted from 1970-01-01 (Howard Hinnant's civil_from_days).
CivilDate civilFromDays (std::int64_t days) noexcept
{
    // Counts from 1 March of year 0, so that the leap day ends each shifted year. Day 0 becomes
    // 719468: era 4, year 369 of the era, day 306 of the year, shifted month 10, which is 1
    // January 1970.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned> (days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    const unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    return { static_cast<std::int64_t> (yearOfEra) + era * 400 + (month <= 2 ? 1 : 0), month, day };
}

// Plain division rounds towards zero, which would leave negative milliseconds before 1970. Here -1
// ms falls in day -1, at 23:59:59.999.
std::int64_t floorDivide (std::int64_t value, std::int64_t divisor) noexcept
{
    const std::int64_t quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}
} // namespace

std::string utcText (std::int64_t millisecondsSinceEpoch)
{
    constexpr std::int64_t msPerDay = 86400000;
    const std::int64_t days = floorDivide (millisecondsSinceEpoch, msPerDay);
    const std::int64_t msOfDay = millisecondsSinceEpoch - days * msPerDay;
    const CivilDate date = civilFromDays (days);

    char text[40];
    std::snprintf (text, sizeof (text), "%04lld-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<long long> (date.year),
                   date.month, date.day, static_cast<int> (msOfDay / 3600000), static_cast<int> (msOfDay / 60000 % 60),
                   static_cast<int> (msOfDay / 1000 % 60), static_cast<int> (msOfDay % 1000));
    return text;
}
