/*
 * Exercises the functions that take a picture and return a new one, or the source itself when
 * nothing needs changing. Most tests start from a generated picture and check size, depth, colour
 * table or single bytes of the result; a null result stands for a refused request. Rows are stored
 * bottom-up, so stored row 0 is the lowest on screen, while crop coordinates count from the top.
 * The display test also depends on a screen depth kept outside the pictures, which it sets before
 * each call.
 */
#include "news-scanner/imaging/dib_front_ends.h"
#include "news-scanner/imaging/pixel_rows.h"
#include "platform/gfx/screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace imaging {
namespace {

// Fills a picture with a repeatable pattern: the factor 131 is odd, so 256 bytes in a row all
// differ and a misplaced pixel shows up. The table has 2, 16 or 256 entries for 1, 4 or 8 bits and
// none above that.
DibPtr patterned(int w, int h, int bits) {
    RGBQUAD table[256];
    for (int i = 0; i < 256; ++i)
        table[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 7), 0};
    auto dib = Dib::Create(w, h, bits, bits <= 8 ? 1 << bits : 0, table);
    // Padding is filled as well, so a comparison that took it in could fail on equal pictures.
    for (std::size_t i = 0; i < dib->BitsSize(); ++i)
        dib->Bits()[i] = static_cast<std::uint8_t>(i * 131 + 17);
    return dib;
}

// Compares the pixels of two pictures, row by row, ignoring row padding.
bool samePixels(const Dib& a, const Dib& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.BitCount() != b.BitCount())
        return false;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x) {
            // Both buffers start at zero, so comparing four bytes is right for each depth: the
            // bytes a pixel does not use are equal.
            std::uint8_t pa[4] = {}, pb[4] = {};
            const int bits = a.BitCount();
            if (bits >= 8) {
                std::memcpy(pa, a.Bits() + y * a.Stride() + x * (bits / 8), static_cast<std::size_t>(bits / 8));
                std::memcpy(pb, b.Bits() + y * b.Stride() + x * (bits / 8), static_cast<std::size_t>(bits / 8));
            } else {
                // Below 8 bits several pixels share a byte, so the index of the single pixel has
                // to be taken out.
                pa[0] = static_cast<std::uint8_t>(PixelIndex(a.Bits() + y * a.Stride(), x, bits));
                pb[0] = static_cast<std::uint8_t>(PixelIndex(b.Bits() + y * b.Stride(), x, bits));
            }
            if (std::memcmp(pa, pb, 4) != 0)
                return false;
        }
    return true;
}

TEST(FrontEnds, TurnsAndFlipsGiveTheSourceBack) {
    for (int bits : {1, 4, 8, 16, 24}) {
        // The widths 7, 1 and 9 leave a partly used last byte at 1 and 4 bits, and 7x3 shows
        // whether width and height are swapped.
        for (auto [w, h] : {std::pair{7, 3}, {1, 5}, {9, 9}}) {
            SCOPED_TRACE(testing::Message() << bits << " bits " << w << "x" << h);
            const DibPtr src = patterned(w, h, bits);
            DibPtr turned = src;
            for (int i = 0; i < 4; ++i) {
                turned = RotateDib(*turned, 90, nullptr, nullptr);
                ASSERT_NE(turned, nullptr);
                // After an odd number of quarter turns the old height is the width; i starts at 0,
                // so that is when i is even.
                EXPECT_EQ(turned->Width(), i % 2 == 0 ? h : w);
            }
            EXPECT_TRUE(samePixels(*src, *turned));
            // Turning back by 90 equals going on by 270, and 450 is one whole turn and 90.
            EXPECT_TRUE(samePixels(*RotateDib(*src, -90, nullptr, nullptr), *RotateDib(*src, 270, nullptr, nullptr)));
            EXPECT_TRUE(samePixels(*RotateDib(*src, 450, nullptr, nullptr), *RotateDib(*src, 90, nullptr, nullptr)));
            auto half = RotateDib(*src, 180, nullptr, nullptr);
            EXPECT_TRUE(samePixels(*RotateDib(*half, 180, nullptr, nullptr), *src));
            // A half turn is the same as mirroring in both directions.
            EXPECT_TRUE(samePixels(*half, *FlipDib(*src, true, true, nullptr, nullptr)));
            for (auto [horizontal, vertical] : {std::pair{true, false}, {false, true}, {true, true}, {false, false}}) {
                auto once = FlipDib(*src, horizontal, vertical, nullptr, nullptr);
                // Each flip undoes itself, and so does the pair with neither direction set.
                EXPECT_TRUE(samePixels(*FlipDib(*once, horizontal, vertical, nullptr, nullptr), *src));
            }
        }
    }
    const DibPtr src = patterned(3, 2, 24);
    // An angle between the quarter turns is refused, and so is -450, although 450 was accepted
    // above.
    EXPECT_EQ(RotateDib(*src, 45, nullptr, nullptr), nullptr);
    EXPECT_EQ(RotateDib(*src, -450, nullptr, nullptr), nullptr);
    // Clockwise on screen: the new top-left pixel is the old bottom-left one (stored first).
    auto turned = RotateDib(*src, 90, nullptr, nullptr);
    // The 3x2 source becomes 2x3, so stored row 2 is the top one.
    EXPECT_EQ(std::memcmp(turned->Bits() + 2 * turned->Stride(), src->Bits(), 3), 0);
}

