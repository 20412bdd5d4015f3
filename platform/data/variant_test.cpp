/*
 * Checks the OLE date functions against fixed day numbers in both directions, then null handling
 * and conversions of the value type. The date cases are tables walked by one loop, with the row's
 * number or text put in the trace so that a failure names its row.
 */
#include "platform/data/variant.h"

#include <gtest/gtest.h>

namespace platform::data {
namespace {

TEST(OleDate, KnownDatesAndRoundTrips) {
    struct Case {
        DateParts parts;
        double ole;
    };
    // Day 0 is the epoch itself, so 1 January 1900 is 2. The times are exact binary fractions
    // (12/24 = 0.5, 18/24 = 0.75), so the hour comes back without rounding.
    const Case cases[] = {
        {{1899, 12, 30, 0, 0, 0}, 0.0},
        {{1900, 1, 1, 0, 0, 0}, 2.0},
        {{2000, 2, 29, 12, 0, 0}, 36585.5},
        {{2024, 12, 31, 18, 0, 0}, 45657.75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ole);
        EXPECT_DOUBLE_EQ(makeOleDate(c.parts).value, c.ole);
        const DateParts back = dateParts(OleDate{c.ole});
        EXPECT_EQ(back.year, c.parts.year);
        EXPECT_EQ(back.month, c.parts.month);
        EXPECT_EQ(back.day, c.parts.day);
        EXPECT_EQ(back.hour, c.parts.hour);
    }
}

TEST(OleDate, ParsesBothWrittenFormsAndRefusesOthers) {
    struct Case {
        const char* text;
        bool ok;
        double ole;
    };
    const Case cases[] = {
        {"2000-02-29 12:00", true, 36585.5},
        {"2/29/2000 12:00:00", true, 36585.5},
        {"1900-01-01", true, 2.0},
        {"2001-02-29", false, 0},
        {"13/1/2000", false, 0},
        {"2000-01-01 25:00", false, 0},
        {"yesterday", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts at a value that no accepted row expects, so a parser that returned true without
        // storing a result would fail the comparison below.
        OleDate d{-1};
        EXPECT_EQ(parseOleDate(c.text, d), c.ok);
        if (c.ok) {
            EXPECT_DOUBLE_EQ(d.value, c.ole);
        }
    }
}

TEST(Variant, NullIsNotEmptyTextAndConvertsToZeroes) {
    const Variant null;
    const Variant empty("");
    EXPECT_TRUE(null.isNull());
    EXPECT_FALSE(empty.isNull());
    EXPECT_FALSE(null == empty);
    EXPECT_EQ(null.toText(), "");
    EXPECT_EQ(null.toLong(), 0);
    EXPECT_FALSE(null.toBool());
    EXPECT_EQ(Variant(2.5).toLong(), 2); // halves go to the even neighbour
    EXPECT_EQ(Variant(3.5).toLong(), 4);
    EXPECT_EQ(Variant::integer(7).type(), VariantType::Integer);
    EXPECT_EQ(Variant(OleDate{36585.5}).toText(), "2000-02-29 12:00:00");
}

} // namespace
} // namespace platform::data
