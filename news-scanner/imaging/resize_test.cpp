/*
 * Checks resizing, shrinking and the neighbourhood filters on small generated pictures. Helpers
 * build repeatable pictures and compare pixel rows; the tests then run a function and look at
 * sizes, single bytes or its agreement with another function. Expected values are exact where the
 * arithmetic is, and have a tolerance where weights are truncated. Refused input and cancelled
 * work are expected to give a null picture. RowScaler is driven directly, and its Setup has to
 * come before any rows are passed in.
 */
#include "news-scanner/imaging/dib.h"
#include "news-scanner/imaging/filters.h"
#include "news-scanner/imaging/resample.h"
#include "news-scanner/imaging/row_scaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace imaging {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The pattern repeats only after 251 bytes, so swapped or shifted pixels show up. It fills the row
// padding too, which sameRows leaves out.
DibPtr picture24(int w, int h, int seed = 1) {
    auto dib = Dib::Create(w, h, 24, 0);
    for (std::size_t i = 0; i < dib->BitsSize(); ++i)
        dib->Bits()[i] = static_cast<std::uint8_t>((i * 53 + static_cast<std::size_t>(seed) * 11) % 251);
    return dib;
}

DibPtr greyPicture(int w, int h, int bits) {
    RGBQUAD greys[256];
    for (int i = 0; i < 256; ++i) {
        // Spreads the levels over 0..255: with 4 bits the step is 17, so entry 15 is 255. Entries
        // past the depth's range are not counted in the colour number given to Create.
        const auto v = static_cast<std::uint8_t>(bits == 8 ? i : i * 255 / ((1 << bits) - 1));
        greys[i] = {v, v, v, 0};
    }
    auto dib = Dib::Create(w, h, bits, 1 << bits, greys);
    for (std::size_t i = 0; i < dib->BitsSize(); ++i)
        dib->Bits()[i] = static_cast<std::uint8_t>(i * 37);
    return dib;
}

// Compares stored pixel bytes, not colour tables. The byte count rounds down, so five pixels at 4
// bits compare two bytes and leave the fifth pixel out.
bool sameRows(const Dib& a, const Dib& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.BitCount() != b.BitCount())
        return false;
    const std::size_t n = static_cast<std::size_t>(a.Width()) * a.BitCount() / 8;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.Bits() + y * a.Stride(), b.Bits() + y * b.Stride(), n) != 0)
            return false;
    return true;
}

TEST(Resample, KernelsHaveTheirShapes) {
    float v = 0;
    struct Case {
        int type;
        float x, value;
    } cases[] = {
        {0, 0.5f, 1.0f},  {0, -0.5f, 0.0f}, {1, 0.25f, 0.75f},   {2, 0.0f, 1.0f},   {2, 0.5f, 0.5f},
        {3, 0.0f, 0.75f}, {3, 1.0f, 0.125f}, {4, 0.0f, 2.0f / 3}, {4, 1.0f, 1.0f / 6}, {5, 0.0f, 1.0f},
        {5, 1.0f, 0.0f},  {6, 0.0f, 16.0f / 18}, {6, 2.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " at " << c.x);
        ASSERT_TRUE(FilterKernel(c.type, c.x, &v));
        EXPECT_NEAR(v, c.value, 1e-5);
    }
    ASSERT_TRUE(FilterKernel(5, 1.5f, &v));
    EXPECT_LT(v, 0.0f);  // Lanczos3 lobes go negative between 1 and 2
    EXPECT_FALSE(FilterKernel(7, 0.0f, &v));
    EXPECT_EQ(FilterSupport(5), 3.0f);
    // 8192 / 3 is 2730.67 and goes up to 2731; -1.5 goes away from zero to -2.
    EXPECT_EQ(MulDiv(2, 4096, 3), 2731);
    EXPECT_EQ(MulDiv(-3, 1, 2), -2);
}

