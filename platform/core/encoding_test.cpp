/*
 * Feeds the UTF-8 converters byte strings with known results and compares the output byte for
 * byte. Tables hold valid and malformed input, and each row is traced so that a failure tells
 * which one broke. The incremental checker has no table of verdicts: the whole-text check serves
 * as its reference, so the two must agree on every text tried here.
 */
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
    // The length is given because the literal holds NUL bytes, at the first of which a plain C
    // string would end. The last four bytes are the pair D83D DE00, which joins into U+1F600.
    EXPECT_EQ(utf16leToUtf8(std::string("c\0a\0f\0\xE9\0=\xD8\x00\xDE", 12)), "caf\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(utf16leToUtf8(std::string("\x00\xD8x\0", 4)), "\xEF\xBF\xBDx");
}

TEST(Encoding, DecodesTextFilesByTheirMark) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string text;
    };
    // Some literals are split after the mark because a hex escape takes in every hex digit that
    // follows: "\xFEa" would be one escape, not two bytes.
    const Case cases[] = {
        {"UTF-16LE", std::string("\xFF\xFE" "a\0\xE9\0\r\0", 8), "a\xC3\xA9\r"},
        {"UTF-16BE", std::string("\xFE\xFF" "\0a\0\xE9\xD8\x3D\xDE\x00", 10), "a\xC3\xA9\xF0\x9F\x98\x80"},
        {"UTF-16BE, lone high surrogate at the end", std::string("\xFE\xFF\0a\xD8\x3D", 6), "a\xEF\xBF\xBD"},
        {"UTF-8 mark", "\xEF\xBB\xBF" "caf\xC3\xA9", "caf\xC3\xA9"},
        {"UTF-8 mark, then Windows-1252", "\xEF\xBB\xBF" "caf\xE9", "caf\xC3\xA9"},
        {"no mark", "caf\xE9", "caf\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(textFileToUtf8(c.bytes), c.text);
    }
}

TEST(Encoding, ChecksUtf8InPiecesWhereverTheyAreCut) {
    for (const std::string text : {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "z", "ab\xE2\x82", "a\xE9" "b", "\xF0\x9F\x98"}) {
        for (std::size_t cut1 = 0; cut1 <= text.size(); ++cut1) {
            for (std::size_t cut2 = cut1; cut2 <= text.size(); ++cut2) {
                SCOPED_TRACE(testing::Message() << text << " cut at " << cut1 << ", " << cut2);
                // A fresh checker for each pair of cuts, since it carries state between pieces.
                // Equal cuts also feed it empty pieces.
                Utf8Check check;
                check.feed(std::string_view(text).substr(0, cut1));
                check.feed(std::string_view(text).substr(cut1, cut2 - cut1));
                check.feed(std::string_view(text).substr(cut2));
                EXPECT_EQ(check.finish(), isValidUtf8(text));
            }
        }
    }
}

} // namespace
} // namespace platform