TEST(FrontEnds, CropClipsToThePicture) {
    const DibPtr src = patterned(6, 4, 24);
    // The arguments are left, top, right and bottom, the last two exclusive: 1 to 3 gives a width
    // of 2.
    auto part = CropDib(*src, 1, 0, 3, 2, nullptr, nullptr);  // the top two rows
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->Width(), 2);
    // Stored row 1 of the part is its upper row and must match stored row 3 of the source. The 3
    // bytes skip column 0, and 6 bytes are the two pixels.
    EXPECT_EQ(std::memcmp(part->Bits() + part->Stride(), src->Bits() + 3 * src->Stride() + 3, 6), 0);
    // The rectangle is cut to columns 0-6 and rows 2-4, which leaves 6 × 2.
    auto clipped = CropDib(*src, -5, 2, 100, 100, nullptr, nullptr);
    ASSERT_NE(clipped, nullptr);
    EXPECT_EQ(clipped->Width(), 6);
    EXPECT_EQ(clipped->Height(), 2);
    // A rectangle starting at the right edge, or one with left equal to right, holds no pixels and
    // gives null.
    EXPECT_EQ(CropDib(*src, 6, 0, 9, 2, nullptr, nullptr), nullptr);
    EXPECT_EQ(CropDib(*src, 3, 3, 3, 4, nullptr, nullptr), nullptr);
    const DibPtr bits4 = patterned(7, 3, 4);
    // Starting at column 1 begins in the middle of a byte, so the crop has to shift nibbles and
    // cannot copy whole bytes.
    auto nibbles = CropDib(*bits4, 1, 0, 6, 3, nullptr, nullptr);
    ASSERT_NE(nibbles, nullptr);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(PixelIndex(nibbles->Bits() + y * nibbles->Stride(), x, 4), PixelIndex(bits4->Bits() + y * bits4->Stride(), x + 1, 4));
}

TEST(FrontEnds, ConvertReturnsTheSourceForItsOwnFormat) {
    const DibPtr src = patterned(4, 4, 24);
    // Compares pointers: a picture already in the wanted format is handed back itself, without a
    // copy.
    EXPECT_EQ(ConvertDibFormat(src, PF_24, nullptr, nullptr), src);
    auto grey = ConvertDibFormat(src, PF_GREY8, nullptr, nullptr);
    ASSERT_NE(grey, nullptr);
    EXPECT_NE(grey, src);
    EXPECT_EQ(GetDibPixelFormat(grey->Info()), PF_GREY8);
    EXPECT_EQ(ConvertDibFormat(src, 3, nullptr, nullptr), nullptr);
    EXPECT_EQ(ConvertDibFormat(nullptr, PF_24, nullptr, nullptr), nullptr);
}

