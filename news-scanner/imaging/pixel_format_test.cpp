/*
 * Checks how headers are classified, how conversions are priced and chosen, and which pixels the
 * converters produce. The conversion tests build small bitmaps in memory, hand them to
 * ConvertPixels and inspect the header and pixel block that come back. Round trips wrap the first
 * result in a new Dib and convert that back. One ConvertedPixels often serves several calls in a
 * row, so the checks also depend on ConvertPixels replacing what an earlier call left there.
 */
#include "news-scanner/imaging/pixel_format.h"
#include "news-scanner/imaging/pixel_rows.h"

#include <gtest/gtest.h>

#include <cstring>

namespace imaging {
namespace {

// Builds a header with a grey ramp in all 256 table slots, whatever the depth, so that a case can
// place a coloured entry inside or beyond the part of the table its depth can use.
DibInfo greyInfo(int bits, int changed = -1) {
    DibInfo info;
    info.header.biWidth = 2;
    info.header.biHeight = 2;
    info.header.biBitCount = static_cast<std::uint16_t>(bits);
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        info.colors[i] = {v, v, v, 0};
    }
    // Flipping the lowest bit of red is the smallest departure from grey: entry 200 becomes red
    // 201 with green and blue 200, which must already count as a colour palette.
    if (changed >= 0)
        info.colors[changed].rgbRed ^= 1;
    return info;
}

TEST(PixelFormat, ClassifiesHeaders) {
    struct Case {
        DibInfo info;
        PixelFormat expect;
    } cases[] = {
        {greyInfo(8), PF_GREY8}, {greyInfo(8, 200), PF_PALETTE8}, {greyInfo(4), PF_GREY4},
        // Entries past a 4-bit table do not count.
        {greyInfo(4, 16), PF_GREY4}, {greyInfo(1, 1), PF_PALETTE1}, {greyInfo(16), PF_555},
        {greyInfo(24), PF_24},       {greyInfo(32), PF_UNKNOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info.header.biBitCount);
        EXPECT_EQ(GetDibPixelFormat(&c.info), c.expect);
    }
    // With biClrUsed at 10 the table in use is entries 0 to 9. The coloured entry 10 lies just
    // past it, so the header still counts as grey.
    DibInfo used = greyInfo(8, 10);
    used.header.biClrUsed = 10;
    EXPECT_EQ(GetDibPixelFormat(&used), PF_GREY8);
    DibInfo rle = greyInfo(8);
    rle.header.biCompression = 1;
    EXPECT_EQ(GetDibPixelFormat(&rle), PF_UNKNOWN);
    EXPECT_EQ(GetDibPixelFormat(nullptr), PF_UNKNOWN);
}

TEST(PixelFormat, CostsAndChoice) {
    bool lossy = false;
    EXPECT_EQ(PixelFormatCost(PF_24, PF_555, &lossy), 1);
    EXPECT_TRUE(lossy);
    // lossy is still true from the call before, so the false result shows that the flag is written
    // in both cases and not just raised.
    EXPECT_EQ(PixelFormatCost(PF_555, PF_24, &lossy), 1);
    EXPECT_FALSE(lossy);
    EXPECT_EQ(PixelFormatCost(PF_GREY1, PF_PALETTE1), 1);
    EXPECT_EQ(PixelFormatCost(PF_24, 33), -1);

    // Ties go to the entry nearer the end, so for PF_GREY8 the list {PF_555, PF_24} yields PF_555
    // only if that target is strictly cheaper. One unknown code (99) spoils a list even when an
    // exact match stands before it.
    struct Case {
        PixelFormat source;
        std::vector<PixelFormat> list;
        PixelFormat expect;
    } cases[] = {
        {PF_24, {PF_PALETTE8, PF_24}, PF_24},
        {PF_555, {PF_24, PF_PALETTE8}, PF_24},
        {PF_GREY8, {PF_555, PF_PALETTE8}, PF_PALETTE8},
        {PF_GREY8, {PF_555, PF_24}, PF_555},
        {PF_GREY8, {PF_GREY8, PF_GREY8}, PF_GREY8},
        {PF_PALETTE4, {PF_24, PF_555}, PF_555},
        {PF_24, {PF_24, 99}, 0},
        {PF_24, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << " to " << c.list.size());
        EXPECT_EQ(ChoosePixelFormat(c.source, c.list.data(), static_cast<int>(c.list.size())), c.expect);
    }
}

// A 24-bit picture of w × h with every pixel different.
DibPtr colourful(int w, int h) {
    // Byte values wrap at 256, and the inner loop stops at w * 3, so the padding at the end of a
    // row is not filled here.
    auto dib = Dib::Create(w, h, 24, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x)
            dib->Bits()[static_cast<std::size_t>(y) * dib->Stride() + static_cast<std::size_t>(x)] =
                static_cast<std::uint8_t>(x * 29 + y * 71);
    return dib;
}

// Takes the source code from the bitmap's own header, so the two agree. Tests that need a mismatch
// or a wrong size call ConvertPixels directly.
int convert(const Dib& dib, PixelFormat target, ConvertedPixels& out, ProgressCallback cb = nullptr, void* user = nullptr) {
    return ConvertPixels(GetDibPixelFormat(dib.Info()), *dib.Info(), dib.Bits(), dib.BitsSize(), target, out, cb, user);
}

TEST(ConvertPixels, SameFormatAndGreyRebuild) {
    auto dib = colourful(3, 2);
    ConvertedPixels out;
    ASSERT_EQ(convert(*dib, PF_24, out), 1);
    EXPECT_TRUE(out.sameAsSource);
    EXPECT_EQ(out.info, nullptr);

    auto grey = Dib::Create(3, 2, 8, 256);
    for (int i = 0; i < 256; ++i)
        grey->Colors()[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), 0};
    // A grey target is rebuilt even when the source has the same format. sameAsSource was left
    // true by the first conversion, so this also checks that the flag is reset.
    ASSERT_EQ(convert(*grey, PF_GREY8, out), 1);
    EXPECT_FALSE(out.sameAsSource);
    ASSERT_NE(out.info, nullptr);
    EXPECT_EQ(out.bits.size(), grey->BitsSize());