TEST(Resample, SameSizeBoxReproducesAndEdgesHold) {
    auto src = picture24(7, 5);
    // At scale 1 the box finds exactly one source pixel per target with full weight, so the copy
    // must be exact.
    auto same = ResizeDib(*src, 7, 5, 0, nullptr, nullptr);
    ASSERT_NE(same, nullptr);
    EXPECT_TRUE(sameRows(*src, *same));

    // A single pixel enlarged: every tap reads it, so the result is uniform (within the
    // truncation of weights that are not normalised).
    std::uint8_t px[4] = {10, 200, 77, 0};
    // The fourth byte pads the row, since DIB rows are a multiple of four bytes long.
    Dib one(1, 1, 24, 0, nullptr, px);
    // The tolerances follow the kernels: the box has one full-weight tap and is exact, while
    // Lanczos weights do not add up to 1, for example about 0.994 midway between pixels, and lose
    // this in both directions.
    for (int type = 0; type < FILTER_TYPE_COUNT; ++type) {
        SCOPED_TRACE(type);
        auto big = ResizeDib(one, 9, 4, type, nullptr, nullptr);
        ASSERT_NE(big, nullptr);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 9; ++x)
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(big->Bits()[y * big->Stride() + 3 * x + c], px[c], type == 0 ? 0 : type == 5 ? 8 : 2);
    }
    // 7 is one past the last filter type and -1 one before the first.
    EXPECT_EQ(ResizeDib(*src, 3, 3, 7, nullptr, nullptr), nullptr);
    EXPECT_EQ(ResizeDib(*src, 3, 3, -1, nullptr, nullptr), nullptr);
    EXPECT_EQ(ResizeDib(*Dib::Create(4, 4, 32, 0), 2, 2, 1, nullptr, nullptr), nullptr);

    // Lanczos overshoots at a hard edge; results are held inside 0..255.
    std::uint8_t edge[12] = {0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255};
    Dib hard(4, 1, 24, 0, nullptr, edge);
    auto ringing = ResizeDib(hard, 13, 1, 5, nullptr, nullptr);
    ASSERT_NE(ringing, nullptr);
    EXPECT_EQ(ringing->Bits()[0], 0);
    // The overshoot beside the edge is held at 255 rather than wrapping round.
    const std::uint8_t* row = ringing->Bits();
    // Thirteen pixels of three bytes make 39, which keeps the padding byte out of the search.
    EXPECT_EQ(*std::max_element(row, row + 39), 255);
    // Column 8 is centred at 8 × 4 / 13 = 2.46, between the two white source pixels.
    EXPECT_GT(row[3 * 8], 200);
}

TEST(Resample, GreySourcesGiveGreyResults) {
    auto grey = greyPicture(8, 6, 4);
    auto smaller = ResizeDib(*grey, 3, 2, 4, nullptr, nullptr);
    ASSERT_NE(smaller, nullptr);
    EXPECT_EQ(smaller->BitCount(), 8);
    // The result has a full grey ramp instead of the source's sixteen colours, so index 200 is
    // grey 200.
    EXPECT_EQ(smaller->Colors()[200].rgbRed, 200);
    auto shrunk = ShrinkDib(*grey, 3, 2, 0, nullptr, nullptr);
    ASSERT_NE(shrunk, nullptr);
    EXPECT_EQ(shrunk->BitCount(), 8);
    EXPECT_TRUE(IsGreyPalette(*shrunk->Info()));
}

TEST(RowScaler, AveragesPairsWithRounding) {
    // Four columns to two: the first output pixel of a row has no rounding half.
    RowScaler scaler;
    RGBQUAD greys[256];
    for (int i = 0; i < 256; ++i)
        greys[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), 0};
    ASSERT_TRUE(scaler.Setup(4, 1, 2, 1, 8, true, greys, false));
    Bytes in = {10, 31, 10, 31}, out(2);
    // PutRow returns true when a target row is complete. 10 + 31 = 41 halves to 20.5, which gives
    // 20 without the rounding half and 21 with it.
    ASSERT_TRUE(scaler.PutRow(in.data(), out.data()));
    EXPECT_EQ(out, (Bytes{20, 21}));
    EXPECT_FALSE(scaler.PutRow(in.data(), out.data()));  // all rows are out

    // Four rows to two: the second target row starts with the rounding half.
    ASSERT_TRUE(scaler.Setup(1, 4, 1, 2, 8, true, greys, false));
    const std::uint8_t rows[4] = {10, 31, 10, 31};
    std::uint8_t got[2] = {};
    int written = 0;
    // The output position moves on only when a row was finished, so the two source rows of one
    // target share the same destination.
    for (const std::uint8_t& r : rows)
        written += scaler.PutRow(&r, got + written);
    EXPECT_EQ(written, 2);
    EXPECT_EQ(got[0], 20);
    EXPECT_EQ(got[1], 21);

    EXPECT_FALSE(scaler.Setup(2, 2, 3, 1, 24, false, nullptr, false));  // enlarging
    EXPECT_FALSE(scaler.Setup(2, 2, 1, 1, 32, false, nullptr, false));
}

