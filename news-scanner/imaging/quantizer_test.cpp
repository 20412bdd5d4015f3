#include "news-scanner/imaging/median_cut_quantizer.h"
#include "news-scanner/imaging/one_pass_quantizer.h"
#include "news-scanner/imaging/pixel_rows.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>
#include <vector>

namespace imaging {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<RGBQUAD> paletteOf(const OnePassQuantizer& q) {
    std::vector<RGBQUAD> p(256);
    p.resize(static_cast<std::size_t>(q.GetPalette(p.data())));
    return p;
}

TEST(OnePassQuantizer, HalftoneCube) {
    const auto p = paletteOf(OnePassQuantizer(240, 1, 1, 24));
    ASSERT_EQ(p.size(), 240u);
    EXPECT_EQ(p[0].rgbRed + p[0].rgbGreen + p[0].rgbBlue, 0);
    EXPECT_EQ(p[239].rgbRed & p[239].rgbGreen & p[239].rgbBlue, 255);
    // Red varies fastest over 6 levels, then green over 8, blue slowest over 5.
    EXPECT_EQ(p[1].rgbRed, 51);
    EXPECT_EQ(p[5].rgbGreen, 0);
    EXPECT_EQ(p[6].rgbGreen, 36);
    EXPECT_EQ(p[6].rgbRed, 0);
    EXPECT_EQ(p[47].rgbBlue, 0);
    EXPECT_EQ(p[48].rgbBlue, 64);
    EXPECT_EQ(p[48].rgbGreen, 0);
}

TEST(OnePassQuantizer, LevelChoice) {
    struct Case {
        int requested, colours;
        int blue, green, red;
    } cases[] = {{256, 252, 6, 7, 6}, {7, 0, 0, 0, 0}, {8, 8, 2, 2, 2}, {12, 12, 2, 3, 2}, {27, 27, 3, 3, 3}, {2, 0, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        const auto p = paletteOf(OnePassQuantizer(c.requested, 0, 1, 24));
        ASSERT_EQ(static_cast<int>(p.size()), c.colours);
        if (c.colours == 0)
            continue;
        std::set<int> b, g, r;
        for (const RGBQUAD& q : p) {
            b.insert(q.rgbBlue);
            g.insert(q.rgbGreen);
            r.insert(q.rgbRed);
        }
        EXPECT_EQ(static_cast<int>(b.size()), c.blue);
        EXPECT_EQ(static_cast<int>(g.size()), c.green);
        EXPECT_EQ(static_cast<int>(r.size()), c.red);
    }
}

TEST(OnePassQuantizer, SixteenBitOutput) {
    const Bytes white = {255, 255, 255}, black = {0, 0, 0};
    Bytes out(2);
    OnePassQuantizer plain(65536, 0, 1, 24);
    plain.ConvertRow(white.data(), out.data(), 0);
    EXPECT_EQ(load16(out.data()), 0x7FFF);

    OnePassQuantizer ordered(65536, 3, 1, 24);
    ordered.ConvertRow(white.data(), out.data(), 0);
    EXPECT_EQ(load16(out.data()), 0x7FFF);
    // Row 7 uses cell row 0; column 0 of the first matrix (applied to red) holds 0, which lifts
    // black to the 5-bit value 1; green's and blue's matrices hold 51 and 44 there.
    ordered.ConvertRow(black.data(), out.data(), 7);
    EXPECT_EQ(load16(out.data()), 1 << 10);

    OnePassQuantizer eights(0, 4, 1, 24);
    Bytes px(3);
    eights.ConvertRow(black.data(), px.data(), 7);
    EXPECT_EQ(px, (Bytes{0, 0, 8}));
}

TEST(OnePassQuantizer, DitheringKeepsColoursOfTheMap) {
    // Blue 64, green 73, red 102 are levels of the cube: every method maps them without error.
    const int width = 9;
    Bytes row;
    for (int i = 0; i < width; ++i)
        row.insert(row.end(), {64, 73, 102});
    const int expected = 1 * 48 + 2 * 6 + 2;
    for (int mode : {0, 2}) {
        SCOPED_TRACE(mode);
        OnePassQuantizer q(240, mode, width, 24);
        for (int y = 0; y < 3; ++y) {
            Bytes out(width);
            q.ConvertRow(row.data(), out.data(), y);
            EXPECT_EQ(out, Bytes(width, static_cast<std::uint8_t>(expected)));
        }
    }
    // A palette source takes its colours from its table.
    const RGBQUAD table[2] = {{0, 0, 0, 0}, {64, 73, 102, 0}};
    OnePassQuantizer fromTable(240, 2, 8, 1, table);
    const Bytes bits = {0x0F};
    Bytes out(8);
    fromTable.ConvertRow(bits.data(), out.data(), 0);
    EXPECT_EQ(out, (Bytes{0, 0, 0, 0, 62, 62, 62, 62}));
}

TEST(OnePassQuantizer, OrderedDitherOffsetsByHand) {
    // Eight colours: two levels a component, blue in blocks of 4. A blue of 2 at cell (0, 0), where
    // blue's matrix holds 0, gets the offset (16575 - 0) / 130 = 127 and passes the level bound of
    // 128; at cell (0, 1) the matrix holds 32, the offset is 1 and it stays dark. Green's and red's
    // matrices hold 51 and 44 at (0, 0): offsets -72 and -45 keep 0 at level 0.
    OnePassQuantizer q(8, 1, 2, 24);
    const Bytes row = {2, 0, 0, 2, 0, 0};
    Bytes out(2);
    q.ConvertRow(row.data(), out.data(), 0);
    EXPECT_EQ(out, (Bytes{4, 0}));
    q.ConvertRow(row.data(), out.data(), 8, 1, 1);  // row 8 is cell row 0 again; column 1 alone
    EXPECT_EQ(out[1], 0);
}

TEST(OnePassQuantizer, OrderedDitherSpreadsAMidTone) {
    // A mid grey between two green levels comes out as a mix of both over an 8 × 8 cell.
    OnePassQuantizer q(8, 1, 8, 24);
    Bytes row;
    for (int i = 0; i < 8; ++i)
        row.insert(row.end(), {128, 128, 128});
    int bright = 0;
    for (int y = 0; y < 8; ++y) {
        Bytes out(8);
        q.ConvertRow(row.data(), out.data(), y);
        for (std::uint8_t v : out) {
            EXPECT_LT(v, 8);
            bright += (v & 2) != 0;  // green at its upper level
        }
    }
    EXPECT_GT(bright, 16);
    EXPECT_LT(bright, 48);
}

std::vector<RGBQUAD> paletteOf(const MedianCutQuantizer& q) {
    std::vector<RGBQUAD> p(256);
    p.resize(static_cast<std::size_t>(q.GetPalette(p.data())));
    return p;
}

TEST(MedianCutQuantizer, FindsTheColoursOfASmallPicture) {
    // Cell centres (blue 8k+4, green 4k+2, red 8k+4) are kept exactly when each gets its own box.
    const std::set<std::tuple<int, int, int>> colours = {{4, 2, 4}, {12, 130, 252}, {252, 254, 4}, {100, 62, 60}, {36, 2, 204}};
    Bytes row;
    for (auto [b, g, r] : colours)
        for (int n = 0; n < 3; ++n)
            row.insert(row.end(), {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(r)});
    const int width = static_cast<int>(row.size() / 3);
    MedianCutQuantizer q(8, true, width);
    q.CountRow(row.data());
    q.FinishCounting();
    const auto p = paletteOf(q);
    std::set<std::tuple<int, int, int>> found;
    for (const RGBQUAD& e : p)
        found.insert({e.rgbBlue, e.rgbGreen, e.rgbRed});
    EXPECT_EQ(found, colours);
    Bytes out(static_cast<std::size_t>(width));
    for (int pass = 0; pass < 2; ++pass) {  // left to right, then right to left
        q.MapRow(row.data(), out.data(), width);
        for (int x = 0; x < width; ++x) {
            const RGBQUAD& e = p[out[static_cast<std::size_t>(x)]];
            EXPECT_EQ(e.rgbBlue, row[3 * x]);
            EXPECT_EQ(e.rgbRed, row[3 * x + 2]);
        }
    }
}

TEST(MedianCutQuantizer, OneColourIsTheWeightedMean) {
    const Bytes row = {4, 2, 4, 4, 2, 4, 4, 2, 4, 12, 6, 12};
    MedianCutQuantizer q(1, false, 4);
    q.CountRow(row.data());
    q.FinishCounting();
    const auto p = paletteOf(q);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].rgbBlue, 6);
    EXPECT_EQ(p[0].rgbGreen, 3);
    EXPECT_EQ(p[0].rgbRed, 6);
}

