#pragma once
// Dates as a person types and reads them: the short date format of the system's locale (the
// locale of LC_ALL, LC_TIME or LANG), ISO dates (yyyy-mm-dd) in every locale, and 24-hour times of
// day. Values are OLE dates (platform/data/variant.h). Without a locale (C or POSIX) the short date
// is the ISO date. Years of one or two digits fall in 1930-2029.

#include "platform/core/result.h"
#include "platform/data/variant.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform::dates {

using platform::data::OleDate;

// Longest text the parsers look at; longer input is no date.
inline constexpr std::size_t DATE_TEXT_MAX = 64;

// Pins the locale whose short date format is used ("de_DE", "en_US"); "" returns to the
// system's. For tests and for programs that must not follow the environment.
void setDateLocale(std::string_view name);
// The short date pattern in use, with a four-digit year ("M/d/yyyy", "dd.MM.yyyy", "yyyy-MM-dd").
std::string shortDatePattern();

// True when CDate would accept the text.
bool IsDate(std::string_view text);
// A short date or ISO date, optionally followed by a time of day, or a time of day alone
// (a value below 1.0). Fails with 13 ("Type mismatch") otherwise.
platform::Result<OleDate> CDate(std::string_view text);
// "h:mm" or "h:mm:ss" on the 24-hour clock, as the fraction of a day; nothing otherwise.
std::optional<OleDate> parseTimeOfDay(std::string_view text);

// The date in the short date format (the time of day is left out).
std::string formatShortDate(OleDate date);
// "HH:mm:ss"
std::string formatTimeOfDay(OleDate date);
// A value below 1.0 as its time of day, a date at midnight as its short date, any other value as
// the short date and the time of day.
std::string formatGeneralDate(OleDate date);

// The date moved by whole calendar months; a day past the end of the target month becomes its
// last day (31 March less one month is the last day of February). The time of day is kept.
OleDate addMonths(OleDate date, int months);

} // namespace platform::dates
