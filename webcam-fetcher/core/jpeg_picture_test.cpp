/*
 * Round-trip tests of the JPEG decoder: test::encodeJpeg makes small pictures in memory, and
 * decodeJpeg gets them whole, with bytes altered, or with bytes missing. Damage is placed by
 * searching the encoded bytes for a marker and counting from there, so the tests depend on the
 * layout libjpeg's encoder writes. Refusals are told apart by error code, and where the reason
 * matters by a piece of the message.
 */
#include "webcam-fetcher/core/jpeg_picture.h"
#include "webcam-fetcher/core/jpeg_test_support.h"

#include <gtest/gtest.h>

namespace snapwell {
namespace {

TEST(JpegPicture, DecodesToRgbRows) {
    const auto picture = decodeJpeg(test::encodeJpeg(40, 24, 1));
    ASSERT_TRUE(picture) << picture.error().message;
    EXPECT_EQ(picture->width, 40);
    EXPECT_EQ(picture->height, 24);
    // 2880 bytes. This is an ASSERT because the lines below index into the buffer.
    ASSERT_EQ(picture->rgb.size(), 40u * 24u * 3u);
    // The blue channel of seed 1 is 90 everywhere (within JPEG's loss).
    EXPECT_NEAR(picture->rgb[2], 90, 8);
    // Index 2879 is the blue byte of the bottom right pixel. The buffer starts out as zeros, so 90
    // here shows that the last row was really written.
    EXPECT_NEAR(picture->rgb[picture->rgb.size() - 1], 90, 8);
}

TEST(JpegPicture, BrokenDataComesBackAsAnErrorInsteadOfEndingTheProcess) {
    const std::string good = test::encodeJpeg(64, 64, 2);
    std::string corruptHeader = good;
    // The frame header's precision byte (SOF0 follows the default tables); 0xFF there is fatal.
    const auto sof = corruptHeader.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    // Two marker bytes and two length bytes come before the precision, hence offset 4.
    corruptHeader[sof + 4] = static_cast<char>(0xFF);

    struct Case {
        const char* name;
        std::string bytes;
    };
    // The first three cases stop at decodeJpeg's own check of length and start marker
    // ("\xFF\xD8\xFF" has only 3 bytes). The other three pass it and have to be refused through
    // libjpeg.
    const Case cases[] = {
        {"empty", ""},
        {"a web page", "<html><body>404 Not Found</body></html>"},
        {"only the start marker", "\xFF\xD8\xFF"},
        {"start marker and garbage", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(100, 'x')},
        {"cut inside the header", good.substr(0, 120)},
        {"bad frame header", corruptHeader},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto picture = decodeJpeg(c.bytes);
        ASSERT_FALSE(picture);
        EXPECT_EQ(picture.error().code, ERROR_NOT_A_PICTURE);
    }
}

TEST(JpegPicture, DataCutShortOrCorruptIsNoPicture) {
    // libjpeg decodes these with warnings only, making up grey rows where the data is missing.
    const std::string good = test::encodeJpeg(64, 64, 3);
    const auto scan = good.find("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    // Halfway between the scan marker and the end of the file, so the damage falls behind the
    // headers.
    const std::size_t middle = scan + (good.size() - scan) / 2;
    std::string foreignMarker = good;
    foreignMarker.replace(middle, 2, "\xFF\xD3"); // a restart marker the picture never announced
    std::string extraneous = good;
    extraneous.insert(good.size() - 2, "garbage"); // bytes between the data and its end marker

    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"half the picture", good.substr(0, good.size() / 2)},
        {"cut one byte before the end", good.substr(0, good.size() - 1)},
        {"cut, then an end marker", good.substr(0, middle) + "\xFF\xD9"},
        {"a marker inside the data", foreignMarker},
        {"extraneous bytes before the end marker", extraneous},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto picture = decodeJpeg(c.bytes);
        ASSERT_FALSE(picture);
        EXPECT_EQ(picture.error().code, ERROR_NOT_A_PICTURE);
        // notAPicture's own prefix does not contain "JPEG", so the word shows that the text of
        // libjpeg's warning was kept.
        EXPECT_NE(picture.error().message.find("JPEG"), std::string::npos) << picture.error().message;
    }
    // Bytes after the end marker are no damage.
    EXPECT_TRUE(decodeJpeg(good + "trailing"));
}

TEST(JpegPicture, PixelBoundIsCheckedBeforeDecoding) {
    const std::string bytes = test::encodeJpeg(100, 50, 0);
    // 100 x 50 is exactly 5000 pixels: the bound itself is allowed, one less refuses the picture.
    EXPECT_TRUE(decodeJpeg(bytes, 5000));
    const auto refused = decodeJpeg(bytes, 4999);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("4999 pixels"), std::string::npos) << refused.error().message;
}

TEST(JpegPicture, FileErrorsAreToldApartFromBadPictures) {
    const auto missing = decodeJpegFile("/nonexistent-folder/none.jpg");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ERROR_PICTURE_UNREADABLE);
}

} // namespace
} // namespace snapwell