TEST(MedianCutQuantizer, CountsStopAtTheTop) {
    // 134,465 dark pixels and 65,535 bright ones weigh the same once the count is full.
    const int width = 100000;
    Bytes dark(static_cast<std::size_t>(width) * 3, 4);
    for (std::size_t i = 1; i < dark.size(); i += 3)
        dark[i] = 2;
    Bytes bright;
    for (int i = 0; i < 65535; ++i)
        bright.insert(bright.end(), {100, 102, 100});
    bright.resize(dark.size(), 0);
    MedianCutQuantizer q(1, false, width);
    q.CountRow(dark.data());
    q.CountRow(bright.data());  // 65,535 bright pixels and 34,465 black ones
    q.FinishCounting();
    const auto p = paletteOf(q);
    ASSERT_EQ(p.size(), 1u);
    // Dark cell (0,0,0) is full at 65,535 counts of the two rows; bright (12,25,12) has 65,535.
    EXPECT_EQ(p[0].rgbBlue, (65535 * 4 + 65535 * 100 + 65535) / (2 * 65535));
}

TEST(MedianCutQuantizer, EmptyHistogramGivesNoPalette) {
    MedianCutQuantizer q(16, true, 4);
    q.FinishCounting();
    EXPECT_EQ(q.ColorCount(), 0);
    const Bytes row(12, 9);
    Bytes out(4, 77);
    q.MapRow(row.data(), out.data(), 4);
    EXPECT_EQ(out, Bytes(4, 77));
}

TEST(MedianCutQuantizer, FixedPaletteMapsToNearest) {
    const std::uint8_t bw[] = {0, 0, 0, 255, 255, 255};
    MedianCutQuantizer q(2, false, 3, bw);
    const Bytes row = {10, 10, 10, 200, 200, 200, 90, 200, 60};
    Bytes out(3);
    q.MapRow(row.data(), out.data(), 3);
    EXPECT_EQ(out, (Bytes{0, 1, 1}));
}

} // namespace
} // namespace imaging
