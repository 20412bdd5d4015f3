/*
 * Checks the pixel kernels that read one picture and write into a second one prepared by the
 * caller. The tests build tiny pictures whose results can be worked out by hand, run a kernel with
 * null progress arguments and look at the raw bytes of the target. A return of 1 means the kernel
 * did its work, 0 that it refused its arguments. Bytes stand in blue, green, red order, so offset
 * 2 of a pixel is its red.
 */
#include "news-scanner/imaging/effect_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace imaging {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One row of 24-bit pixels given as blue, green, red triples.
DibPtr row24(const Bytes& pixels) {
    // Three bytes make a pixel, so 12 bytes give a picture 4 wide.
    const int w = static_cast<int>(pixels.size() / 3);
    return Dib::Create(w, 1, 24, 0, nullptr, Bytes(pixels.begin(), pixels.end()).data());
}

// Takes the first row without its padding, which is the whole picture for the one-row results
// compared here.
Bytes pixelsOf(const Dib& dib) { return Bytes(dib.Bits(), dib.Bits() + dib.Width() * 3); }

DibPtr blank(const Dib& like) { return Dib::Create(like.Width(), like.Height(), like.BitCount(), 256); }

TEST(Effects, HueLightnessSaturation) {
    // Red, a green shade, mid grey and black. The last two have no hue, so turning the hue must
    // leave them as they are.
    const auto src = row24({0, 0, 255, 30, 200, 90, 128, 128, 128, 0, 0, 0});
    // Saturation -100 keeps the lightness, the mean of the largest and smallest channel: (30 +
    // 200) / 2 = 115. Hue counts in hundredths of a turn, so 33 is 118.8 degrees, just short of
    // green at 120, and about 5 of the red remains.
    struct Case {
        int hue, saturation, lightness;
        Bytes expect;
    } cases[] = {
        {0, 0, 0, {0, 0, 255, 30, 200, 90, 128, 128, 128, 0, 0, 0}},
        {100, 0, 0, {0, 0, 255, 30, 200, 90, 128, 128, 128, 0, 0, 0}},  // a whole turn
        {0, 0, 100, Bytes(12, 255)},
        {0, -100, 0, {128, 128, 128, 115, 115, 115, 128, 128, 128, 0, 0, 0}},
        {33, 0, 0, {0, 255, 5, 200, 93, 30, 128, 128, 128, 0, 0, 0}},  // red turns green
        {0, 0, -50, Bytes(12, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hue << "/" << c.saturation << "/" << c.lightness);
        auto dst = blank(*src);
        ASSERT_EQ(AdjustHlsPixels(*src, *dst, c.hue, c.saturation, c.lightness, nullptr, nullptr), 1);
        const Bytes got = pixelsOf(*dst);
        // The way to hue, lightness and saturation and back involves rounding, so a difference of
        // 1 is accepted.
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.expect[i], 1) << i;
    }
}

TEST(Effects, BalanceAndLevels) {
    const auto src = row24({10, 100, 200, 0, 128, 255});
    auto dst = blank(*src);
    // The amounts go to red, green and blue in that order: red 200 rises past the top and is held
    // at 255, green 100 halves to 50, and blue with amount 0 stays 10.
    ASSERT_EQ(BalanceColorPixels(*src, *dst, 100, -50, 0, nullptr, nullptr), 1);
    EXPECT_EQ(pixelsOf(*dst), (Bytes{10, 50, 255, 0, 64, 255}));

    LevelsOptions identity;
    ASSERT_EQ(LevelsPixels(*src, *dst, identity, nullptr, nullptr), 1);
    EXPECT_EQ(pixelsOf(*dst), pixelsOf(*src));
    // A value between low and high is scaled to 0-1 and raised to 1 / gamma: 128 gives 0.28,
    // squared 0.0784, times 255 about 20. Values up to 100 become 0, those from 200 become 255.
    LevelsOptions stretch;
    stretch.low = 100;
    stretch.high = 200;
    stretch.gamma = 0.5;
    ASSERT_EQ(LevelsPixels(*src, *dst, stretch, nullptr, nullptr), 1);
    EXPECT_EQ(pixelsOf(*dst), (Bytes{0, 0, 255, 0, 20, 255}));
    // An empty range and a gamma of 0 are refused; either would mean dividing by zero.
    LevelsOptions bad = identity;
    bad.high = bad.low;
    EXPECT_EQ(LevelsPixels(*src, *dst, bad, nullptr, nullptr), 0);
    bad = identity;
    bad.gamma = 0;
    EXPECT_EQ(LevelsPixels(*src, *dst, bad, nullptr, nullptr), 0);

    // Per channel: the red table clips below 100.
    LevelsOptions red = identity;
    // Red 200 becomes (200 - 100) / (255 - 100) × 255, about 165.
    red.low = 100;
    ASSERT_EQ(ChannelLevelsPixels(*src, *dst, red, identity, identity, nullptr, nullptr), 1);
    EXPECT_EQ(pixelsOf(*dst), (Bytes{10, 100, 165, 0, 128, 255}));

    // 8-bit pictures get a grey ramp and their pixels mapped through the table of their entries.
    RGBQUAD table[2] = {{9, 40, 9, 0}, {0, 250, 0, 0}};
    const std::uint8_t idx[4] = {1, 0, 1, 0};
    auto indexed = Dib::Create(4, 1, 8, 2, table, idx);
    indexed->Header()->biClrUsed = 2;
    auto out8 = Dib::Create(4, 1, 8, 2, table);
    ASSERT_EQ(LevelsPixels(*indexed, *out8, identity, nullptr, nullptr), 1);
    // The expected values are the green bytes of the two entries; a weighted grey of entry 0 would
    // be near 27.
    EXPECT_EQ(out8->Bits()[0], 250);
    EXPECT_EQ(out8->Bits()[1], 40);
    EXPECT_EQ(out8->Colors()[200].rgbBlue, 200);
}

