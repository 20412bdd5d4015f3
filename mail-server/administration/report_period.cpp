/*
 * Turns the two typed dates into a half-open range of whole days, reporting the first problem
 * found together with its box.
 */
#include "mail-server/administration/report_period.h"

#include "platform/core/error_codes.h"
#include "platform/dates/dates.h"

#include <cmath>

namespace mail {

namespace {
using platform::ERROR_INVALID_PARAMETER;

// Midnight at the start of the date's day.
platform::data::OleDate dayOf(platform::data::OleDate date) { return {std::floor(date.value)}; }
} // namespace

platform::Result<ReportPeriod> readPeriod(std::string_view fromText, std::string_view uptoText, PeriodBox& box) {
    auto from = platform::dates::CDate(fromText);
    if (!from) {
        box = PeriodBox::From;
        return platform::Error{ERROR_INVALID_PARAMETER, BAD_START_TEXT};
    }
    auto upto = platform::dates::CDate(uptoText);
    if (!upto) {
        box = PeriodBox::Upto;
        return platform::Error{ERROR_INVALID_PARAMETER, BAD_END_TEXT};
    }
    // Compares the values as typed, before any time of day is dropped.
    if (from->value > upto->value) {
        box = PeriodBox::Upto;
        return platform::Error{ERROR_INVALID_PARAMETER, REVERSED_PERIOD_TEXT};
    }
    box = PeriodBox::None;
    // The whole part of a date value counts days: 45000.75 to 45002.25 becomes 45000 up to, but
    // not including, 45003.
    return ReportPeriod{dayOf(*from), {dayOf(*upto).value + 1.0}};
}

} // namespace mail