    EXPECT_EQ(convert(*dib, 41, out), 0);
    // A source code that does not match the header, or a short pixel block, is refused.
    EXPECT_EQ(ConvertPixels(PF_GREY8, *dib->Info(), dib->Bits(), dib->BitsSize(), PF_24, out, nullptr, nullptr), 0);
    EXPECT_EQ(ConvertPixels(PF_24, *dib->Info(), dib->Bits(), dib->BitsSize() - 1, PF_555, out, nullptr, nullptr), 0);
}

TEST(ConvertPixels, GreyAndPaletteRoundTripsAreExact) {
    // 256 greys through 24 bits and back.
    auto grey = Dib::Create(16, 16, 8, 256);
    // At 16 pixels a row needs no padding, so i addresses the pixel directly and whole blocks can
    // be compared later. Storing 255 - i keeps index and position different.
    for (int i = 0; i < 256; ++i) {
        grey->Colors()[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), 0};
        grey->Bits()[i] = static_cast<std::uint8_t>(255 - i);
    }
    ConvertedPixels wide, back;
    ASSERT_EQ(convert(*grey, PF_24, wide), 1);
    Dib wideDib(16, 16, 24, 0, nullptr, wide.bits.data());
    ASSERT_EQ(convert(wideDib, PF_GREY8, back), 1);
    EXPECT_EQ(back.bits, std::vector<std::uint8_t>(grey->Bits(), grey->Bits() + grey->BitsSize()));

    // 200 colours at the histogram's cell centres through 24 bits and back to a palette.
    auto indexed = Dib::Create(20, 10, 8, 200);
    indexed->Header()->biClrUsed = 200;
    // Blue and red together encode i, so the 200 colours are distinct. For i = 33 blue is 1 * 8 +
    // 4 = 12, green is 39 * 4 + 2 = 158 and red is 12.
    for (int i = 0; i < 200; ++i) {
        indexed->Colors()[i] = {static_cast<std::uint8_t>((i % 32) * 8 + 4), static_cast<std::uint8_t>((i * 7 % 64) * 4 + 2),
                                static_cast<std::uint8_t>((i / 32) * 8 + 4), 0};
        indexed->Bits()[(i / 20) * indexed->Stride() + i % 20] = static_cast<std::uint8_t>(i);
    }
    ASSERT_EQ(convert(*indexed, PF_24, wide), 1);
    Dib colourDib(20, 10, 24, 0, nullptr, wide.bits.data());
    ASSERT_EQ(convert(colourDib, PF_PALETTE8, back), 1);
    ASSERT_EQ(back.info->header.biClrUsed, 200u);
    // Compares colours and not indices, because the new palette may list the same colours in
    // another order. Three bytes are compared, which leaves out the reserved one.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            const RGBQUAD& want = indexed->Colors()[indexed->Bits()[y * indexed->Stride() + x]];
            const RGBQUAD& got = back.info->colors[back.bits[y * 20 + x]];
            EXPECT_EQ(std::memcmp(&want, &got, 3), 0) << x << "," << y;
        }
}