// A 24-bit picture with more than 236 distinct colours of the median cut's histogram.
DibPtr manyColours() {
    // Even cut to five bits a channel, blue keeps 30 values and green 20, which makes at least 600
    // distinct colours.
    auto dib = Dib::Create(40, 20, 24, 0);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) {
            std::uint8_t* p = dib->Bits() + y * dib->Stride() + 3 * x;
            p[0] = static_cast<std::uint8_t>(x * 6);
            p[1] = static_cast<std::uint8_t>(y * 12);
            p[2] = static_cast<std::uint8_t>((x * y) % 256);
        }
    return dib;
}

TEST(FrontEnds, ReduceColours) {
    const DibPtr src = manyColours();
    // The refused requests are 1, 7 and 257 colours at 8 bits, modes -1 and 4, a depth of 4, and
    // 16 bits with mode 1 or 2.
    struct Refused {
        int mode, depth, colours;
    } refused[] = {{0, 8, 1}, {0, 8, 257}, {1, 16, 5}, {2, 16, 0}, {4, 8, 16}, {0, 4, 16}, {-1, 8, 16}, {0, 8, 7}};
    for (const Refused& r : refused) {
        SCOPED_TRACE(testing::Message() << r.mode << "/" << r.depth << "/" << r.colours);
        EXPECT_EQ(ReduceDibColors(*src, r.mode, r.depth, r.colours, nullptr, nullptr), nullptr);
    }
    auto cut = ReduceDibColors(*src, 3, 8, 256, nullptr, nullptr);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->ColorCount(), 256);
    EXPECT_EQ(cut->Header()->biClrImportant, 256u);
    int used = 0;
    // Joining the three channels with | gives 0 for black alone, so this counts the entries that
    // hold a colour.
    for (int i = 0; i < 236; ++i)
        used += (cut->Colors()[i].rgbRed | cut->Colors()[i].rgbGreen | cut->Colors()[i].rgbBlue) != 0;
    EXPECT_GT(used, 200);
    // Of the 256 entries asked for, the median cut fills no more than 236; the last 20 stay black.
    for (int i = 236; i < 256; ++i)
        EXPECT_EQ(cut->Colors()[i].rgbRed | cut->Colors()[i].rgbGreen | cut->Colors()[i].rgbBlue, 0);

    // Fewer colours than 236: the table holds that many and no pixel points past it.
    auto few = ReduceDibColors(*src, 3, 8, 100, nullptr, nullptr);
    ASSERT_NE(few, nullptr);
    EXPECT_EQ(few->ColorCount(), 100);
    EXPECT_LT(*std::max_element(few->Bits(), few->Bits() + few->BitsSize()), 100);

    auto cube = ReduceDibColors(*src, 1, 8, 256, nullptr, nullptr);
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube->ColorCount(), 256);
    EXPECT_EQ(cube->Colors()[251].rgbRed, 255);  // 252 computed entries
    EXPECT_EQ(cube->Colors()[252].rgbRed, 0);

    auto sixteen = ReduceDibColors(*src, 0, 16, 0, nullptr, nullptr);
    ASSERT_NE(sixteen, nullptr);
    EXPECT_EQ(sixteen->BitCount(), 16);
    const std::uint8_t* p = src->Bits() + 3;
    // Second pixel: 3 bytes into the source, 2 into the result. Each channel loses its low three
    // bits and red goes to the top.
    EXPECT_EQ(load16(sixteen->Bits() + 2), ((p[2] >> 3) << 10) | ((p[1] >> 3) << 5) | (p[0] >> 3));

    // Palette sources take modes 1 and 2, not 0 and 3.
    const DibPtr indexed = patterned(5, 5, 8);
    EXPECT_NE(ReduceDibColors(*indexed, 2, 8, 240, nullptr, nullptr), nullptr);
    EXPECT_EQ(ReduceDibColors(*indexed, 3, 8, 240, nullptr, nullptr), nullptr);
    EXPECT_EQ(ReduceDibColors(*indexed, 0, 8, 240, nullptr, nullptr), nullptr);
}

