/*
 * Checks Dib and its helpers on pictures of a few pixels, where the expected bytes can be worked
 * out by hand. Dibs are taken through packed blocks and device sections and back, while damaged
 * headers and unsupported depths must be refused. Further tests cover gamma correction, turning by
 * quarter and half turns, and partial copies. header() and section24() supply the sections that
 * several of them start from.
 */
#include "news-scanner/imaging/dib.h"
#include "news-scanner/imaging/gamma_table.h"
#include "news-scanner/imaging/pixel_rows.h"

#include <gtest/gtest.h>

#include <cstring>

namespace imaging {
namespace {

namespace gfx = platform::gfx;

// A negative h describes a top-down picture, as the 16-bit packing test uses.
gfx::BITMAPINFOHEADER header(int w, int h, int bits, std::uint32_t compression = BI_RGB) {
    gfx::BITMAPINFOHEADER hd;
    hd.biWidth = w;
    hd.biHeight = h;
    hd.biBitCount = static_cast<std::uint16_t>(bits);
    hd.biCompression = compression;
    return hd;
}

TEST(Dib, SizesAndColourCounts) {
    // Rows are padded to a multiple of 4 bytes: one 1-bit pixel takes 4 bytes, and five 24-bit
    // pixels take 15, rounded up to 16.
    EXPECT_EQ(Dib(1, 1, 1, 2).Stride(), 4u);
    EXPECT_EQ(Dib(5, 1, 24, 0).Stride(), 16u);
    Dib table(3, 3, 8, 236);
    ASSERT_FALSE(table.IsEmpty());
    EXPECT_EQ(table.ColorCount(), 256);  // until biClrUsed says otherwise
    table.Header()->biClrUsed = 236;
    EXPECT_EQ(table.ColorCount(), 236);
    EXPECT_EQ(table.Header()->biSize, 40u);
    EXPECT_EQ(table.Header()->biCompression, BI_RGB);
    gfx::BITMAPCOREHEADER core{12, 4, 4, 1, 4};
    // The old core header has 3-byte table entries, so 4 bits give 16 x 3 = 48 bytes. The info
    // header below has 4-byte entries: 236 x 4 = 944.
    EXPECT_EQ(DibColorTableSize(core), 48u);
    EXPECT_EQ(DibColorTableSize(*table.Header()), 944u);

    // Sizes past the limits, bad depths and empty pictures give an empty Dib, not a crash.
    for (auto [w, h, bits] : {std::tuple{0, 5, 24}, {5, 5, 7}, {40000, 2, 24}, {30000, 30000, 24}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h << "x" << bits);
        EXPECT_TRUE(Dib(w, h, bits, 0).IsEmpty());
        EXPECT_EQ(Dib::Create(w, h, bits, 0), nullptr);
    }
    const Dib empty;
    EXPECT_EQ(empty.CreatePalette(1.0), nullptr);
    EXPECT_FALSE(empty.CreateDibSection().ok());
    EXPECT_TRUE(empty.ToGlobal().empty());
}

TEST(Dib, GreyPaletteTest) {
    // The second entry has a nonzero reserved byte, which must not stop the table from counting as
    // grey; only blue, green and red have to agree.
    RGBQUAD greys[4] = {{0, 0, 0, 0}, {9, 9, 9, 7}, {200, 200, 200, 0}, {255, 255, 255, 0}};
    Dib dib(2, 2, 4, 4, greys);
    dib.Header()->biClrUsed = 4;
    EXPECT_TRUE(IsGreyPalette(*dib.Info()));
    dib.Colors()[2].rgbRed = 1;
    EXPECT_FALSE(IsGreyPalette(*dib.Info()));
    // A 24-bit picture has no colour table and therefore is not a grey palette picture.
    EXPECT_FALSE(IsGreyPalette(*Dib(2, 2, 24, 0).Info()));
}

TEST(Dib, SectionWithMasksBecomesPlainRgb) {
    const std::uint32_t masks565[] = {0xF800, 0x07E0, 0x001F};
    auto section = gfx::DibSection::create(header(2, 1, 16, BI_BITFIELDS), nullptr, 0, masks565);
    ASSERT_TRUE(section.ok());
    store16(section->bits(), 0xFFFF);
    store16(section->bits() + 2, 0x07E0);
    const Dib dib(*section);
    EXPECT_EQ(dib.Header()->biCompression, BI_RGB);
    // The 5-6-5 pixels are repacked as 5-5-5. White 0xFFFF becomes 0x7FFF, and full green drops
    // from six bits (63) to five (31), placed at bit 5.
    EXPECT_EQ(load16(dib.Bits()), 0x7FFF);
    EXPECT_EQ(load16(dib.Bits() + 2), 0x1F << 5);
    // The section's packed block keeps its masks, so it reads back as the same colours.
    const auto packed = DibSectionToGlobal(*section);
    auto again = Dib::FromPacked(packed.data(), packed.size());
    ASSERT_TRUE(again.ok());
    const Dib read((*again)->CreateDibSection().value());
    EXPECT_EQ(load16(read.Bits()), 0x7FFF);
    EXPECT_EQ(load16(read.Bits() + 2), 0x1F << 5);

    const std::uint32_t masks32[] = {0x000000FF, 0x0000FF00, 0x00FF0000};  // red in the low byte
    auto wide = gfx::DibSection::create(header(1, 1, 32, BI_BITFIELDS), nullptr, 0, masks32);
    ASSERT_TRUE(wide.ok());
    const std::uint8_t px[4] = {10, 20, 30, 0};
    std::memcpy(wide->bits(), px, 4);
    const Dib plain(*wide);
    EXPECT_EQ(plain.Header()->biCompression, BI_RGB);
    // The masks put red in the lowest byte, but plain RGB stores blue there, so 10, 20, 30 must
    // come out as 30, 20, 10.
    EXPECT_EQ(plain.Bits()[0], 30);  // blue
    EXPECT_EQ(plain.Bits()[2], 10);  // red
}

TEST(Dib, PackedBlocksRoundTripAndAreChecked) {
    RGBQUAD colors[2] = {{1, 2, 3, 0}, {4, 5, 6, 0}};
    const std::uint8_t bits[8] = {0x80, 0, 0, 0, 0x40, 0, 0, 0};
    Dib dib(3, 2, 1, 2, colors, bits);
    const auto packed = dib.ToGlobal();
    // A 40-byte header, two 4-byte colours and two rows padded to 4 bytes each.
    ASSERT_EQ(packed.size(), 40u + 8 + 8);
    auto back = Dib::FromPacked(packed.data(), packed.size());
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(std::memcmp((*back)->Bits(), bits, 8), 0);
    EXPECT_EQ((*back)->Colors()[1].rgbRed, 6);

    // One missing pixel byte is enough for refusal, as is a block too short to hold even the
    // header's size field.
    EXPECT_FALSE(Dib::FromPacked(packed.data(), packed.size() - 1).ok());
    EXPECT_FALSE(Dib::FromPacked(packed.data(), 3).ok());
    auto bad = packed;
    bad[14] = 3;  // biBitCount
    EXPECT_FALSE(Dib::FromPacked(bad.data(), bad.size()).ok());
    bad = packed;
    bad[4] = bad[5] = bad[6] = bad[7] = 0;  // width 0
    EXPECT_FALSE(Dib::FromPacked(bad.data(), bad.size()).ok());
    bad = packed;
    std::memset(bad.data() + 4, 0x7F, 4);  // a width past the limit
    EXPECT_FALSE(Dib::FromPacked(bad.data(), bad.size()).ok());

    // A 1-bit header claiming 256 colours still has a 2-entry table.
    bad = packed;
    // Bytes 32 to 35 hold biClrUsed in little-endian order, so 0, 1 reads as 256. A table of that
    // size would need 1024 bytes, far more than the block has.
    bad[32] = 0;
    bad[33] = 1;
    auto claimed = Dib::FromPacked(bad.data(), bad.size());
    ASSERT_TRUE(claimed.ok());
    EXPECT_EQ((*claimed)->ColorCount(), 2);

    auto section = GlobalDibToDibSection(packed);
    ASSERT_TRUE(section.ok());
    EXPECT_EQ(section->colorTable().size(), 2u);
    const auto again = DibSectionToGlobal(*section);
    ASSERT_EQ(again.size(), packed.size());
    // Compares the colour table and the pixels only; the 40 header bytes are left out.
    EXPECT_EQ(std::memcmp(again.data() + 40, packed.data() + 40, packed.size() - 40), 0);
}

TEST(Dib, PaletteAndGamma) {
    // In RGBQUAD order the first colour is blue 0, green 128, red 255, which explains the swapped
    // ends expected below.
    RGBQUAD colors[2] = {{0, 128, 255, 0}, {10, 10, 10, 0}};
    Dib dib(1, 1, 1, 2, colors);
    auto palette = dib.CreatePalette(1.0);
    ASSERT_NE(palette, nullptr);
    ASSERT_EQ(palette->entries.size(), 2u);
    EXPECT_EQ(palette->entries[0].peRed, 255);
    EXPECT_EQ(palette->entries[0].peGreen, 128);
    EXPECT_EQ(palette->version, 0x300);
    auto corrected = dib.CreatePalette(0.5);
    // The exponent is 1 / gamma, so 0.5 squares the fraction: 255 x (128 / 255)² is about 64.
    EXPECT_EQ(corrected->entries[0].peGreen, 64);
    EXPECT_EQ(dib.Colors()[0].rgbGreen, 128);  // the Dib keeps its table
    EXPECT_EQ(Dib(1, 1, 24, 0).CreatePalette(1.0), nullptr);

    std::uint8_t px[4] = {128, 255, 0, 0};
    Dib wide(1, 1, 24, 0, nullptr, px);
    wide.ApplyGamma(0.5);
    EXPECT_EQ(wide.Bits()[0], 64);
    EXPECT_EQ(wide.Bits()[1], 255);
    std::uint8_t p16[4];
    store16(p16, 0x8000 | (31 << 10) | 16);
    Dib sixteen(1, 1, 16, 0, nullptr, p16);
    sixteen.ApplyGamma(0.5);
    // Full red stays at 31, and blue 16 becomes 31 x (16 / 31)², about 8. The unused top bit, set
    // on input, is cleared.
    EXPECT_EQ(load16(sixteen.Bits()), (31 << 10) | 8);
}

TEST(GammaTable, BuildsOnceAndKnownEntries) {
    GammaTable t;
    // Before the first Build the gamma reads -1.0, which no call in this test asks for.
    EXPECT_EQ(t.GetGamma(), -1.0);
    t.Build(2.2);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[255], 255);
    EXPECT_GT(t[128], 128);
    t.Build(0.5);
    EXPECT_EQ(t[128], 64);
    // A gamma of zero has no usable exponent and is treated as 1.0.
    t.Build(0);
    EXPECT_EQ(t.GetGamma(), 1.0);
    int below = 0;
    for (int i = 0; i < 256; ++i) {
        EXPECT_GE(t[i], i - 1);
        EXPECT_LE(t[i], i);
        below += t[i] < i;
    }
    EXPECT_GT(below, 0);  // why callers skip the correction at 1.0
    t.Build(1.0);         // the same gamma: nothing changes
    EXPECT_EQ(t.GetGamma(), 1.0);
    RGBQUAD e{10, 20, 30, 99};
    t.Build(0.5);
    t.ApplyPalette(&e, 1);
    // Only the three colour bytes go through the table; the reserved byte passes unchanged.
    EXPECT_EQ(e.rgbReserved, 99);
    EXPECT_EQ(e.rgbBlue, t[10]);
}

// Fills the whole buffer, row padding included, with a pattern in which neighbouring bytes differ,
// so a pixel or channel moved to the wrong place shows up in a comparison.
gfx::DibSection section24(int w, int h) {
    auto s = gfx::DibSection::create(header(w, h, 24));
    for (std::size_t i = 0; i < s->bitsSize(); ++i)
        s->bits()[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return std::move(s.value());
}

TEST(RotateBitmap, QuarterTurns) {
    const gfx::DibSection src = section24(3, 2);
    auto turned = RotateBitmap(src, nullptr, 90);
    ASSERT_TRUE(turned.ok());
    EXPECT_EQ(turned->width(), 2);
    EXPECT_EQ(turned->height(), 3);
    // Clockwise: the top-left pixel was the bottom-left one.
    EXPECT_EQ(std::memcmp(turned->scanLine(0), src.scanLine(1), 3), 0);

    for (int angle : {90, 180, 270}) {
        SCOPED_TRACE(angle);
        // Two half turns or four quarter turns add up to full circles and must restore the source.
        const int turns = angle == 180 ? 2 : 4;
        gfx::DibSection t = src;
        for (int i = 0; i < turns; ++i)
            t = std::move(RotateBitmap(t, nullptr, angle).value());
        for (int y = 0; y < 2; ++y)
            EXPECT_EQ(std::memcmp(t.scanLine(y), src.scanLine(y), 9), 0);
    }
    auto back = RotateBitmap(*turned, nullptr, 270);
    ASSERT_TRUE(back.ok());
    for (int y = 0; y < 2; ++y)
        EXPECT_EQ(std::memcmp(back->scanLine(y), src.scanLine(y), 9), 0);

    auto one = gfx::DibSection::create(header(10, 1, 1));
    one->bits()[0] = 0xC0;
    auto half = RotateBitmap(*one, nullptr, 180);
    ASSERT_TRUE(half.ok());
    EXPECT_EQ(half->bits()[0], 0x00);
    // 0xC0 sets pixels 0 and 1 of ten. After a half turn they are pixels 8 and 9, the top two bits
    // of the second byte, so the row's unused bits must not take part in the turn.
    EXPECT_EQ(half->bits()[1], 0xC0);

    // Refused cases: a quarter turn of a 1-bit picture, angles other than 90, 180 and 270, and
    // depths of 4 and 32 bits.
    EXPECT_FALSE(RotateBitmap(*one, nullptr, 90).ok());
    EXPECT_FALSE(RotateBitmap(src, nullptr, 0).ok());
    EXPECT_FALSE(RotateBitmap(src, nullptr, 45).ok());
    EXPECT_FALSE(RotateBitmap(*gfx::DibSection::create(header(2, 2, 4)), nullptr, 180).ok());
    EXPECT_FALSE(RotateBitmap(*gfx::DibSection::create(header(2, 2, 32)), nullptr, 90).ok());

    gfx::Palette palette;
    palette.entries = {{255, 0, 0, 0}};
    auto indexed = gfx::DibSection::create(header(2, 3, 8));
    auto carried = RotateBitmap(*indexed, &palette, 90);
    ASSERT_TRUE(carried.ok());
    EXPECT_EQ(carried->colorTable()[0].rgbRed, 0);  // the section's own table wins
}

TEST(DibMoves, PackedFromSixteenBitsAndPartialCopies) {
    auto s = gfx::DibSection::create(header(2, -1, 16));
    // Only the first pixel is set; the second is expected to read back as zero.
    store16(s->bits(), 0x7FFF);
    auto packed = BitmapToPackedDib(*s, nullptr);
    ASSERT_TRUE(packed.ok());
    auto dib = Dib::FromPacked(packed->data(), packed->size());
    ASSERT_TRUE(dib.ok());
    EXPECT_EQ((*dib)->BitCount(), 24);
    // Five bits widen by a plain shift, 31 << 3 = 0xF8, and the low bits are not filled up to
    // 0xFF.
    EXPECT_EQ((*dib)->Bits()[0], 0xF8);
    EXPECT_EQ((*dib)->Bits()[3], 0);

    const gfx::DibSection src = section24(4, 4);
    // Asks for 3 x 2 pixels from column 2, row 3 of a 4 x 4 picture. Only two pixels of one row
    // exist there: 6 bytes starting at byte 6 are copied, and the rest of the result must be zero.
    auto part = CopyBitmapRect(src, 2, 3, 3, 2);
    ASSERT_TRUE(part.ok());
    EXPECT_EQ(part->width(), 3);
    EXPECT_EQ(std::memcmp(part->scanLine(0), src.scanLine(3) + 6, 6), 0);
    const std::uint8_t zeros[9] = {};
    EXPECT_EQ(std::memcmp(part->scanLine(0) + 6, zeros, 3), 0);
    EXPECT_EQ(std::memcmp(part->scanLine(1), zeros, 9), 0);
    // A rectangle wholly outside the source still succeeds.
    EXPECT_TRUE(CopyBitmapRect(src, -100, -100, 3, 3).ok());
}

} // namespace
} // namespace imaging
