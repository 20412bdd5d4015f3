#include "mail-server/link/dial_schedule.h"

#include <cmath>

namespace mail {

namespace {

// The range of dates the stored date-time values cover: 1 January 100 to 31 December 9999.
constexpr double OLE_DATE_MIN = -657434.0;
constexpr double OLE_DATE_MAX = 2958466.0;

} // namespace

ClockTime clockTimeOf(platform::data::OleDate date) {
    const platform::data::DateParts parts = platform::data::dateParts(date);
    return {parts.hour, parts.minute};
}

int weekDayOf(platform::data::OleDate date) {
    platform::data::DateParts parts = platform::data::dateParts(date);
    parts.hour = parts.minute = parts.second = 0;
    // Day 0 of the count, 30 December 1899, was a Saturday.
    const long long day = static_cast<long long>(std::floor(platform::data::makeOleDate(parts).value));
    return static_cast<int>(((day + 6) % 7 + 7) % 7) + 1;
}

ClockTime repeatingDueTime(int intervalMinutes, ClockTime last) {
    int minute = last.minute + intervalMinutes % 60;
    int hour = last.hour + intervalMinutes / 60;
    if (minute >= 60) {
        minute -= 60;
        hour += 1;
    }
    return {hour % 24, minute};
}

bool repeatingDialDue(int intervalMinutes, ClockTime last, ClockTime now) {
    if (intervalMinutes < 0) {
        return false;
    }
    return repeatingDueTime(intervalMinutes, last) == now;
}

bool absoluteDialDue(const std::vector<ClockTime>& times, ClockTime now) {
    for (const ClockTime& time : times) {
        if (time == now) {
            return true;
        }
    }
    return false;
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
