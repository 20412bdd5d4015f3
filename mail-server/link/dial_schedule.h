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

// When a repeating dial counted from `from` (the scheduler's start or the end of the last
// session) is due. Nothing for a negative interval: no repeating dial.
std::optional<platform::data::OleDate> repeatingDueAt(int intervalMinutes, platform::data::OleDate from);
// True at the first tick at or after the due time: a tick that comes late (the timer drifts, a
// session outlasts the minute) still dials, so no due dial waits for the next day.
bool repeatingDialDue(std::optional<platform::data::OleDate> due, platform::data::OleDate now);
// True when one of the day's dial times (hour and minute) came after the last tick and is not
// after now; without a last tick today, every time up to now counts.
bool absoluteDialDue(const std::vector<ClockTime>& times, std::optional<ClockTime> lastTick, ClockTime now);

// A stored dial time (the Time field of a DialSchedule row): nothing for an empty field (it never
// matches), the minute of the clock for a date-time value, an error for anything else (text,
// a number out of the date range).
platform::Result<std::optional<ClockTime>> scheduleTimeFromField(const platform::data::Variant& value);

} // namespace mail
