/*
 * Checks both tables through the public functions, including replacement, unknown numbers and
 * refused picture names. The tables are global and never cleared, so what one test registers stays
 * visible to the others.
 */
#include "platform/resources/resources.h"

#include <gtest/gtest.h>

namespace platform::resources {
namespace {

TEST(ResourcesTest, StringTableAnswersByNumberAndLaterEntriesReplace) {
    registerStrings({{101, "Cannot open the file"}, {102, "Error"}});
    registerStrings({{102, "Failure"}});
    EXPECT_EQ(ResString(101), "Cannot open the file");
    EXPECT_EQ(ResString(102), "Failure");
    EXPECT_EQ(ResString(999), "");
    EXPECT_FALSE(hasString(999));
}

TEST(ResourcesTest, PicturesComeFromRegistrationAndEmbeddedFiles) {
    registerPicture("dot", {1, 2, 3});
    auto registered = picture("dot");
    ASSERT_TRUE(registered.ok());
    EXPECT_EQ(registered.value(), (std::vector<unsigned char>{1, 2, 3}));

    auto embedded = picture("red_4x3.png");
    ASSERT_TRUE(embedded.ok()) << embedded.error().message;
    ASSERT_GT(embedded->size(), 8u);
    // Index 1, because a PNG file starts with the byte 0x89 and the letters PNG follow it.
    EXPECT_EQ((*embedded)[1], 'P'); // PNG signature

    struct Case {
        const char* name;
    };
    // The last two point at a picture that exists, but their slash must stop the lookup.
    for (const Case& c : {Case{"missing.png"}, Case{""}, Case{"../red_4x3.png"}, Case{"sub/red_4x3.png"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(picture(c.name).ok());
    }
}

} // namespace
} // namespace platform::resources
