/*
 * Tests header checks, size arithmetic, row order and colour tables of DIB sections, then the
 * rounding of the screen depth. Headers come from one helper, so a case names only the fields it
 * is about. The steps of the screen test depend on their order: first no application, then a live
 * one, then depths set by hand, which are put back to 0 at the end.
 */
#include "platform/gfx/dib_section.h"
#include "platform/gfx/palette.h"
#include "platform/gfx/screen.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

namespace gfx = platform::gfx;

namespace {

gfx::BITMAPINFOHEADER header(int w, int h, int bits, std::uint32_t compression = gfx::BI_RGB, std::uint32_t used = 0) {
    // biSize and biPlanes keep their defaults of 40 and 1, so these headers are valid in both.
    gfx::BITMAPINFOHEADER hd;
    hd.biWidth = w;
    hd.biHeight = h;
    hd.biBitCount = static_cast<std::uint16_t>(bits);
    hd.biCompression = compression;
    hd.biClrUsed = used;
    return hd;
}

TEST(DibHeader, ChecksSizesDepthsAndCompression) {
    // Most failing rows break one rule each. In the row with both sides at 32767 each side passes
    // and only the pixel count is too large; INT32_MIN checks that taking the absolute value does
    // not overflow.
    struct Case {
        gfx::BITMAPINFOHEADER h;
        bool ok;
    } cases[] = {
        {header(1, 1, 1), true},
        {header(5, -3, 24), true},
        {header(-5, 3, 32, gfx::BI_BITFIELDS), true},
        {header(4, 4, 8, gfx::BI_RLE8), true},
        {header(0, 3, 24), false},
        {header(3, 0, 24), false},
        {header(4, 4, 2), false},
        {header(4, 4, 0), false},
        {header(4, 4, 24, gfx::BI_BITFIELDS), false},
        {header(4, 4, 8, gfx::BI_RLE4), false},
        {header(4, 4, 24, 9), false},
        {header(static_cast<int>(gfx::IMAGE_MAX_SIDE) + 1, 1, 8), false},
        {header(static_cast<int>(gfx::IMAGE_MAX_SIDE), static_cast<int>(gfx::IMAGE_MAX_SIDE), 8), false},
        {header(INT32_MIN, 1, 8), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.h.biWidth << "x" << c.h.biHeight << "x" << c.h.biBitCount);
        EXPECT_EQ(gfx::checkDibHeader(c.h).ok(), c.ok);
    }
    // Set by hand, since the helper has no argument for the planes.
    auto planes = header(1, 1, 8);
    planes.biPlanes = 2;
    EXPECT_FALSE(gfx::checkDibHeader(planes).ok());
}

TEST(DibHeader, StrideAndColourCount) {
    // Rows fill whole groups of 4 bytes: 1 bit takes 4 bytes, 15 bytes take 16, and 33 bits take 8
    // bytes.
    EXPECT_EQ(gfx::dibStride(1, 1), 4);
    EXPECT_EQ(gfx::dibStride(5, 24), 16);
    EXPECT_EQ(gfx::dibStride(33, 1), 8);
    EXPECT_EQ(gfx::dibColorCount(header(1, 1, 8, gfx::BI_RGB, 300)), 256);
    EXPECT_EQ(gfx::dibColorCount(header(1, 1, 8)), 256);
    EXPECT_EQ(gfx::dibColorCount(header(1, 1, 24)), 0);
    // Above 8 bits a colour table is optional, so the stated count is kept.
    EXPECT_EQ(gfx::dibColorCount(header(1, 1, 24, gfx::BI_RGB, 16)), 16);
    // A 1-bit table has two entries whatever the header claims.
    EXPECT_EQ(gfx::dibColorCount(header(1, 1, 1, gfx::BI_RGB, 256)), 2);
    EXPECT_EQ(gfx::dibColorCount(header(1, 1, 4, gfx::BI_RGB, 20)), 16);
}

TEST(DibSection, OwnsRowsInEitherOrderAndItsTable) {
    const gfx::RGBQUAD two[] = {{1, 2, 3, 0}, {4, 5, 6, 0}};
    // Three 8-bit pixels pad to a row of 4 bytes, two rows make 8. The header asks for 4 colours
    // and gets 2, so entries 2 and 3 are black.
    auto up = gfx::DibSection::create(header(3, 2, 8, gfx::BI_RGB, 4), two, 2);
    ASSERT_TRUE(up.ok());
    EXPECT_EQ(up->stride(), 4u);
    EXPECT_EQ(up->bitsSize(), 8u);
    ASSERT_EQ(up->colorTable().size(), 4u);
    EXPECT_EQ(up->colorTable()[1].rgbRed, 6);
    EXPECT_EQ(up->colorTable()[3].rgbRed, 0);
    EXPECT_EQ(up->scanLine(0), up->bits() + 4);  // the top row is stored last
    auto down = gfx::DibSection::create(header(3, -2, 8));
    ASSERT_TRUE(down.ok());
    EXPECT_EQ(down->scanLine(0), down->bits());
    EXPECT_EQ(down->height(), 2);

    gfx::RGBQUAD got[4];
    // Only entry 3 is left in the table, so one colour is read from `two` although the count says
    // 5.
    EXPECT_EQ(up->SetDIBColorTable(3, 5, two), 1);
    EXPECT_EQ(up->GetDIBColorTable(2, 10, got), 2);
    // got[1] is table entry 3, just set from two[0].
    EXPECT_EQ(got[1].rgbBlue, 1);
    EXPECT_EQ(up->GetDIBColorTable(4, 1, got), 0);

    const std::uint32_t masks[] = {0xF800, 0x07E0, 0x001F};
    auto fields = gfx::DibSection::create(header(2, 2, 16, gfx::BI_BITFIELDS), nullptr, 0, masks);
    ASSERT_TRUE(fields.ok());
    EXPECT_EQ(fields->masks()[1], 0x07E0u);
    // Without masks the pixels could not be decoded, so create refuses.
    EXPECT_FALSE(gfx::DibSection::create(header(2, 2, 16, gfx::BI_BITFIELDS)).ok());
    // This header passes checkDibHeader; it is create that refuses compressed rows.
    EXPECT_FALSE(gfx::DibSection::create(header(2, 2, 8, gfx::BI_RLE8)).ok());
}

TEST(Screen, DepthIsRoundedAndCanBeSetByTests) {
    EXPECT_EQ(gfx::ScreenBitsPerPixel(), 24);  // no display at all
    {
        // argc and argv must outlive the application, which keeps references to them.
        int argc = 1;
        char name[] = "test";
        char* argv[] = {name, nullptr};
        QGuiApplication app(argc, argv);
        const int depth = gfx::ScreenBitsPerPixel();
        EXPECT_TRUE(depth == 8 || depth == 16 || depth == 24) << depth;
    }
    struct Case {
        int set, expect;
    } cases[] = {{8, 8}, {15, 16}, {16, 16}, {24, 24}, {32, 24}};
    gfx::Palette palette;
    palette.entries.resize(240);
    for (const Case& c : cases) {
        gfx::setScreenBitsPerPixelForTesting(c.set);
        EXPECT_EQ(gfx::ScreenBitsPerPixel(), c.expect);
        // The palette counts only at 8 bits, where all 240 entries are reported; at higher depths
        // the result is 0.
        EXPECT_EQ(gfx::RealizePalette(palette), c.expect <= 8 ? 240 : 0);
    }
    // The setting outlasts this test, so it is put back for those that follow.
    gfx::setScreenBitsPerPixelForTesting(0);
}

} // namespace
