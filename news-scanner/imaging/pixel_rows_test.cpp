/*
 * Feeds small hand-made pixel rows to the row converters and compares the resulting bytes with
 * values worked out by hand. The rows go from packed bits through 16-bit, grey, palette, ink and
 * PhotoYCC formats to reversals, and 24-bit pixels lie as blue, green, red. Several tests reuse
 * one output buffer for successive calls, so a converter must overwrite what the call before left
 * there. Others pass the same row as input and output, which makes the order of reading and
 * writing part of what is checked.
 */
#include "news-scanner/imaging/pixel_rows.h"

#include <gtest/gtest.h>

#include <vector>

namespace imaging {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(PixelRows, UnpackAndPackBitDepths) {
    Bytes out(3);
    const Bytes a0 = {0xA0};
    Expand1To8(a0.data(), out.data(), 3, 0, 255);
    EXPECT_EQ(out, (Bytes{255, 0, 255}));

    const Bytes three = {1, 2, 3};
    Bytes packed(2);
    // The first pixel takes the high nibble, and an odd count leaves the last low nibble zero.
    Pack8To4(three.data(), packed.data(), 3);
    EXPECT_EQ(packed, (Bytes{0x12, 0x30}));

    const Bytes ones = {1, 0, 1, 1, 0, 0, 0, 0, 1, 1};
    Pack8To1(ones.data(), packed.data(), 10);
    EXPECT_EQ(packed, (Bytes{0xB0, 0xC0}));  // the final partial byte is left-aligned

    Bytes nibbles(4);
    const Bytes twoBit = {0x1B};  // 0, 1, 2, 3
    Expand2To8(twoBit.data(), nibbles.data(), 4);
    EXPECT_EQ(nibbles, (Bytes{0, 1, 2, 3}));
    Bytes four(2);
    Expand2To4(twoBit.data(), four.data(), 3);  // rounded up to four pixels
    EXPECT_EQ(four, (Bytes{0x01, 0x23}));

    Bytes row = {0x12, 0x34, 0, 0};
    // Four pixels grow from two bytes to four. Going forwards, storing pixel 1 would overwrite
    // 0x34 before pixels 2 and 3 had been read from it.
    Expand4To8(row.data(), row.data(), 4);  // in place, from the end
    EXPECT_EQ(row, (Bytes{1, 2, 3, 4}));
}

TEST(PixelRows, ThresholdsAtMidGrey) {
    // The cut lies between 126 and 127: darker pixels set their bit, brighter ones clear it.
    struct Case {
        std::uint8_t grey;
        std::uint8_t bit;
    } cases[] = {{127, 0}, {126, 0x80}, {0, 0x80}, {255, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.grey});
        const Bytes px = {c.grey, c.grey, c.grey};
        // Starting from 0xFF shows that the seven unused bits are cleared as well.
        std::uint8_t out = 0xFF;
        Threshold24To1(px.data(), &out, 1);
        EXPECT_EQ(out, c.bit);
        // The product repeats the grey in the three colour bytes, 126 giving 0x7E7E7E, so the
        // palette route must agree with the 24-bit one.
        const std::uint32_t entry = c.grey * 0x010101u;
        const std::uint8_t index = 0;
        Threshold8To1(&index, &out, 1, &entry);
        EXPECT_EQ(out, c.bit);
    }
}

TEST(PixelRows, SixteenBitPixels) {
    Bytes px = {0xFF, 0xFF, 0xFF, 0x08, 0x10, 0x18};
    Bytes packed(4);
    Pack24To555(px.data(), packed.data(), 2);
    EXPECT_EQ(load16(packed.data()), 0x7FFF);
    // 8, 16 and 24 lose their low three bits and become 1, 2 and 3, with red on top at bit 10.
    EXPECT_EQ(load16(packed.data() + 2), (3 << 10) | (2 << 5) | 1);
    Bytes back(6);
    Unpack555To24(packed.data(), back.data(), 2);
    // Unpacking does not refill the lost low bits, so 255 returns as 0xF8 while multiples of 8
    // survive.
    EXPECT_EQ(back, (Bytes{0xF8, 0xF8, 0xF8, 0x08, 0x10, 0x18}));
    Bytes p565 = {0x00, 0xF8, 0xE0, 0x07};  // pure red, pure green
    Unpack565To24(p565.data(), back.data(), 2);
    EXPECT_EQ(back, (Bytes{0, 0, 0xF8, 0, 0xFC, 0}));
    const Bytes p4444 = {0xAB, 0xCD};
    Bytes out(3);
    Unpack4444To24(p4444.data(), out.data(), 1);
    // In byte order the nibbles A, B, C are red, green, blue; D is dropped.
    EXPECT_EQ(out, (Bytes{0xC0, 0xB0, 0xA0}));
}

TEST(PixelRows, GreySamples) {
    const Bytes twelve = {0xFF, 0xF0, 0x08};  // 0xFFF, then 0x008
    Bytes out(2);
    Grey12To8(twelve.data(), out.data(), 2, false);
    EXPECT_EQ(out, (Bytes{255, 0}));
    Grey12To8(twelve.data(), out.data(), 2, true);
    EXPECT_EQ(out, (Bytes{0, 255}));
    const Bytes sixteen = {0x34, 0x12};
    Grey16To8(sixteen.data(), out.data(), 1, true, false);
    EXPECT_EQ(out[0], 0x12);
    // The first flag picks the low-byte-first order and the second inverts: here 0x34 is the high
    // byte, and 255 - 52 = 203 = 0xCB.
    Grey16To8(sixteen.data(), out.data(), 1, false, true);
    EXPECT_EQ(out[0], 0xCB);
}

