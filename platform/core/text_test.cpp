#include "platform/core/text.h"

#include <gtest/gtest.h>

namespace {

TEST(CleanLine, ControlCharactersBecomeSpacesAndLengthIsCapped) {
    struct Case {
        const char* in;
        std::size_t max;
        const char* out;
    } cases[] = {
        {"plain", 200, "plain"},
        {"a\r\nb", 200, "a  b"},
        {"tab\there\x7f", 200, "tab here "},
        {"abcdef", 3, "abc"},
        {"\xc3\xa9\xc3\xa9", 3, "\xc3\xa9"}, // never half a character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(platform::cleanLine(c.in, c.max), c.out);
    }
}

TEST(SafeFileName, NamesNeverLeaveTheirFolder) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"picture.jpg", "picture.jpg"}, {"../../etc/passwd", "_.._etc_passwd"}, {"..", "_"},
        {"", "_"},                      {"a\\b:c", "a_b_c"},                     {" .hidden", "hidden"},
        {"x\ny", "x_y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(platform::safeFileName(c.in), c.out);
    }
}

TEST(Ascii, CaseFoldingAndTrim) {
    EXPECT_EQ(platform::toUpperAscii("inMail-1"), "INMAIL-1");
    EXPECT_EQ(platform::toLowerAscii("Bob@Example.ORG"), "bob@example.org");
    EXPECT_TRUE(platform::equalsIgnoreCase("User_Email", "USER_email"));
    EXPECT_FALSE(platform::equalsIgnoreCase("bob", "bobby"));
    EXPECT_EQ(platform::trim("  \t a b \r\n"), "a b");
    EXPECT_EQ(platform::trim(" \r\n"), "");
}

} // namespace
