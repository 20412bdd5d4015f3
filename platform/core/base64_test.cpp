/*
 * Checks the Base64 functions from three sides: fixed pairs in both directions, round trips over
 * all byte values, and malformed texts that the decoder must refuse. The tables are walked with
 * SCOPED_TRACE, so a failure names its row.
 */
#include "platform/core/base64.h"

#include <gtest/gtest.h>

namespace {

TEST(Base64, EncodesAndDecodesTheKnownVectors) {
    // RFC 4648 section 10, plus bytes that use the last two alphabet characters and NUL.
    struct Case {
        // A std::string with an explicit length, because a C string would end at the first NUL
        // byte of the binary rows.
        std::string plain;
        const char* encoded;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xfb\xff\xbf", 3), "+/+/"},
        {std::string("\0\0\0\0", 4), "AAAAAA=="},
        {"user:pass word", "dXNlcjpwYXNzIHdvcmQ="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(platform::base64Encode(c.plain), c.encoded);
        auto decoded = platform::base64Decode(c.encoded);
        // Stops the test here on a failure, before the result is dereferenced below.
        ASSERT_TRUE(decoded.ok()) << decoded.error().message;
        EXPECT_EQ(*decoded, c.plain);
    }
}

TEST(Base64, EveryByteValueSurvivesARoundTrip) {
    std::string all;
    for (int i = 0; i < 256; ++i) {
        all += static_cast<char>(i);
    }
    // Lengths 256, 255, 254 and 253 leave 1, 0, 2 and 1 bytes after the groups of three, so each
    // form of padding occurs.
    for (std::size_t cut = 0; cut < 4; ++cut) {
        const std::string bytes = all.substr(cut);
        auto decoded = platform::base64Decode(platform::base64Encode(bytes));
        ASSERT_TRUE(decoded.ok());
        EXPECT_EQ(*decoded, bytes);
    }
}

TEST(Base64, MalformedTextIsRefused) {
    struct Case {
        const char* text;
        const char* fault;
    } cases[] = {
        {"Zg=", "length not a multiple of four"},
        {"Zm9vY", "length not a multiple of four"},
        {"Zm 9v", "blank inside"},
        {"Zm9v\r\n", "line break"},
        {"Zm9-", "URL-safe alphabet"},
        {"Zm9_", "URL-safe alphabet"},
        {"Z=9v", "padding in the middle"},
        {"Zg==Zm9v", "padding before more data"},
        {"Z===", "three padding characters"},
        {"====", "padding only"},
        {"Zh==", "non-zero bits under two paddings"},
        {"Zm9=", "non-zero bits under one padding"},
        {"Zm9v\xc3\xa9==", "non-ASCII byte"},
    };
    for (const auto& c : cases) {
        // The fault text only labels the row; it is not compared with the decoder's message, which
        // may word the fault differently.
        SCOPED_TRACE(c.fault);
        auto decoded = platform::base64Decode(c.text);
        ASSERT_FALSE(decoded.ok());
        EXPECT_EQ(decoded.error().code, platform::BASE64_INVALID);
        EXPECT_NE(decoded.error().message.find("Base64"), std::string::npos);
    }
}

} // namespace