TEST(FrontEnds, AdaptToTheScreen) {
    const DibPtr wide = manyColours();
    const DibPtr indexed = patterned(5, 5, 8);
    struct Case {
        int screen;
        bool fine;
        // A reference to the pointer itself, so that the loop can tell a returned source from an
        // equal copy.
        const DibPtr& source;
        bool same;
        int bits, colours;
    } cases[] = {
        {24, true, wide, true, 24, 0},    {32, false, wide, true, 24, 0},    {16, false, wide, false, 16, 0},
        {16, true, indexed, true, 8, 256}, {8, true, wide, false, 8, 236},   {8, false, wide, false, 8, 236},
        {8, true, indexed, false, 8, 240}, {8, false, indexed, true, 8, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.screen << " " << c.fine << " " << c.source->BitCount());
        // The depth is not an argument of AdaptDibToDisplay, so it has to be set before each call.
        platform::gfx::setScreenBitsPerPixelForTesting(c.screen);
        auto shown = AdaptDibToDisplay(c.source, c.fine, nullptr, nullptr);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown == c.source, c.same);
        EXPECT_EQ(shown->BitCount(), c.bits);
        EXPECT_EQ(shown->ColorCount(), c.colours);
    }
    // 32-bit pictures are reduced like 24-bit ones.
    auto quad = Dib::Create(3, 3, 32, 0);
    platform::gfx::setScreenBitsPerPixelForTesting(8);
    auto reduced = AdaptDibToDisplay(quad, true, nullptr, nullptr);
    ASSERT_NE(reduced, nullptr);
    EXPECT_EQ(reduced->BitCount(), 8);
    // The setting outlives the test, so it is put back to 0 for those that follow.
    platform::gfx::setScreenBitsPerPixelForTesting(0);
}

TEST(FrontEnds, HalftonePalette) {
    const auto plain = CreateHalftonePalette(1.0);
    ASSERT_EQ(plain.entries.size(), 240u);
    EXPECT_EQ(plain.version, 0x300);
    // Joining with | gives 0 only if all three channels are 0, and & gives 255 only if all are
    // 255: the palette runs from black to white.
    EXPECT_EQ(plain.entries[0].peRed | plain.entries[0].peGreen | plain.entries[0].peBlue, 0);
    EXPECT_EQ(plain.entries[239].peRed & plain.entries[239].peGreen & plain.entries[239].peBlue, 255);
    const auto bright = CreateHalftonePalette(2.2);
    // A higher gamma lifts the dark entries, while white stays at 255.
    EXPECT_GT(bright.entries[1].peRed, plain.entries[1].peRed);
    EXPECT_EQ(bright.entries[239].peRed, 255);
}

