#include "mail-server/link/dial_schedule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mail {
namespace {

using platform::data::DateParts;
using platform::data::makeOleDate;
using platform::data::Variant;

std::string text(ClockTime t) { return std::to_string(t.hour) + ":" + std::to_string(t.minute); }

TEST(DialScheduleTest, RepeatingDialIsDueOnlyAtTheExactMinute) {
    struct Case {
        int interval;
        ClockTime last;
        ClockTime now;
        bool due;
    } cases[] = {
        {90, {10, 15}, {11, 45}, true},   {90, {10, 15}, {11, 44}, false},  {90, {10, 15}, {11, 46}, false},
        {90, {11, 45}, {13, 15}, true},   {45, {23, 30}, {0, 15}, true},    {45, {23, 30}, {23, 15}, false},
        {59, {10, 1}, {11, 0}, true},     {60, {10, 59}, {11, 59}, true},   {61, {10, 59}, {12, 0}, true},
        {1440, {8, 0}, {8, 0}, true},     {1440, {8, 0}, {8, 1}, false},    {2880, {8, 0}, {8, 0}, true},
        {1500, {8, 0}, {9, 0}, true},     {0, {7, 20}, {7, 20}, true},      {0, {7, 20}, {7, 21}, false},
        {MAX_DIAL_INTERVAL, {0, 0}, {18, 7}, true}, {-5, {10, 0}, {9, 55}, false}, {-5, {10, 0}, {10, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.interval) + " from " + text(c.last) + " at " + text(c.now));
        EXPECT_EQ(repeatingDialDue(c.interval, c.last, c.now), c.due);
    }
}

TEST(DialScheduleTest, AbsoluteDialMatchesHourAndMinuteOfAnyTime) {
    const std::vector<ClockTime> several{{6, 30}, {11, 5}, {23, 59}};
    struct Case {
        std::vector<ClockTime> times;
        ClockTime now;
        bool due;
    } cases[] = {
        {{{11, 5}}, {11, 5}, true}, {{{11, 5}}, {1, 15}, false}, {{{11, 5}}, {5, 11}, false},
        {{}, {0, 0}, false},        {several, {6, 30}, true},    {several, {23, 59}, true},
        {several, {0, 0}, false},   {several, {11, 6}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text(c.now));
        EXPECT_EQ(absoluteDialDue(c.times, c.now), c.due);
    }
}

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
        ASSERT_EQ(static_cast<bool>(read), c.ok);
        if (read) {
            EXPECT_EQ(*read, c.time);
        }
    }
}

} // namespace
} // namespace mail
