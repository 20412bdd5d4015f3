/*
 * Converts single rows of pixels between depths, channel orders and colour models, with no state
 * kept between calls. The caller supplies both buffers and a pixel count; nothing here checks
 * their sizes. Widening loops run from the last pixel to the first and packing loops from the
 * first to the last, so a write does not destroy packed input that is still to be read when both
 * buffers are the same. Palette lookups, bit extraction and thresholds share small local helpers,
 * and the photo YCC routines draw on tables that are built once by their constructor and then just
 * read.
 */
#include "news-scanner/imaging/pixel_rows.h"

#include <algorithm>
#include <vector>

namespace imaging {

namespace {

std::uint8_t clampByte(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// 255 − (K + ink × (255 − K) / 255), held at 0 below.
std::uint8_t cmykValue(int k, int ink) { return clampByte(255 - (k + ink * (255 - k) / 255)); }

// Pixel 0 is the top bit of byte 0. For i = 10 this reads byte 1 and shifts it right by 5.
int bitAt(const std::uint8_t* row, int i) { return (row[i >> 3] >> (7 - (i & 7))) & 1; }

} // namespace

// Precomputes each product so that a pixel costs three lookups, two additions and a clamp.
// Products are cut to integers one by one, before they are summed. Chroma 1 is neutral at 156 and
// has no part in red; chroma 2 is neutral at 137 and has no part in blue.
PhotoYccTables::PhotoYccTables() {
    for (int i = 0; i < 256; ++i) {
        const int luma = static_cast<int>(i * 1.35638);
        for (int c = 0; c < 3; ++c)
            m_luma[c][i] = luma;
        m_chroma1[0][i] = static_cast<int>((i - 156) * 2.21802);
        m_chroma1[1][i] = static_cast<int>((i - 156) * -0.43018);
        m_chroma1[2][i] = 0;
        m_chroma2[0][i] = 0;
        m_chroma2[1][i] = static_cast<int>((i - 137) * -0.92725);
        m_chroma2[2][i] = static_cast<int>((i - 137) * 1.82153);
    }
    // Slot i stands for the sum i - 256, so the table covers -256 to 511.
    for (int i = 0; i < 768; ++i)
        m_clamp[i] = clampByte(i - 256);
}

// With neutral chroma (156 and 137) just the scaled luma remains: luma 100 gives 135 for all three
// components. The arguments index the tables unchecked, so c must be 0 to 2 and the samples 0 to
// 255.
std::uint8_t PhotoYccTables::component(int c, int luma, int chroma1, int chroma2) const {
    // Sums can fall outside the clamp table's range (strong blue chroma reaches 564), so they are
    // held at its ends first.
    const int sum = m_luma[c][luma] + m_chroma1[c][chroma1] + m_chroma2[c][chroma2];
    return m_clamp[std::clamp(sum, -256, 511) + 256];
}

void PhotoYccToBgr(const PhotoYccTables& t, const std::uint8_t* src, std::uint8_t* dst, int count) {
    for (int i = 0; i < count; ++i, src += 3, dst += 3) {
        // The source stores chroma 2 first and luma last. Reading all three before writing lets a
        // row be converted in place.
        const int c2 = src[0], c1 = src[1], y = src[2];
        for (int c = 0; c < 3; ++c)
            dst[c] = t.component(c, y, c1, c2);
    }
}

// Pixels 4 and 5 both use chroma sample 2. With an odd count the last pixel still needs a chroma
// pair, so each chroma row holds (count + 1) / 2 samples.
void PhotoYcc422ToBgr(const PhotoYccTables& t, const std::uint8_t* luma, const std::uint8_t* chroma1,
                      const std::uint8_t* chroma2, std::uint8_t* dst, int count) {
    for (int i = 0; i < count; ++i, dst += 3)
        for (int c = 0; c < 3; ++c)
            dst[c] = t.component(c, luma[i], chroma1[i / 2], chroma2[i / 2]);
}

// XOR with 0xFF turns a sample into 255 minus itself when the inks are stored inverted. For K 55
// and ink 100 the result is 255 - (55 + 100 * 200 / 255) = 255 - 133 = 122. The first output byte
// is stored before src[0] is read, so the source and destination must be separate buffers.
void CmykToBgr(const std::uint8_t* src, std::uint8_t* dst, int count, bool invert) {
    const int flip = invert ? 0xFF : 0;
    for (int i = 0; i < count; ++i, src += 4, dst += 3) {
        const int k = src[3] ^ flip;
        dst[0] = cmykValue(k, src[2] ^ flip);
        dst[1] = cmykValue(k, src[1] ^ flip);
        dst[2] = cmykValue(k, src[0] ^ flip);
    }
}

// K comes from its own row, one byte a pixel. Ink c feeds output byte c directly, without the
// reversal that CmykToBgr applies.
void CmyPlusKToBgr(const std::uint8_t* inks, const std::uint8_t* k, std::uint8_t* dst, int count, bool invert) {
    const int flip = invert ? 0xFF : 0;
    for (int i = 0; i < count; ++i, inks += 3, dst += 3) {
        const int black = k[i] ^ flip;
        for (int c = 0; c < 3; ++c)
            dst[c] = cmykValue(black, inks[c] ^ flip);
    }
}

void Copy32To24(const std::uint8_t* src, std::uint8_t* dst, int count) {
    for (int i = 0; i < count; ++i, src += 4, dst += 3) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
    }
}

void Swap32To24(const std::uint8_t* src, std::uint8_t* dst, int count) {
    for (int i = 0; i < count; ++i, src += 4, dst += 3) {
        // The three bytes are read first because for pixel 0 of a row converted in place dst[0] is
        // src[0], which is still needed for dst[2].
        const std::uint8_t b = src[2], g = src[1], r = src[0];
        dst[0] = b;
        dst[1] = g;
        dst[2] = r;
    }
}

// Drops the low three bits of each channel and leaves bit 15 clear. Blue 255, green 128, red 8
// become 31, 16 and 1, packed as 0x061F.
void Pack24To555(const std::uint8_t* src, std::uint8_t* dst, int count) {
    for (int i = 0; i < count; ++i, src += 3, dst += 2)
        store16(dst, ((src[2] >> 3) << 10) | ((src[1] >> 3) << 5) | (src[0] >> 3));
}

// Each channel moves to the top five bits of its byte and the low three stay zero, so full
// intensity comes out as 248. The pixel is loaded whole before its three bytes are stored, which
// the in-place case needs.
void Unpack555To24(const std::uint8_t* src, std::uint8_t* dst, int count) {
    for (int i = count - 1; i >= 0; --i) {
        const unsigned p = load16(src + 2 * i);
        dst[3 * i] = static_cast<std::uint8_t>(p << 3);
        dst[3 * i + 1] = static_cast<std::uint8_t>((p >> 2) & 0xF8);
        dst[3 * i + 2] = static_cast<std::uint8_t>((p >> 7) & 0xF8);
    }
}

void Unpack565To24(const std::uint8_t* src, std::uint8_t* dst, int count) {
    for (int i = count - 1; i >= 0; --i) {
        const unsigned p = load16(src + 2 * i);
        dst[3 * i] = static_cast<std::uint8_t>(p << 3);
        // Green has six bits here, so its mask keeps one bit more than the others: 0xFFFF gives
        // blue 248, green 252, red 248.
        dst[3 * i + 1] = static_cast<std::uint8_t>((p >> 3) & 0xFC);
        dst[3 * i + 2] = static_cast<std::uint8_t>((p >> 8) & 0xF8);
    }
}

void Expand1To8(const std::uint8_t* src, std::uint8_t* dst, int count, std::uint8_t zero, std::uint8_t one) {
    for (int i = count - 1; i >= 0; --i)
        dst[i] = bitAt(src, i) ? one : zero;
}

// The results are raw indices 0 to 3, not scaled greys.
void Expand2To8(const std::uint8_t* src, std::uint8_t* dst, int count) {
    for (int i = count - 1; i >= 0; --i)
        dst[i] = static_cast<std::uint8_t>((src[i >> 2] >> (6 - 2 * (i & 3))) & 3);
}

void Expand4To8(const std::uint8_t* src, std::uint8_t* dst, int count) {
    for (int i = count - 1; i >= 0; --i)
        dst[i] = static_cast<std::uint8_t>((i & 1) ? src[i >> 1] & 0x0F : src[i >> 1] >> 4);
}

// Keeps the lowest bit of each index and fills the last byte with zeros: indices 1, 1, 0 give
// 0xC0.
void Pack8To1(const std::uint8_t* src, std::uint8_t* dst, int count) {
    for (int i = 0; i < count; i += 8) {
        unsigned byte = 0;
        for (int b = 0; b < 8; ++b)
            byte = (byte << 1) | (i + b < count ? (src[i + b] & 1u) : 0u);
        dst[i >> 3] = static_cast<std::uint8_t>(byte);
    }
}

// An odd count leaves the last low nibble zero: 5, 9, 3 become 0x59 0x30.
void Pack8To4(const std::uint8_t* src, std::uint8_t* dst, int count) {
    for (int i = 0; i < count; i += 2) {
        const unsigned low = i + 1 < count ? (src[i + 1] & 0x0Fu) : 0u;
        dst[i >> 1] = static_cast<std::uint8_t>(((src[i] & 0x0Fu) << 4) | low);
    }
}

void Grey12To8(const std::uint8_t* src, std::uint8_t* dst, int count, bool invert) {
    for (int i = 0; i < count; ++i) {
        // Two 12-bit samples share three bytes: 0x12 0x34 0x56 holds 0x123 and 0x456.
        const std::uint8_t* p = src + (i / 2) * 3;
        const int sample = (i & 1) ? ((p[1] & 0x0F) << 8) | p[2] : (p[0] << 4) | (p[1] >> 4);
        // Adding 7 before the shift rounds, and samples from 4089 up reach 256. That value does
        // not fit a byte, so both branches below hold it at the end of the range.
        const int v = (sample + 7) >> 4;
        if (invert)
            dst[i] = v >= 256 ? 0 : static_cast<std::uint8_t>(255 - v);
        else
            dst[i] = v >= 256 ? 255 : static_cast<std::uint8_t>(v);
    }
}

// Picks one byte of each pair without rounding. For the bytes 0x34 0x12, highByte gives 0x12, and
// 0xED when inverted.
void Grey16To8(const std::uint8_t* src, std::uint8_t* dst, int count, bool highByte, bool invert) {
    const int flip = invert ? 0xFF : 0;
    for (int i = 0; i < count; ++i)
        dst[i] = static_cast<std::uint8_t>(src[2 * i + (highByte ? 1 : 0)] ^ flip);
}

void Expand1ToRgbEntries(const std::uint8_t* src, std::uint8_t* dst, int count, const std::uint8_t* entries) {
    for (int i = count - 1; i >= 0; --i) {
        // The entry is red first, so its bytes are stored in reverse to give blue, green, red.
        const std::uint8_t* e = entries + 3 * bitAt(src, i);
        dst[3 * i] = e[2];
        dst[3 * i + 1] = e[1];
        dst[3 * i + 2] = e[0];
    }
}

namespace {

void putEntry(std::uint8_t* dst, const RGBQUAD& e) {
    dst[0] = e.rgbBlue;
    dst[1] = e.rgbGreen;
    dst[2] = e.rgbRed;
}

} // namespace

void Expand1ToBgr(const std::uint8_t* src, std::uint8_t* dst, int count, const RGBQUAD* entries) {
    for (int i = count - 1; i >= 0; --i)
        putEntry(dst + 3 * i, entries[bitAt(src, i)]);
}

void Expand4ToBgr(const std::uint8_t* src, std::uint8_t* dst, int count, const RGBQUAD* entries) {
    for (int i = count - 1; i >= 0; --i)
        putEntry(dst + 3 * i, entries[(i & 1) ? src[i >> 1] & 0x0F : src[i >> 1] >> 4]);
}

// Indices are not checked against the table, so entries must reach up to the largest index in the
// row.
void Expand8ToBgr(const std::uint8_t* src, std::uint8_t* dst, int count, const RGBQUAD* entries) {
    for (int i = count - 1; i >= 0; --i)
        putEntry(dst + 3 * i, entries[src[i]]);
}

// Takes green as the grey value, which is exact for tables whose three channels are equal.
void Expand8ToGrey(const std::uint8_t* src, std::uint8_t* dst, int count, const RGBQUAD* entries) {
    for (int i = 0; i < count; ++i)
        dst[i] = entries[src[i]].rgbGreen;
}

void Expand8ToRgbEntries(const std::uint8_t* src, std::uint8_t* dst, int count, const std::uint8_t* entries) {
    for (int i = count - 1; i >= 0; --i) {
        const std::uint8_t* e = entries + 3 * src[i];
        dst[3 * i] = e[2];
        dst[3 * i + 1] = e[1];
        dst[3 * i + 2] = e[0];
    }
}

namespace {

// The weights add up to 1000, so the limit corresponds to a grey of 127: grey 126 is dark, 127 is
// not. Integers keep the comparison exact.
bool isDark(int r, int g, int b) { return g * 587 + r * 299 + b * 114 < 127000; }

// Sets a bit to 1 for a dark pixel, first pixel in the top bit. The count test comes before the
// call, so dark is not asked about pixels past the end of the row; their bits are zero.
template <typename Dark>
void packBits(std::uint8_t* dst, int count, Dark dark) {
    for (int i = 0; i < count; i += 8) {
        unsigned byte = 0;
        for (int b = 0; b < 8; ++b)
            byte = (byte << 1) | (i + b < count && dark(i + b) ? 1u : 0u);
        dst[i >> 3] = static_cast<std::uint8_t>(byte);
    }
}

} // namespace

void Threshold24To1(const std::uint8_t* src, std::uint8_t* dst, int count) {
    packBits(dst, count, [&](int i) { return isDark(src[3 * i + 2], src[3 * i + 1], src[3 * i]); });
}

void Threshold8To1(const std::uint8_t* src, std::uint8_t* dst, int count, const std::uint32_t* entries) {
    packBits(dst, count, [&](int i) {
        const std::uint32_t e = entries[src[i]];
        return isDark((e >> 16) & 0xFF, (e >> 8) & 0xFF, e & 0xFF);
    });
}

void Expand2To4(const std::uint8_t* src, std::uint8_t* dst, int count) {
    // Works in whole source bytes, so dst needs room for the rounded count: 5 pixels make 2 groups
    // and 4 bytes written. The byte 0x1B, pixels 0, 1, 2, 3, becomes 0x01 0x23.
    const int groups = (count + 3) / 4;
    for (int g = groups - 1; g >= 0; --g) {
        const unsigned s = src[g];
        const unsigned p0 = (s >> 6) & 3, p1 = (s >> 4) & 3, p2 = (s >> 2) & 3, p3 = s & 3;
        dst[2 * g + 1] = static_cast<std::uint8_t>((p2 << 4) | p3);
        dst[2 * g] = static_cast<std::uint8_t>((p0 << 4) | p1);
    }
}

// Flips whole bytes, including the spare bits behind the last pixel: for 10 pixels, six of those
// change too.
void Invert1(std::uint8_t* row, int count) {
    for (int i = 0; i < (count + 7) / 8; ++i)
        row[i] = static_cast<std::uint8_t>(~row[i]);
}

// The first byte holds red in its high nibble and green in its low one; the second holds blue in
// its high nibble, and its low nibble is dropped. Channels are not stretched, so the largest value
// is 240.
void Unpack4444To24(const std::uint8_t* src, std::uint8_t* dst, int count) {
    for (int i = count - 1; i >= 0; --i) {
        const std::uint8_t b0 = src[2 * i], b1 = src[2 * i + 1];
        dst[3 * i + 2] = b0 & 0xF0;
        dst[3 * i + 1] = static_cast<std::uint8_t>(b0 << 4);
        dst[3 * i] = b1 & 0xF0;
    }
}

void ReverseBits(std::uint8_t* row, int count) {
    // Pixels are numbered from the most significant bit of the first byte, as 1-bit rows store
    // them; bits behind the last pixel stay as they are.
    if (count <= 1)
        return;
    const int bytes = (count + 7) / 8;
    std::uint8_t local[1024];
    std::vector<std::uint8_t> heap;
    std::uint8_t* copy = local;
    // The local buffer's 1024 bytes hold 8192 pixels, so just wider rows need an allocation.
    if (count > 8192) {
        heap.resize(static_cast<std::size_t>(bytes));
        copy = heap.data();
    }
    // Reversal reads from a copy because the loop overwrites bits of the row that later steps
    // still need.
    std::copy_n(row, bytes, copy);
    for (int i = 0; i < count; ++i) {
        // For 10 pixels, pixel 0 goes to position 9, which is mask 0x40 in byte 1.
        const int j = count - 1 - i;
        const std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (j & 7));
        if (bitAt(copy, i))
            row[j >> 3] |= mask;
        else
            row[j >> 3] &= static_cast<std::uint8_t>(~mask);
    }
}

void ReverseBytes(std::uint8_t* row, int count) { std::reverse(row, row + count); }

// Swaps whole pixels, so the byte order inside each one is kept. Stopping at i < j leaves a middle
// pixel alone and keeps the two swapped ranges from overlapping.
void ReverseTriples(std::uint8_t* row, int count) {
    for (int i = 0, j = count - 1; i < j; ++i, --j)
        std::swap_ranges(row + 3 * i, row + 3 * i + 3, row + 3 * j);
}

} // namespace imaging
