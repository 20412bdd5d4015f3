/*
 * Runs a table of header texts through the parser and compares each result with the expected
 * seconds or with no value. Several accepted rows write one instant in different forms.
 */
#include "news-scanner/scanner/article_date.h"

#include <gtest/gtest.h>

namespace scanner {
namespace {

TEST(ArticleDate, ReadsTheFormsPostersWriteAndRefusesTheRest) {
    constexpr std::int64_t noon = 1'797'595'200; // Fri, 18 Dec 2026 12:00:00 UTC
    // In the -1200 row, 23:59:59 plus 12 hours is 11:59:59 the next day, one second before noon.
    const struct {
        const char* text;
        std::optional<std::int64_t> seconds;
    } cases[] = {
        {"Fri, 18 Dec 2026 12:00:00 +0000", noon},
        {"18 Dec 2026 12:00:00 GMT", noon},
        {"Fri,18 dec 2026 13:30 +0130", noon},
        {"Fri, 18 Dec 26 07:00:00 EST", noon},
        {"Thu, 17 Dec 2026 23:59:59 -1200", noon - 1},
        {"Sat, 29 Feb 1992 00:00:00 +0000", 699'321'600}, // a leap day
        {"Thu, 01 Jan 1970 00:00:00 +0000", 0},
        {"", std::nullopt},
        {"yesterday", std::nullopt},
        {"Fri, 18 Foo 2026 12:00:00 +0000", std::nullopt},
        {"Fri, 18 Dec 2026 25:00:00 +0000", std::nullopt},
        {"Fri, 18 Dec 2026 12:00:00 +00", std::nullopt},
        {"Fri 18 Dec 2026 12:00:00 +0000", std::nullopt}, // a day name needs its comma
    };
    for (const auto& c : cases) {
        // Adds the row's text to a failure message, since the rows share one expectation.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseArticleDate(c.text), c.seconds);
    }
}

} // namespace
} // namespace scanner