TEST(ConvertPixels, ConvertersByTarget) {
    auto dib = colourful(5, 3);
    ConvertedPixels out;
    ASSERT_EQ(convert(*dib, PF_555, out), 1);
    EXPECT_EQ(out.info->header.biBitCount, 16);
    ASSERT_EQ(convert(*dib, PF_GREY1, out), 1);
    EXPECT_EQ(out.info->header.biBitCount, 1);
    EXPECT_EQ(out.info->colors[1].rgbGreen, 255);

    // Black and white pixels stay exactly black and white through the dithered 1-bit path.
    std::uint8_t bw[12 * 2] = {};
    // Pixels 2 and 3 of the first row and pixel 0 of the second turn white. With white at index 1
    // the rows read 0011 and 1000, hence 0x30 and 0x80; the second row starts at byte 4 because
    // rows are padded to four bytes.
    std::memset(bw + 6, 255, 6);
    std::memset(bw + 12, 255, 3);
    Dib twoTone(4, 2, 24, 0, nullptr, bw);
    ASSERT_EQ(convert(twoTone, PF_PALETTE1, out), 1);
    EXPECT_EQ(out.bits[0], 0x30);
    EXPECT_EQ(out.bits[4], 0x80);

    // A grey 1-bit picture spreads to 4 bits keeping its two entries.
    RGBQUAD two[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    std::uint8_t bits1[8] = {0xA0, 0, 0, 0, 0x50, 0, 0, 0};
    Dib one(4, 2, 1, 2, two, bits1);
    // The rows hold pixels 1010 and 0101. In 4 bits the first becomes the nibbles 1, 0, 1, 0, or
    // 0x10 0x10; in 8 bits the second starts at byte 4 with 0, 1.
    ASSERT_EQ(convert(one, PF_GREY4, out), 1);
    EXPECT_EQ(out.info->header.biClrUsed, 2u);
    EXPECT_EQ(out.bits[0], 0x10);
    EXPECT_EQ(out.bits[1], 0x10);
    ASSERT_EQ(convert(one, PF_PALETTE8, out), 1);
    EXPECT_EQ(out.bits[4], 0);
    EXPECT_EQ(out.bits[5], 1);

    ASSERT_EQ(convert(*dib, PF_GREY4, out), 1);
    // Sixteen greys from 0 to 255 lie 255 / 15 = 17 apart.
    EXPECT_EQ(out.info->colors[15].rgbRed, 255);
    EXPECT_EQ(out.info->colors[1].rgbRed, 17);
    ASSERT_EQ(convert(*dib, PF_PALETTE4, out), 1);
    EXPECT_LE(out.info->header.biClrUsed, 16u);

    std::uint8_t p555[4] = {};
    // All 15 colour bits are set, so each channel is 31 and widens to 31 * 8 = 248 (0xF8), not
    // 255.
    store16(p555, 0x7FFF);
    Dib sixteen(1, 1, 16, 0, nullptr, p555);
    ASSERT_EQ(convert(sixteen, PF_24, out), 1);
    EXPECT_EQ(out.bits[0], 0xF8);
    ASSERT_EQ(convert(sixteen, PF_GREY8, out), 1);
    EXPECT_EQ(out.bits[0], 248);
}

// stopAt counts calls from 1; the default -1 matches no call, so the conversion runs to its end.
struct Progress {
    std::vector<std::pair<int, int>> calls;
    int stopAt = -1;
};

// Returning 0 asks the converter to cancel.
std::int32_t record(void* user, std::int32_t done, std::int32_t total) {
    auto* p = static_cast<Progress*>(user);
    p->calls.emplace_back(done, total);
    return static_cast<int>(p->calls.size()) == p->stopAt ? 0 : 1;
}

TEST(ConvertPixels, ProgressAndCancel) {
    auto dib = colourful(4, 3);
    ConvertedPixels out;
    Progress two;
    ASSERT_EQ(convert(*dib, PF_PALETTE8, out, record, &two), 1);
    // Three rows in two passes give 2 * 3 = 6 reports.
    ASSERT_EQ(two.calls.size(), 6u);
    EXPECT_EQ(two.calls.back(), (std::pair{6, 6}));
    Progress stop;
    stop.stopAt = 2;
    // The cancel comes at the second row, and out still holds the palette result from before. Both
    // must be gone afterwards, so a caller cannot mistake old or partial pixels for a result.
    EXPECT_EQ(convert(*dib, PF_GREY8, out, record, &stop), 0);
    EXPECT_EQ(out.info, nullptr);
    EXPECT_TRUE(out.bits.empty());
}

} // namespace
} // namespace imaging
