/*
 * Checks the dial decisions with tables of cases, each run in a loop under a trace that names the
 * failing row. Fixed dates and times are passed in, so no test reads the clock. Repeating dials,
 * dials at fixed times, weekday numbers and the reading of stored times have one test each.
 */
#include "mail-server/link/dial_schedule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace mail {
namespace {

using platform::data::DateParts;
using platform::data::makeOleDate;
using platform::data::OleDate;
using platform::data::Variant;

std::string text(ClockTime t) { return std::to_string(t.hour) + ":" + std::to_string(t.minute); }

// Every row passes through repeatingDueAt and repeatingDialDue together, so the negative interval
// also shows that a missing due time counts as not due. Seconds matter: 90 minutes from 10:15:30
// end at 11:45:30, and 11:45:29 is too early. The longest interval, 32767 minutes, is 22 days, 18
// hours and 7 minutes, which takes 7 January 0:00 to 29 January 18:07.
TEST(DialScheduleTest, RepeatingDialIsDueFromItsTimeOnNeverSkipped) {
    const auto at = [](int day, int hour, int minute, int second = 0) {
        return makeOleDate({2024, 1, day, hour, minute, second});
    };
    struct Case {
        int interval;
        OleDate from;
        OleDate now;
        bool due;
    } cases[] = {
        {90, at(7, 10, 15), at(7, 11, 44, 59), false},
        {90, at(7, 10, 15), at(7, 11, 45), true},
        {90, at(7, 10, 15), at(7, 11, 44, 59) /* a tick half a second early still waits */, false},
        {90, at(7, 10, 15, 30), at(7, 11, 45, 29), false},
        {90, at(7, 10, 15), at(7, 11, 46, 1), true},   // the tick drifted past the minute
        {90, at(7, 10, 15), at(8, 9, 0), true},        // a long session: dialled at once afterwards
        {45, at(7, 23, 30), at(8, 0, 15), true},       // across midnight
        {45, at(7, 23, 30), at(7, 23, 59), false},
        {1440, at(7, 8, 0), at(7, 8, 0), false},       // a day means a day, not the same minute
        {1440, at(7, 8, 0), at(8, 8, 0), true},
        {1500, at(7, 8, 0), at(8, 8, 59), false},
        {1500, at(7, 8, 0), at(8, 9, 0), true},
        {0, at(7, 7, 20), at(7, 7, 20), true},
        {MAX_DIAL_INTERVAL, at(7, 0, 0), at(29, 18, 6), false},
        {MAX_DIAL_INTERVAL, at(7, 0, 0), at(29, 18, 7), true},
        {-5, at(7, 10, 0), at(9, 10, 0), false},       // no repeating dial
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.interval) + " from " + platform::data::formatOleDate(c.from) + " at " +
                     platform::data::formatOleDate(c.now));
        EXPECT_EQ(repeatingDialDue(repeatingDueAt(c.interval, c.from), c.now), c.due);
    }
}

// A dial time counts when it lies after the last tick and not after now. With 11:05 in the list,
// ticks at 11:04 and 11:06 enclose it and dial, but a last tick at 11:05 already used it up. Rows
// without a last tick stand for a day with no tick so far, so 6:30 is due at 6:30 but nothing is
// at 0:00.
TEST(DialScheduleTest, AbsoluteDialIsDueOnceFromItsTimeOn) {
    const std::vector<ClockTime> several{{6, 30}, {11, 5}, {23, 59}};
    struct Case {
        std::vector<ClockTime> times;
        std::optional<ClockTime> lastTick;
        ClockTime now;
        bool due;
    } cases[] = {
        {{{11, 5}}, ClockTime{11, 4}, {11, 5}, true},
        {{{11, 5}}, ClockTime{11, 4}, {11, 6}, true},    // the tick drifted past 11:05
        {{{11, 5}}, ClockTime{11, 5}, {11, 6}, false},   // dialled at the tick before
        {{{11, 5}}, ClockTime{1, 14}, {1, 15}, false},
        {{{11, 5}}, ClockTime{5, 10}, {5, 11}, false},
        {{}, std::nullopt, {0, 0}, false},
        {several, std::nullopt, {0, 0}, false},          // the first tick of a new day
        {several, std::nullopt, {6, 30}, true},
        {several, ClockTime{23, 58}, {23, 59}, true},
        {several, ClockTime{11, 5}, {11, 6}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text(c.now));
        EXPECT_EQ(absoluteDialDue(c.times, c.lastTick, c.now), c.due);
    }
}

// The row for 29 December 1899 at 18:00 guards the dates before day 0: its value is -1.75, and
// rounding that down without clearing the time would give Thursday, 5, instead of Friday, 6. The
// two rows for 7 January 2024 show that the time of day does not change the weekday.
TEST(DialScheduleTest, WeekDayCountsFromSunday) {
    struct Case {
        DateParts date;
        int weekDay;
    } cases[] = {
        {{1899, 12, 30, 0, 0, 0}, 7}, {{1899, 12, 29, 18, 0, 0}, 6}, {{2024, 1, 7, 0, 0, 0}, 1},
        {{2024, 1, 7, 23, 59, 59}, 1}, {{2024, 1, 8, 0, 0, 0}, 2}, {{2024, 1, 13, 12, 0, 0}, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::data::formatOleDate(makeOleDate(c.date)));
        EXPECT_EQ(weekDayOf(makeOleDate(c.date)), c.weekDay);
    }
}

TEST(DialScheduleTest, StoredTimesOutOfRangeAreRefusedAndEmptyOnesNeverMatch) {
    struct Case {
        const char* name;
        Variant value;
        bool ok;
        std::optional<ClockTime> time;
    } cases[] = {
        {"null", Variant(), true, std::nullopt},
        {"empty text", Variant(""), true, std::nullopt},
        {"time of day", Variant(makeOleDate({1899, 12, 30, 11, 5, 0})), true, ClockTime{11, 5}},
        {"date and time", Variant(makeOleDate({2024, 1, 7, 23, 59, 0})), true, ClockTime{23, 59}},
        {"stored as a number", Variant(0.5), true, ClockTime{12, 0}},
        {"text", Variant("11:05"), false, std::nullopt},
        {"far beyond any date", Variant(1e12), false, std::nullopt},
        {"not a number", Variant(std::numeric_limits<double>::quiet_NaN()), false, std::nullopt},
        {"yes/no", Variant(true), false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = scheduleTimeFromField(c.value);
        // A mismatch here ends the whole test, so later rows are not run. For refused rows the
        // time column is not looked at.
        ASSERT_EQ(static_cast<bool>(read), c.ok);
        if (read) {
            EXPECT_EQ(*read, c.time);
        }
    }
}

} // namespace
} // namespace mail
