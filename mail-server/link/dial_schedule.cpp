/*
 * Turns date values into minutes of the clock and weekday numbers, and from these decides whether
 * a dial is due. No state is kept between calls: the caller passes in the last tick and the
 * current time. A repeating dial takes two steps, repeatingDueAt for the due time and
 * repeatingDialDue for the comparison, while dials at fixed times go through absoluteDialDue with
 * values read by scheduleTimeFromField.
 */
#include "mail-server/link/dial_schedule.h"

#include <algorithm>
#include <cmath>

namespace mail {

namespace {

// The range of dates the stored date-time values cover: 1 January 100 to 31 December 9999.
constexpr double OLE_DATE_MIN = -657434.0;
constexpr double OLE_DATE_MAX = 2958466.0;
constexpr double MINUTES_PER_DAY = 24.0 * 60.0;
constexpr double HALF_SECOND = 0.5 / (24.0 * 3600.0);

} // namespace

ClockTime clockTimeOf(platform::data::OleDate date) {
    const platform::data::DateParts parts = platform::data::dateParts(date);
    return {parts.hour, parts.minute};
}

int weekDayOf(platform::data::OleDate date) {
    platform::data::DateParts parts = platform::data::dateParts(date);
    // Midnight comes first because before day 0 the fraction counts away from zero: 29 December
    // 1899 18:00 is -1.75, whose floor would name the day before.
    parts.hour = parts.minute = parts.second = 0;
    // Day 0 of the count, 30 December 1899, was a Saturday.
    const long long day = static_cast<long long>(std::floor(platform::data::makeOleDate(parts).value));
    // Adding 7 after the first remainder keeps days before day 0 in range: day -8 gives -2, then
    // 5, so 6 for Friday.
    return static_cast<int>(((day + 6) % 7 + 7) % 7) + 1;
}

std::optional<platform::data::OleDate> repeatingDueAt(int intervalMinutes, platform::data::OleDate from) {
    if (intervalMinutes < 0) {
        return std::nullopt;
    }
    return platform::data::OleDate{from.value + intervalMinutes / MINUTES_PER_DAY};
}

bool repeatingDialDue(std::optional<platform::data::OleDate> due, platform::data::OleDate now) {
    // Half a second of slack for the rounding of day fractions.
    return due && now.value >= due->value - HALF_SECOND;
}

bool absoluteDialDue(const std::vector<ClockTime>& times, std::optional<ClockTime> lastTick, ClockTime now) {
    const auto minuteOf = [](ClockTime t) { return t.hour * 60 + t.minute; };
    // With no last tick, -1 lies before minute 0, so a dial time of 0:00 still counts.
    const int after = lastTick ? minuteOf(*lastTick) : -1;
    return std::any_of(times.begin(), times.end(), [&](ClockTime time) {
        return minuteOf(time) > after && minuteOf(time) <= minuteOf(now);
    });
}

platform::Result<std::optional<ClockTime>> scheduleTimeFromField(const platform::data::Variant& value) {
    using platform::data::VariantType;
    switch (value.type()) {
    case VariantType::Null:
        return std::optional<ClockTime>();
    case VariantType::Date:
    case VariantType::Double:
    case VariantType::Integer:
    case VariantType::Long: {
        const double number = value.toDouble();
        // The upper bound is excluded. NaN needs the isfinite test, since it would pass both
        // comparisons.
        if (!std::isfinite(number) || number < OLE_DATE_MIN || number >= OLE_DATE_MAX) {
            return platform::makeError(1, "dial time out of range");
        }
        return std::optional<ClockTime>(clockTimeOf(platform::data::OleDate{number}));
    }
    case VariantType::Text:
        if (value.toText().empty()) {
            return std::optional<ClockTime>();
        }
        return platform::makeError(1, "dial time is no time of day");
    default:
        return platform::makeError(1, "dial time is no time of day");
    }
}

} // namespace mail
