#pragma once
// The period of days of the report windows, read from the two date boxes: both must be dates,
// the first not after the second. The period holds the whole last day: rows with
// from <= Date < untilBefore, where untilBefore is midnight after the last day.

#include "platform/core/result.h"
#include "platform/data/variant.h"

#include <string_view>

namespace mail {

enum class PeriodBox { None, From, Upto };

struct ReportPeriod {
    platform::data::OleDate from;
    platform::data::OleDate untilBefore;
};

inline constexpr const char* BAD_START_TEXT = "Please enter a valid start date";
inline constexpr const char* BAD_END_TEXT = "Please enter a valid end date";
inline constexpr const char* REVERSED_PERIOD_TEXT = "Date-upto cannot be prior to Date-from";

// box names the box at fault when the texts are refused.
platform::Result<ReportPeriod> readPeriod(std::string_view fromText, std::string_view uptoText, PeriodBox& box);

} // namespace mail