TEST(RowScaler, ScaleRowAndUnevenSteps) {
    RowScaler scaler;
    ASSERT_TRUE(scaler.Setup(7, 1, 3, 1, 24, false, nullptr, false));
    Bytes in(21, 90), out(9, 0);
    // ScaleRow works on the width alone and needs no PutRow calls.
    scaler.ScaleRow(in.data(), out.data());
    // The step rounds down here; the last pixel is still complete.
    EXPECT_EQ(out, Bytes(9, 90));
    Bytes p555 = {0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F};
    ASSERT_TRUE(scaler.Setup(7, 1, 7, 1, 16, false, nullptr, false));
    Bytes wide(21);
    // 16-bit input leaves as 24-bit: each five-bit field of 0x7FFF becomes 0xF8, even at an
    // unchanged width.
    scaler.ScaleRow(p555.data(), wide.data());
    EXPECT_EQ(wide, Bytes(21, 0xF8));
}

TEST(ShrinkDib, ModesAndFallbacks) {
    auto src = picture24(9, 7);
    auto byHermite = ResizeDib(*src, 12, 5, 2, nullptr, nullptr);
    // Growing in just one direction is enough for the fallback: 9 to 12 columns gives the Hermite
    // result although 7 rows become 5.
    auto wider = ShrinkDib(*src, 12, 5, 0, nullptr, nullptr);
    ASSERT_NE(wider, nullptr);
    EXPECT_TRUE(sameRows(*wider, *byHermite));
    auto mode2 = ShrinkDib(*src, 4, 3, 2, nullptr, nullptr);
    EXPECT_TRUE(sameRows(*mode2, *ResizeDib(*src, 4, 3, 2, nullptr, nullptr)));

    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        // Covers shrinking both ways, no change at all, a single pixel, and a change of width
        // only.
        for (auto [w, h] : {std::pair{4, 3}, {9, 7}, {1, 1}, {3, 7}}) {
            auto small = ShrinkDib(*src, w, h, mode, nullptr, nullptr);
            ASSERT_NE(small, nullptr);
            EXPECT_EQ(small->Width(), w);
            EXPECT_EQ(small->Height(), h);
        }
    }
    // A uniform picture stays uniform whether sharpened or not.
    auto flat = Dib::Create(20, 20, 24, 0);
    std::memset(flat->Bits(), 120, flat->BitsSize());
    // Weights that add up to the wrong total would shift the flat 120; one step is allowed for
    // rounding. Eighteen bytes are six pixels without padding.
    for (int mode : {0, 1}) {
        auto small = ShrinkDib(*flat, 6, 5, mode, nullptr, nullptr);
        ASSERT_NE(small, nullptr);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 18; ++x)
                EXPECT_NEAR(small->Bits()[y * small->Stride() + x], 120, 1) << mode;
    }
    // A cancelled shrink gives none.
    auto cancel = [](void*, std::int32_t done, std::int32_t) -> std::int32_t { return done < 3; };
    // The callback returns 0 once the count reaches 3, which must stop the work and discard the
    // result.
    EXPECT_EQ(ShrinkDib(*src, 3, 3, 0, cancel, nullptr), nullptr);
    // A picture stored top-down comes out the right way up.
    auto topDown = Dib::Create(2, -2, 24, 0);
    // A negative height stores the top row first, so these six bytes are its two pixels.
    std::memset(topDown->Bits(), 255, 6);  // the top row is white
    auto kept = ShrinkDib(*topDown, 1, 2, 0, nullptr, nullptr);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->Bits()[kept->Stride()], 255);  // stored last in a bottom-up result
    EXPECT_EQ(kept->Bits()[0], 0);
}

