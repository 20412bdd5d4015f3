#pragma once
// When the dial scheduler dials: pure decisions over minutes of the clock, so that they can be
// checked for any time of day without waiting for one.

#include "platform/core/result.h"
#include "platform/data/variant.h"

#include <optional>
#include <vector>

namespace mail {

// A minute of the clock: hour 0..23, minute 0..59.
struct ClockTime {
    int hour = 0;
    int minute = 0;
    bool operator==(const ClockTime&) const = default;
};

// The longest repeating interval that can be stored, in minutes.
inline constexpr int MAX_DIAL_INTERVAL = 32767;

ClockTime clockTimeOf(platform::data::OleDate date);
// The weekday of a date, Sunday = 1 through Saturday = 7.
int weekDayOf(platform::data::OleDate date);

// The minute at which a repeating dial counted from last is due. Only the time of day counts:
// an interval of a day or more acts as its remainder modulo a day.
ClockTime repeatingDueTime(int intervalMinutes, ClockTime last);
// True when a repeating dial is due at now: an exact match of hour and minute.
bool repeatingDialDue(int intervalMinutes, ClockTime last, ClockTime now);
// True when now is one of the day's dial times (hour and minute; seconds are not looked at).
bool absoluteDialDue(const std::vector<ClockTime>& times, ClockTime now);

// A stored dial time (the Time field of a DialSchedule row): nothing for an empty field (it never
// matches), the minute of the clock for a date-time value, an error for anything else (text,
// a number out of the date range).
platform::Result<std::optional<ClockTime>> scheduleTimeFromField(const platform::data::Variant& value);

} // namespace mail
