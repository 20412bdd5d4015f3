/*
 * Checks the date functions against tables of cases: text to date, date to text, time of day and
 * month arithmetic. Tests that depend on a locale pin one through setDateLocale, and their fixture
 * resets it afterwards. Expected values come from date() or from a fraction of a day, so 19:00
 * alone is 19/24. Values that carry a time are compared within a small tolerance.
 */
#include "platform/dates/dates.h"

#include <gtest/gtest.h>

namespace platform::dates {
namespace {

using platform::data::DateParts;
using platform::data::makeOleDate;

// A call without a time gives midnight of that day, which lets a test compare whole days.
OleDate date(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
    DateParts p;
    p.year = y, p.month = m, p.day = d, p.hour = hh, p.minute = mm, p.second = ss;
    return makeOleDate(p);
}

// setDateLocale changes state outside the test object, so a locale pinned by one test would reach
// the next without the reset in TearDown.
class DateLocale : public ::testing::Test {
protected:
    void TearDown() override { setDateLocale(""); }
};

TEST_F(DateLocale, ShortDatesFollowThePinnedLocale) {
    struct Case {
        const char* locale;
        const char* pattern;
        const char* shown; // 2024-03-05
    };
    const Case cases[] = {
        {"en_US", "M/d/yyyy", "3/5/2024"},
        {"de_DE", "dd.MM.yyyy", "05.03.2024"},
        {"C", "yyyy-MM-dd", "2024-03-05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        setDateLocale(c.locale);
        EXPECT_EQ(shortDatePattern(), c.pattern);
        // The 19:30 is there to show that the short form drops the time; reading the text back
        // must therefore give midnight of the same day.
        EXPECT_EQ(formatShortDate(date(2024, 3, 5, 19, 30)), c.shown);
        // What is shown reads back as the same day.
        auto back = CDate(c.shown);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->value, date(2024, 3, 5).value);
    }
}

TEST_F(DateLocale, ParsesByTheLocaleOrderAndAlwaysIso) {
    struct Case {
        const char* locale;
        const char* text;
        bool valid;
        OleDate expected;
    };
    // The same text means different days by locale: "3/5/2024" is 5 March under en_US and 3 May
    // under de_DE. A month of 31 is refused, not reread in the other order. Two-digit years fall
    // in both centuries: 99 gives 1999 and 29 gives 2029.
    const Case cases[] = {
        {"en_US", "3/5/2024", true, date(2024, 3, 5)},
        {"en_US", "12/31/99", true, date(1999, 12, 31)},
        {"en_US", "1/2/29", true, date(2029, 1, 2)},
        {"en_US", "2024-12-31", true, date(2024, 12, 31)},
        {"en_US", "31/12/2024", false, {}},
        {"en_US", "2/30/2024", false, {}},
        {"en_US", "2/29/2024 19:05", true, date(2024, 2, 29, 19, 5)},
        {"en_US", "2/29/2023", false, {}},
        {"de_DE", "3/5/2024", true, date(2024, 5, 3)},
        {"de_DE", "31.12.2024", true, date(2024, 12, 31)},
        {"de_DE", " 31.12.2024 23:59:59 ", true, date(2024, 12, 31, 23, 59, 59)},
        {"de_DE", "12/31/2024", false, {}},
        {"de_DE", "2024-02-01", true, date(2024, 2, 1)},
        {"de_DE", "19:00:00", true, OleDate{19.0 / 24.0}},
        {"de_DE", "", false, {}},
        {"de_DE", "today", false, {}},
        {"de_DE", "1.2.3.4", false, {}},
        {"de_DE", "31.12.2024 25:00", false, {}},
        {"de_DE", "31.12.123", false, {}},
        {"de_DE", std::string(200, '1').c_str(), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " '" + c.text + "'");
        setDateLocale(c.locale);
        EXPECT_EQ(IsDate(c.text), c.valid);
        auto parsed = CDate(c.text);
        // Stops the test on a mismatch, since the branches below read the value or the error, and
        // just one of them exists.
        ASSERT_EQ(parsed.ok(), c.valid);
        if (c.valid) {
            EXPECT_NEAR(parsed->value, c.expected.value, 1e-9);
        } else {
            EXPECT_EQ(parsed.error().code, 13);
        }
    }
}

TEST(TimeOfDay, ReadsTheTwentyFourHourClockOnly) {
    struct Case {
        const char* text;
        double seconds; // -1: refused
    };
    // One-digit hours are accepted ("0:05" is 5 * 60 = 300 seconds) but one-digit minutes are not
    // ("10:0").
    const Case cases[] = {
        {"10:00:00", 36000}, {"19:00", 68400}, {"0:05", 300}, {"23:59:59", 86399},
        {"24:00", -1},       {"7:60", -1},     {"7 PM", -1},  {"10:00:00 AM", -1},
        {"10:0", -1},        {"", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto t = parseTimeOfDay(c.text);
        ASSERT_EQ(t.has_value(), c.seconds >= 0);
        if (t) {
            EXPECT_NEAR(t->value * 86400.0, c.seconds, 1e-6);
        }
    }
}

TEST_F(DateLocale, GeneralDateShowsTimesAloneAndDatesWithTheirTime) {
    setDateLocale("en_US");
    EXPECT_EQ(formatGeneralDate(OleDate{19.0 / 24.0}), "19:00:00");
    EXPECT_EQ(formatGeneralDate(date(2024, 3, 5)), "3/5/2024");
    EXPECT_EQ(formatGeneralDate(date(2024, 3, 5, 7, 8, 9)), "3/5/2024 07:08:09");
    // A stored value a hair below a whole second still shows that second.
    EXPECT_EQ(formatTimeOfDay(OleDate{date(2024, 3, 5, 7, 8, 9).value - 1e-9}), "07:08:09");
}

TEST(AddMonths, ClampsToTheEndOfTheMonth) {
    struct Case {
        OleDate from;
        int months;
        OleDate expected;
    };
    // 31 March less one month has no 31st to land on, so it becomes 29 February in 2024 and 28
    // February in 2023. The noon case shows that the time of day is kept.
    const Case cases[] = {
        {date(2024, 3, 31), -1, date(2024, 2, 29)},
        {date(2023, 3, 31), -1, date(2023, 2, 28)},
        {date(2024, 1, 31), 1, date(2024, 2, 29)},
        {date(2024, 1, 15, 12), -1, date(2023, 12, 15, 12)},
        {date(2024, 12, 31), 2, date(2025, 2, 28)},
        {date(2024, 5, 31), -12, date(2023, 5, 31)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.months);
        EXPECT_NEAR(addMonths(c.from, c.months).value, c.expected.value, 1e-9);
    }
}

} // namespace
} // namespace platform::dates