TEST(Filters, InvertTwiceAndKernels) {
    auto src = picture24(6, 5);
    auto once = InvertDib(*src, nullptr, nullptr);
    auto twice = InvertDib(*once, nullptr, nullptr);
    EXPECT_TRUE(sameRows(*src, *twice));
    EXPECT_EQ(once->Bits()[0], 255 - src->Bits()[0]);
    auto grey = greyPicture(5, 3, 4);
    auto inverted = InvertDib(*grey, nullptr, nullptr);
    // A palette picture is inverted through its colour table; the indexes stay, so the rows still
    // match while entry 0 turns from black to white.
    EXPECT_TRUE(sameRows(*grey, *inverted));
    EXPECT_EQ(inverted->Colors()[0].rgbRed, 255);
    EXPECT_EQ(InvertDib(*Dib::Create(2, 2, 16, 0), nullptr, nullptr), nullptr);

    // A single bright pixel: soften at level 100 spreads it with 1 2 1 / 2 0 2 / 1 2 1 over 12;
    // sharpen at level 100 uses centre 20 over 8.
    auto dot = Dib::Create(3, 3, 24, 0);
    // One stride plus three bytes is the blue byte of the middle pixel, the only one in a 3 × 3
    // picture with neighbours on all sides.
    dot->Bits()[dot->Stride() + 3] = 120;
    dot->Bits()[0] = 60;
    auto soft = SoftenDib(*dot, 100, nullptr, nullptr);
    // The centre weighs 0, so its own 120 does not count; the corner adds 60 × 1, and 6 is half
    // the divisor for rounding: 66 / 12 = 5.
    EXPECT_EQ(soft->Bits()[dot->Stride() + 3], (60 + 6) / 12);
    EXPECT_EQ(soft->Bits()[0], 60);  // borders are copied
    auto sharp = SharpenDib(*dot, 100, nullptr, nullptr);
    EXPECT_EQ(sharp->Bits()[dot->Stride() + 3], 255);  // (20 × 120 − 60 + 4) / 8 = 293
    EXPECT_EQ(SoftenDib(*dot, 101, nullptr, nullptr), nullptr);
    EXPECT_EQ(SharpenDib(*grey, 50, nullptr, nullptr), nullptr);
}

TEST(Filters, DespeckleRemovesALonePixel) {
    auto src = Dib::Create(7, 7, 24, 0);
    std::memset(src->Bits(), 100, src->BitsSize());
    // Row 3, pixel 3 is the middle of the picture, four levels above its surroundings.
    std::uint8_t* centre = src->Bits() + 3 * src->Stride() + 9;
    centre[0] = centre[1] = centre[2] = 104;
    std::vector<int> steps;
    auto record = [](void* user, std::int32_t done, std::int32_t total) -> std::int32_t {
        // Packs both numbers into one: 4056 means 4 of 56.
        static_cast<std::vector<int>*>(user)->push_back(done * 1000 + total);
        return 1;
    };
    auto clean = DespeckleDib(*src, record, &steps);
    ASSERT_NE(clean, nullptr);
    EXPECT_LT(clean->Bits()[3 * src->Stride() + 9], 104);
    // Counts from 4 to 52 in steps of one make 49 reports, and the last jumps to the total, 56.
    ASSERT_EQ(steps.size(), 50u);
    EXPECT_EQ(steps.front(), 4056);
    EXPECT_EQ(steps[48], 52056);
    EXPECT_EQ(steps.back(), 56056);
    EXPECT_EQ(DespeckleDib(*greyPicture(3, 3, 8), nullptr, nullptr), nullptr);
}

TEST(Filters, StretchRows) {
    const Bytes src = {1, 1, 1, 2, 2, 2, 3, 3, 3};
    Bytes out(15);
    StretchRow24(src.data(), 3, out.data(), 5);
    // Output pixel x repeats source pixel x × 3 / 5 rounded down, here 0, 0, 1, 1, 2. No blending
    // takes place.
    EXPECT_EQ(out, (Bytes{1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3}));
    Bytes two(6);
    StretchRow24(src.data(), 3, two.data(), 2);
    EXPECT_EQ(two, (Bytes{1, 1, 1, 2, 2, 2}));
    const Bytes p = {0xFF, 0x7F, 0x00, 0x00};
    StretchRow555To24(p.data(), 2, out.data(), 4);
    // Four pixels fill only 12 of the 15 bytes; the rest still holds the first stretch.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 12), (Bytes{0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0, 0, 0, 0, 0, 0}));
}

} // namespace
} // namespace imaging
