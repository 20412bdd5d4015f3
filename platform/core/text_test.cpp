/*
 * Runs the text cleaners over tables of input and expected output, naming the input of a row that
 * fails. The rows concentrate on edges: a limit that falls inside a character, sequences that
 * never end, and names made only of dots.
 */
#include "platform/core/text.h"

#include <gtest/gtest.h>

namespace {

TEST(CleanLine, ControlCharactersBecomeSpacesAndLengthIsCapped) {
    // CR and LF each become a space, so "a\r\nb" keeps its length. In the last row a limit of 3
    // falls inside the second é, and only two bytes remain.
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

TEST(StripTerminalControls, EscapeSequencesAndControlsAreRemoved) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain <b>text</b>", "plain <b>text</b>"},
        {"two\nlines\tand tab", "two\nlines\tand tab"},
        {"\x1b[31mred\x1b[0m", "red"},
        {"\x1b[2J\x1b[1;1Hclear", "clear"},
        {"\x1b]0;new title\x07" "after", "after"},
        {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"},
        {"\xc2\x9b" "31mC1 csi", "C1 csi"},
        {"caf\xc3\xa9 stays", "caf\xc3\xa9 stays"},
        {"bell\x07 cr\r back\b del\x7f", "bell cr back del"},
        {"\x1b" "creset", "reset"},
        {"unterminated \x1b]0;title", "unterminated "},
        {"trailing escape\x1b", "trailing escape"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(platform::stripTerminalControls(c.in), c.out);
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
    // One text is the start of the other, so only the length check tells them apart.
    EXPECT_FALSE(platform::equalsIgnoreCase("bob", "bobby"));
    EXPECT_EQ(platform::trim("  \t a b \r\n"), "a b");
    EXPECT_EQ(platform::trim(" \r\n"), "");
}

} // namespace
