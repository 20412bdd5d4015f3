#pragma once
// Small stateless routines that convert, unpack, pack or reverse one row of pixels. Colour pixels
// are in DIB byte order (blue, green, red). Routines that widen pixels walk from the end of the row,
// so the source and the destination may be the same buffer.

#include "platform/gfx/dib_section.h"

#include <cstdint>

namespace imaging {

using platform::gfx::RGBQUAD;

// The palette index of pixel x in a 1-, 4- or 8-bit row.
inline int PixelIndex(const std::uint8_t* row, int x, int depth) {
    if (depth == 8)
        return row[x];
    if (depth == 4)
        return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

// 16-bit pixels are read and written as little-endian byte pairs, so rows need no alignment.
inline std::uint16_t load16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline void store16(std::uint8_t* p, unsigned v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Tables of the photo YCC to RGB conversion.
class PhotoYccTables final {
public:
    PhotoYccTables();
    // Component c (0 blue, 1 green, 2 red) of a pixel.
    std::uint8_t component(int c, int luma, int chroma1, int chroma2) const;

private:
    int m_luma[3][256];
    int m_chroma1[3][256];
    int m_chroma2[3][256];
    std::uint8_t m_clamp[768];
};

void PhotoYccToBgr(const PhotoYccTables& t, const std::uint8_t* src, std::uint8_t* dst, int count);
// `luma` holds two samples per chroma pair; `count` pixels are written.
void PhotoYcc422ToBgr(const PhotoYccTables& t, const std::uint8_t* luma, const std::uint8_t* chroma1,
                      const std::uint8_t* chroma2, std::uint8_t* dst, int count);
// Packed little-endian 32-bit CMYK: K in bits 24-31, the inks for output bytes 0, 1, 2 in bits 16-23, 8-15, 0-7.
void CmykToBgr(const std::uint8_t* src, std::uint8_t* dst, int count, bool invert);
void CmyPlusKToBgr(const std::uint8_t* inks, const std::uint8_t* k, std::uint8_t* dst, int count, bool invert);
void Copy32To24(const std::uint8_t* src, std::uint8_t* dst, int count);
void Swap32To24(const std::uint8_t* src, std::uint8_t* dst, int count);
void Pack24To555(const std::uint8_t* src, std::uint8_t* dst, int count);
void Unpack555To24(const std::uint8_t* src, std::uint8_t* dst, int count);
void Unpack565To24(const std::uint8_t* src, std::uint8_t* dst, int count);
void Expand1To8(const std::uint8_t* src, std::uint8_t* dst, int count, std::uint8_t zero, std::uint8_t one);
void Expand2To8(const std::uint8_t* src, std::uint8_t* dst, int count);
void Expand4To8(const std::uint8_t* src, std::uint8_t* dst, int count);
void Pack8To1(const std::uint8_t* src, std::uint8_t* dst, int count);
void Pack8To4(const std::uint8_t* src, std::uint8_t* dst, int count);
void Grey12To8(const std::uint8_t* src, std::uint8_t* dst, int count, bool invert);
void Grey16To8(const std::uint8_t* src, std::uint8_t* dst, int count, bool highByte, bool invert);
// Table entries stored red, green, blue (three bytes each).
void Expand1ToRgbEntries(const std::uint8_t* src, std::uint8_t* dst, int count, const std::uint8_t* entries);
void Expand1ToBgr(const std::uint8_t* src, std::uint8_t* dst, int count, const RGBQUAD* entries);
void Expand4ToBgr(const std::uint8_t* src, std::uint8_t* dst, int count, const RGBQUAD* entries);
void Expand8ToBgr(const std::uint8_t* src, std::uint8_t* dst, int count, const RGBQUAD* entries);
void Expand8ToGrey(const std::uint8_t* src, std::uint8_t* dst, int count, const RGBQUAD* entries);
void Expand8ToRgbEntries(const std::uint8_t* src, std::uint8_t* dst, int count, const std::uint8_t* entries);
void Threshold24To1(const std::uint8_t* src, std::uint8_t* dst, int count);
// Palette entries as 32-bit values: blue in bits 0-7, green 8-15, red 16-23.
void Threshold8To1(const std::uint8_t* src, std::uint8_t* dst, int count, const std::uint32_t* entries);
// Four 2-bit pixels of a byte become four nibbles (two bytes, high nibble first); `count` is
// rounded up to 4.
void Expand2To4(const std::uint8_t* src, std::uint8_t* dst, int count);
void Invert1(std::uint8_t* row, int count);
void Unpack4444To24(const std::uint8_t* src, std::uint8_t* dst, int count);
void ReverseBits(std::uint8_t* row, int count);
void ReverseBytes(std::uint8_t* row, int count);
void ReverseTriples(std::uint8_t* row, int count);

} // namespace imaging