TEST(PixelRows, PaletteLookups) {
    const RGBQUAD table[2] = {{1, 2, 3, 0}, {4, 5, 6, 0}};
    Bytes row = {0x40, 0, 0, 0, 0, 0};
    // The source byte shares its place with output pixel 0, so it must be read before that pixel
    // is stored.
    Expand1ToBgr(row.data(), row.data(), 2, table);
    EXPECT_EQ(row, (Bytes{1, 2, 3, 4, 5, 6}));
    const Bytes entries = {10, 20, 30, 40, 50, 60};  // stored red, green, blue
    const Bytes one = {0x80};
    Bytes out(6);
    Expand1ToRgbEntries(one.data(), out.data(), 2, entries.data());
    EXPECT_EQ(out, (Bytes{60, 50, 40, 30, 20, 10}));
    const Bytes idx = {1, 0};
    Expand8ToRgbEntries(idx.data(), out.data(), 2, entries.data());
    EXPECT_EQ(out, (Bytes{60, 50, 40, 30, 20, 10}));
    Expand8ToGrey(idx.data(), out.data(), 2, table);
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(out[1], 2);
}

TEST(PixelRows, InkConversionsSaturate) {
    struct Case {
        std::uint8_t k, ink;
        bool invert;
        std::uint8_t out;
    } cases[] = {
        {0, 0, false, 255}, {255, 0, false, 0}, {0, 255, false, 0}, {128, 255, false, 0},
        {100, 51, false, 124}, {255, 255, true, 255}, {0, 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.k} << "/" << int{c.ink} << "/" << c.invert);
        const Bytes packed = {c.ink, c.ink, c.ink, c.k};
        Bytes out(3);
        // Black and ink multiply rather than add: 100 and 51 leave 155 × 204 / 255 = 124. With
        // invert set, 255 means no ink.
        CmykToBgr(packed.data(), out.data(), 1, c.invert);
        EXPECT_EQ(out, (Bytes{c.out, c.out, c.out}));
        const Bytes inks = {c.ink, c.ink, c.ink};
        CmyPlusKToBgr(inks.data(), &c.k, out.data(), 1, c.invert);
        EXPECT_EQ(out, (Bytes{c.out, c.out, c.out}));
    }
    const Bytes cyan = {0, 0, 255, 0};  // only the ink of output byte 0
    Bytes out(3);
    CmykToBgr(cyan.data(), out.data(), 1, false);
    EXPECT_EQ(out, (Bytes{0, 255, 255}));
}

TEST(PixelRows, PhotoYccStaysInRange) {
    const PhotoYccTables tables;
    const Bytes neutral = {137, 156, 0, 255, 0, 255};  // chroma 2, chroma 1, luma
    Bytes out(6);
    PhotoYccToBgr(tables, neutral.data(), out.data(), 2);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0);    // blue: 255 × 1.356 − 346 falls below 0
    EXPECT_EQ(out[5], 255);  // red: far above 255
    const Bytes luma = {100, 200}, c1 = {156}, c2 = {137};
    // Both pixels share one pair of chroma samples. At the neutral levels 156 and 137 only luma
    // counts: 100 × 1.356 is cut to 135, and 200 passes 255.
    PhotoYcc422ToBgr(tables, luma.data(), c1.data(), c2.data(), out.data(), 2);
    EXPECT_EQ(out[0], 135);
    EXPECT_EQ(out[3], 255);
}

TEST(PixelRows, ReversalsUndoThemselves) {
    Bytes bits = {0xC4, 0x40, 0xAA};  // 10 pixels: 1100010001, then padding
    const Bytes original = bits;
    // Ten pixels end inside the second byte, so the row has to be shifted as well as mirrored; the
    // third byte lies outside it.
    ReverseBits(bits.data(), 10);
    EXPECT_EQ(bits[0], 0x88);  // 1000100011
    EXPECT_EQ(bits[1] & 0xC0, 0xC0);
    EXPECT_EQ(bits[2], 0xAA);
    ReverseBits(bits.data(), 10);
    EXPECT_EQ(bits, original);

    std::vector<std::uint8_t> big(2000);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i * 37);
    const auto bigCopy = big;
    // One bit short of 2000 bytes: the last bit is padding, set to 1 here, and must survive both
    // calls.
    ReverseBits(big.data(), 15999);
    ReverseBits(big.data(), 15999);
    EXPECT_EQ(big, bigCopy);

    Bytes triples = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    ReverseTriples(triples.data(), 3);
    EXPECT_EQ(triples, (Bytes{7, 8, 9, 4, 5, 6, 1, 2, 3}));
    ReverseBytes(triples.data(), 2);
    EXPECT_EQ(triples[0], 8);
    Bytes inv = {0x0F, 0xF0};
    // Nine pixels reach into the second byte, which is inverted whole, padding included.
    Invert1(inv.data(), 9);
    EXPECT_EQ(inv, (Bytes{0xF0, 0x0F}));
    const Bytes quad = {1, 2, 3, 4, 5, 6, 7, 8};
    Bytes three(6);
    Copy32To24(quad.data(), three.data(), 2);
    EXPECT_EQ(three, (Bytes{1, 2, 3, 5, 6, 7}));
    Swap32To24(quad.data(), three.data(), 2);
    EXPECT_EQ(three, (Bytes{3, 2, 1, 7, 6, 5}));
}

} // namespace
} // namespace imaging