TEST(FrontEnds, AdjustmentsPickTheirFormats) {
    const DibPtr indexed = patterned(6, 4, 8);
    auto channels = AdjustDibChannels(*indexed, 0, 0, 0, nullptr, nullptr);
    ASSERT_NE(channels, nullptr);
    EXPECT_EQ(channels->BitCount(), 24);
    auto embossed = EmbossDib(*indexed, 45, 30, 2, nullptr, nullptr);
    ASSERT_NE(embossed, nullptr);
    EXPECT_EQ(GetDibPixelFormat(embossed->Info()), PF_GREY8);
    auto contrast = AdjustDibContrast(*indexed, 0, 0, nullptr, nullptr);
    ASSERT_NE(contrast, nullptr);
    EXPECT_EQ(contrast->BitCount(), 24);  // a colour palette goes to 24 bits
    auto grey = ConvertDibFormat(indexed, PF_GREY8, nullptr, nullptr);
    // A grey palette can be adjusted within 8 bits, unlike the coloured one above.
    EXPECT_EQ(AdjustDibContrast(*grey, 0, 0, nullptr, nullptr)->BitCount(), 8);
    // These calls do not convert first: hue and per-channel levels refuse an 8-bit picture, and
    // plain levels refuse a 16-bit one.
    EXPECT_EQ(AdjustDibHsl(*indexed, 10, 0, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(ApplyDibLevels(*patterned(2, 2, 16), LevelsOptions{}, nullptr, nullptr), nullptr);
    EXPECT_EQ(ApplyDibChannelLevels(*indexed, {}, {}, {}, nullptr, nullptr), nullptr);
    // Neutral arguments must give the same pixels back. The comparison covers indices, not the
    // colour table.
    auto copied = TransformDibColors(*indexed, 100, 0, 0, 1, 1, 0, 0, nullptr, nullptr);
    ASSERT_NE(copied, nullptr);
    EXPECT_TRUE(samePixels(*copied, *indexed));
    EXPECT_EQ(TransformDibColors(*patterned(4, 4, 1), 100, 0, 0, 1, 1, 0, 0, nullptr, nullptr), nullptr);
}

TEST(FrontEnds, AutoLevelsStretchTheRange) {
    RGBQUAD ramp[256];
    for (int i = 0; i < 256; ++i)
        ramp[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), 0};
    auto grey = Dib::Create(4, 1, 8, 256, ramp);
    const std::uint8_t values[4] = {12, 50, 100, 201};
    std::memcpy(grey->Bits(), values, 4);
    int low = 0, high = 0;
    ASSERT_EQ(FindAutoLevels(*grey, 0, 0, &low, &high), 1);
    // The limits lie one step inside the darkest and brightest pixel, 12 and 201. Levelling then
    // sends both ends outside the limits, to 0 and 255.
    EXPECT_EQ(low, 13);
    EXPECT_EQ(high, 200);
    auto levelled = AutoLevelDib(*grey, 0, 0, nullptr, nullptr);
    ASSERT_NE(levelled, nullptr);
    EXPECT_EQ(levelled->Bits()[0], 0);
    EXPECT_EQ(levelled->Bits()[3], 255);
    auto wide = ConvertDibFormat(grey, PF_24, nullptr, nullptr);
    auto wideLevelled = AutoLevelDib(*wide, 0, 0, nullptr, nullptr);
    ASSERT_NE(wideLevelled, nullptr);
    EXPECT_EQ(wideLevelled->Bits()[0], 0);
    // Byte 11 is the red of the fourth pixel, the one that was 201.
    EXPECT_EQ(wideLevelled->Bits()[11], 255);
    EXPECT_EQ(AutoLevelDib(*patterned(2, 2, 4), 0, 0, nullptr, nullptr), nullptr);
}

TEST(FrontEnds, CombineBlendsOrSkipsTheKeyColour) {
    auto base = Dib::Create(4, 2, 24, 0);
    std::memset(base->Bits(), 100, base->BitsSize());
    auto over = Dib::Create(2, 1, 24, 0);
    std::memset(over->Bits(), 200, 3);  // the first pixel; the second stays black
    OverlayOptions o;
    o.strength = 50;
    o.x = 1;
    auto placed = CombineDibs(*base, *over, o, nullptr, nullptr);
    ASSERT_NE(placed, nullptr);
    EXPECT_EQ(placed->Bits()[0], 100);
    // At strength 50 the pixels meet halfway: (100 + 200) / 2 = 150, and (100 + 0) / 2 = 50 under
    // the black one. Column 0 lies left of the overlay and keeps 100.
    EXPECT_EQ(placed->Bits()[3], 150);
    EXPECT_EQ(placed->Bits()[6], 50);
    EXPECT_EQ(placed->Bits()[base->Stride() + 3], 100);  // the overlay is one row high
    // x is still 1, yet the bright pixel is expected in the even columns: tiling starts at the
    // left edge. It also fills both rows.
    o.tile = true;
    o.transparent = true;  // black overlay pixels leave the picture
    auto tiled = CombineDibs(*base, *over, o, nullptr, nullptr);
    ASSERT_NE(tiled, nullptr);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(tiled->Bits()[y * tiled->Stride() + 3 * x], x % 2 == 0 ? 150 : 100) << x << "," << y;
}

} // namespace
} // namespace imaging