TEST(Effects, ColouriseAndHistograms) {
    const auto src = row24({0, 0, 0, 255, 255, 255, 0, 0, 255});
    auto dst = blank(*src);
    // Without saturation the grey is luma / 256 × 255, so white gives 254 rather than 255.
    ASSERT_EQ(ColorizePixels(*src, *dst, 0, 0, nullptr, nullptr), 1);
    EXPECT_EQ(pixelsOf(*dst), (Bytes{0, 0, 0, 254, 254, 254, 76, 76, 76}));
    ASSERT_EQ(ColorizePixels(*src, *dst, 0, 100, nullptr, nullptr), 1);
    EXPECT_EQ(dst->Bits()[3 * 2 + 2], 151);  // red hue at lightness 76/256: 2 × 76/256 × 255
    EXPECT_EQ(dst->Bits()[3 * 2], 0);

    std::uint32_t grey[256], r[256], g[256], b[256], luma[256];
    ASSERT_EQ(GreyHistogram(*src, grey), 1);
    EXPECT_EQ(grey[0], 1u);
    EXPECT_EQ(grey[255], 1u);
    EXPECT_EQ(grey[76], 1u);
    ASSERT_EQ(ChannelHistograms(*src, r, g, b, luma), 1);
    EXPECT_EQ(r[255], 2u);
    EXPECT_EQ(b[0], 2u);
    EXPECT_EQ(luma[76], 1u);
    EXPECT_EQ(ChannelHistograms(*Dib::Create(2, 2, 8, 256), r, nullptr, nullptr, nullptr), 0);

    int low[3], high[3];
    // With both amounts 0 the limits lie one step inside the extremes: darkest 0 gives 1,
    // brightest 255 gives 254.
    ASSERT_EQ(FindChannelAutoLevels(*src, 0, 0, low, high), 1);
    EXPECT_EQ(low[0], 1);   // red's darkest value is 0
    EXPECT_EQ(high[0], 254);
}

TEST(Effects, EmbossLitFromTheLeft) {
    RGBQUAD ramp[256];
    for (int i = 0; i < 256; ++i)
        ramp[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), 0};
    auto src = Dib::Create(5, 3, 8, 256, ramp);
    // Columns 2 to 4 become 200, so column 1 has unequal neighbours and column 3 equal ones.
    for (int y = 0; y < 3; ++y)
        std::memset(src->Bits() + y * src->Stride() + 2, 200, 3);  // a bright right half
    auto dst = Dib::Create(5, 3, 8, 256);
    ASSERT_EQ(EmbossPixels(*src, *dst, 0, 45, 1, nullptr, nullptr), 1);
    // A flat surface gets sin(45°) × 255.9 = 180.9, cut to 180.
    const int background = static_cast<int>(std::sin(std::numbers::pi / 4) * 255.9);
    EXPECT_EQ(dst->Bits()[0], background);             // border
    EXPECT_EQ(dst->Bits()[src->Stride() + 3], background);  // flat inside the bright part
    // At the edge the normal points left, away from the light: darker than the background.
    EXPECT_LT(dst->Bits()[src->Stride() + 1], background);
    EXPECT_EQ(EmbossPixels(*src, *dst, 0, 45, 0, nullptr, nullptr), 0);
}

TEST(Effects, RedEyeLosesItsRed) {
    auto src = Dib::Create(20, 20, 24, 0);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            std::uint8_t* p = src->Bits() + y * src->Stride() + 3 * x;
            // The disc covers columns and rows 7 to 13, well within the region of 0.2 to 0.8,
            // which is pixels 4 to 16.
            const bool pupil = (x - 10) * (x - 10) + (y - 10) * (y - 10) < 16;
            p[0] = pupil ? 250 : 90;  // blue near the top so that type 0 would wrap
            p[1] = pupil ? 40 : 90;
            p[2] = pupil ? 255 : 90;
        }
    auto dst = Dib::Create(20, 20, 24, 0);
    ASSERT_EQ(RemoveRedEyePixels(*src, *dst, 128, 0.2, 0.2, 0.8, 0.8, 0, 0, nullptr, nullptr), 1);
    const std::uint8_t* centre = dst->Bits() + 10 * dst->Stride() + 30;
    EXPECT_LT(centre[2], 255);
    EXPECT_EQ(centre[0], 255);  // 250 + 10 held at 255
    EXPECT_EQ(std::memcmp(dst->Bits(), src->Bits(), 3), 0);  // outside the region
    // Pixel 5 of row 10 lies inside the region but is grey, so it must keep its value.
    const std::uint8_t* skin = dst->Bits() + 10 * dst->Stride() + 15;
    EXPECT_EQ(skin[2], 90);
    for (int type : {1, 2, 3, 7}) {
        SCOPED_TRACE(type);
        ASSERT_EQ(RemoveRedEyePixels(*src, *dst, 128, 0.2, 0.2, 0.8, 0.8, type, 0x00FF00, nullptr, nullptr), 1);
        EXPECT_LT(centre[2], 255);
    }
    // A region outside the picture, or of no height, changes nothing.
    ASSERT_EQ(RemoveRedEyePixels(*src, *dst, 128, -3, 2, 9, 5, 0, 0, nullptr, nullptr), 1);
    EXPECT_EQ(std::memcmp(dst->Bits(), src->Bits(), src->BitsSize()), 0);
}

} // namespace
} // namespace imaging
