#include "platform/core/encoding.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Encoding, TellsUtf8FromOtherBytes) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"plain", true},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
        {"caf\xE9", false},             // Windows-1252 é
        {"\xC0\xAF", false},            // overlong '/'
        {"\xED\xA0\x80", false},        // a surrogate
        {"\xF4\x90\x80\x80", false},    // past U+10FFFF
        {"\xE2\x82", false},            // cut short
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid);
    }
}

TEST(Encoding, DecodesWindowsText) {
    EXPECT_EQ(windows1252ToUtf8("caf\xE9 \x80 \x93x\x94 \x81"), "caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D \xC2\x81");
    EXPECT_EQ(textFromWindows("caf\xC3\xA9"), "caf\xC3\xA9"); // already UTF-8: kept
    EXPECT_EQ(textFromWindows("caf\xE9"), "caf\xC3\xA9");
    EXPECT_EQ(utf16leToUtf8(std::string("c\0a\0f\0\xE9\0=\xD8\x00\xDE", 12)), "caf\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(utf16leToUtf8(std::string("\x00\xD8x\0", 4)), "\xEF\xBF\xBDx");
}

} // namespace
} // namespace platform
