/*
 * Turns picture rows into palette indices of an evenly spaced colour cube, or into 5-5-5 or
 * coarser 24-bit pixels. The constructor does the costly work: it picks one row function for the
 * dither mode, chooses the cube's levels and fills lookup tables, so that ConvertRow needs little
 * more than table reads per pixel. A component's table entry is already multiplied by its place
 * value, so adding the entries for blue, green and red gives the palette index. Floyd-Steinberg
 * also carries errors from one call to the next, which ties an object to one picture and its rows
 * to their order.
 */
#include "news-scanner/imaging/one_pass_quantizer.h"

#include "news-scanner/imaging/pixel_rows.h"

#include <algorithm>

namespace imaging {

namespace {

// A permutation of 0..63: each threshold occurs once in the 8 × 8 tile.
constexpr std::uint8_t BAYER[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21},
};

// Not a permutation of 0..63: 26 and 50 occur twice, 25 and 40 not at all.
constexpr std::uint8_t MATRIX2[8][8] = {
    {44, 28, 35, 19, 47, 31, 32, 16}, {4, 52, 11, 59, 7, 55, 8, 56},   {36, 20, 43, 27, 39, 23, 50, 24},
    {14, 62, 1, 49, 13, 61, 2, 50},   {46, 30, 33, 17, 45, 29, 34, 18}, {6, 54, 9, 57, 5, 53, 10, 58},
    {38, 22, 41, 26, 37, 21, 42, 26}, {12, 60, 3, 51, 15, 63, 0, 48},
};

// Matrix m (0..2), row r, column c; matrix 1 is matrix 0 with its rows in the order 5, 6, 7, 0 .. 4.
int matrixValue(int m, int r, int c) {
    if (m == 0)
        return BAYER[r][c];
    if (m == 1)
        return BAYER[(r + 5) % 8][c];
    return MATRIX2[r][c];
}

// The order of the bytes in a 24-bit pixel, also used as the first index of the component tables.
constexpr int BLUE = 0, GREEN = 1, RED = 2;

} // namespace

OnePassQuantizer::OnePassQuantizer(int requestedColors, int ditherMode, int width, int sourceDepth,
                                   const platform::gfx::RGBQUAD* colors)
    : m_ditherMode(ditherMode), m_width(std::max(width, 0)), m_requestedColors(requestedColors), m_sourceDepth(sourceDepth) {
    // The table must have 2^sourceDepth entries, since all of them are copied; an 8-bit source
    // needs 256.
    m_paletteSource = colors != nullptr && sourceDepth <= 8;
    if (m_paletteSource) {
        const int n = 1 << sourceDepth;
        for (int i = 0; i < n; ++i) {
            m_sourcePalette[BLUE][i] = colors[i].rgbBlue;
            m_sourcePalette[GREEN][i] = colors[i].rgbGreen;
            m_sourcePalette[RED][i] = colors[i].rgbRed;
        }
    }
    switch (ditherMode) {
    case 0:
        m_row = requestedColors == 65536 ? &OnePassQuantizer::rowPlain555 : &OnePassQuantizer::rowPlain;
        break;
    case 1:
        m_row = &OnePassQuantizer::rowOrdered;
        break;
    case 2:
        m_row = &OnePassQuantizer::rowFloydSteinberg;
        break;
    case 3:
        m_row = &OnePassQuantizer::rowOrdered555;
        break;
    case 4:
        m_row = &OnePassQuantizer::rowOrdered24;
        break;
    // With any other mode m_row stays null and ConvertRow does nothing.
    default:
        break;
    }

    // One spare slot at each end of a component's row lets the dithering write behind its first
    // column in either direction.
    if (ditherMode == 2)
        m_errors.assign(static_cast<std::size_t>(m_width + 2) * 3, 0);
    // Counts outside this range, such as 65536, build no cube. From 2 to 7 the cube stays empty
    // too, because two levels per component already take 8 colours.
    if (requestedColors >= 2 && requestedColors <= 256) {
        chooseLevels();
        if (m_colorCount > 0)
            buildColorMap();
    }
    if (ditherMode == 1 || ditherMode == 3 || ditherMode == 4)
        buildOrderedTable();
}

void OnePassQuantizer::ResetClampTable() { m_clamp.Reset(); }

// Finds the largest k with k³ ≤ n, then gives green, red and blue one more level each, in that
// order, until the product would pass n. For 256: k = 6 gives 216, a seventh green level gives
// 252, and a seventh red level would give 294, so the cube has 252 colours. 240 has a fixed split.
void OnePassQuantizer::chooseLevels() {
    const int n = m_requestedColors;
    if (n == 240) {
        m_levels[BLUE] = 5;
        m_levels[GREEN] = 8;
        m_levels[RED] = 6;
        m_colorCount = 240;
        return;
    }
    int k = 2;
    if (k * k * k > n) {
        m_colorCount = 0;
        return;
    }
    while ((k + 1) * (k + 1) * (k + 1) <= n)
        ++k;
    m_levels[BLUE] = m_levels[GREEN] = m_levels[RED] = k;
    int total = k * k * k;
    for (int c : {GREEN, RED, BLUE}) {
        const int grown = total / m_levels[c] * (m_levels[c] + 1);
        if (grown > n)
            break;
        ++m_levels[c];
        total = grown;
    }
    m_colorCount = total;
}

void OnePassQuantizer::buildColorMap() {
    int block = m_colorCount;
    for (int c : {BLUE, GREEN, RED}) {
        const int levels = m_levels[c];
        // block is the index distance between two levels of the component. With 240 colours it is
        // 48 for blue, 6 for green and 1 for red, so the index is 48 × blue + 6 × green + red.
        block /= levels;
        for (int i = 0; i < m_colorCount; ++i) {
            const int level = (i / block) % levels;
            m_colorMap[c][i] = static_cast<std::uint8_t>((level * 255 + (levels - 1) / 2) / (levels - 1));
        }
        int level = 0;
        for (int v = 0; v < 256; ++v) {
            // The quotient is the last value that belongs to the level, the rounded midpoint to
            // the next one. With 6 levels the steps are 51 apart, so 0..26 map to level 0 and
            // 27..77 to level 1.
            while ((510 * level + levels + 254) / (2 * levels - 2) < v)
                ++level;
            m_colorIndex[c][255 + v] = static_cast<std::uint8_t>(level * block);
        }
        // Values from -255 to -1 and from 256 to 510 repeat the entries of 0 and 255, so a sum
        // that leaves the byte range still finds an index without a test.
        for (int v = 1; v <= 255; ++v) {
            m_colorIndex[c][255 - v] = m_colorIndex[c][255];
            m_colorIndex[c][510 + v] = m_colorIndex[c][510];
        }
    }
}

void OnePassQuantizer::buildOrderedTable() {
    m_ordered.assign(64 * 768, 0);
    for (int cell = 0; cell < 64; ++cell) {
        for (int c = 0; c < 3; ++c) {
            const int m = matrixValue(c, cell / 8, cell % 8);
            std::uint8_t* out = m_ordered.data() + cell * 768 + c * 256;
            if (m_ditherMode == 1) {
                if (m_colorCount == 0)
                    continue;
                // Equals 255 / (levels - 1) × (1/2 - m / 65), about half a level step either way.
                // With 6 levels it runs from 25 at m = 0 to -23 at m = 63.
                const int offset = (16575 - 510 * m) / (130 * (m_levels[c] - 1));
                for (int v = 0; v < 256; ++v)
                    out[v] = m_colorIndex[c][std::clamp(255 + v + offset, 0, 765)];
            } else {
                for (int v = 0; v < 256; ++v) {
                    int q = v / 8;
                    // Rounds up to the next multiple of 8 more often the larger the remainder. For
                    // v = 100 the remainder is 4 and 252 > (m - 1) × 7 holds up to m = 36, so
                    // those cells give 104 and the others 96.
                    if ((v % 8) * 63 > (m - 1) * 7)
                        ++q;
                    // From 248 up, q can reach 32, and 256 would not fit the byte.
                    out[v] = m_clamp(q * 8);
                }
            }
        }
    }
}

void OnePassQuantizer::sourcePixel(const std::uint8_t* src, int x, int bgr[3]) const {
    if (m_paletteSource) {
        const int index = PixelIndex(src, x, m_sourceDepth);
        for (int c = 0; c < 3; ++c)
            bgr[c] = m_sourcePalette[c][index];
    } else if (m_sourceDepth == 16) {
        const unsigned p = load16(src + 2 * x);
        // Moves each 5-bit component to the top of a byte and leaves the low three bits zero, so
        // 31 becomes 248.
        bgr[BLUE] = (p << 3) & 0xFF;
        bgr[GREEN] = (p >> 2) & 0xF8;
        bgr[RED] = (p >> 7) & 0xF8;
    } else {
        for (int c = 0; c < 3; ++c)
            bgr[c] = src[3 * x + c];
    }
}

int OnePassQuantizer::indexOf(const int bgr[3]) const {
    return m_colorIndex[BLUE][255 + bgr[BLUE]] + m_colorIndex[GREEN][255 + bgr[GREEN]] + m_colorIndex[RED][255 + bgr[RED]];
}

void OnePassQuantizer::ConvertRow(const std::uint8_t* src, std::uint8_t* dst, int y, int x0, int x1) {
    // An empty row must stop here: x1 would become -1 and the clamp of x0 would have crossed
    // limits.
    if (m_row == nullptr || m_width == 0)
        return;
    if (x1 < 0 || x1 >= m_width)
        x1 = m_width - 1;
    x0 = std::clamp(x0, 0, x1);
    (this->*m_row)(src, dst, y, x0, x1);
}

void OnePassQuantizer::rowPlain(const std::uint8_t* src, std::uint8_t* dst, int, int, int) {
    int bgr[3];
    for (int x = 0; x < m_width; ++x) {
        sourcePixel(src, x, bgr);
        dst[x] = static_cast<std::uint8_t>(indexOf(bgr));
    }
}

void OnePassQuantizer::rowPlain555(const std::uint8_t* src, std::uint8_t* dst, int, int x0, int x1) {
    for (int x = x0; x <= x1; ++x) {
        const std::uint8_t* p = src + 3 * x;
        // Reads 24-bit source pixels directly and drops the low three bits: red 255, green 128,
        // blue 0 gives 0x7E00.
        store16(dst + 2 * x, ((p[2] >> 3) << 10) | ((p[1] >> 3) << 5) | (p[0] >> 3));
    }
}

void OnePassQuantizer::rowOrdered(const std::uint8_t* src, std::uint8_t* dst, int y, int x0, int x1) {
    if (m_colorCount == 0)
        return;
    if (m_paletteSource) {
        x0 = 0;
        x1 = m_width - 1;
    }
    const int cellRow = (y & 7) * 8;
    // The tile is tied to the absolute column, so a row converted in pieces shows the same pattern
    // as one converted whole.
    int column = x0 & 7;
    int bgr[3];
    for (int x = x0; x <= x1; ++x) {
        sourcePixel(src, x, bgr);
        const std::uint8_t* cell = m_ordered.data() + (cellRow + column) * 768;
        dst[x] = static_cast<std::uint8_t>(cell[bgr[BLUE]] + cell[256 + bgr[GREEN]] + cell[512 + bgr[RED]]);
        column = (column + 1) & 7;
    }
}

void OnePassQuantizer::rowFloydSteinberg(const std::uint8_t* src, std::uint8_t* dst, int y, int, int) {
    if (m_colorCount == 0)
        return;
    // Odd rows run from right to left, so the direction of the error flow alternates.
    const bool reverse = (y & 1) != 0;
    const int dir = reverse ? -1 : 1;
    const int w = m_width;
    const std::size_t rowLength = static_cast<std::size_t>(w) + 2;
    // The index is summed over three passes, one per component, and has to start at 0.
    std::fill(dst, dst + w, 0);
    for (int c = 0; c < 3; ++c) {
        std::int16_t* errors = m_errors.data() + c * rowLength;
        // errors[k + 1] belongs to column k; the slot behind the current column is written.
        int slot = reverse ? w + 1 : 0;
        int cur = 0, belowErr = 0, prevBelowErr = 0;
        int bgr[3];
        for (int i = 0; i < w; ++i) {
            const int x = reverse ? w - 1 - i : i;
            // Errors are kept in sixteenths; adding 8 before the shift rounds. The slot ahead
            // still holds the previous row's error for this column, and this row writes just the
            // slot behind, so one buffer serves both rows.
            cur = (cur + errors[slot + dir] + 8) >> 4;
            sourcePixel(src, x, bgr);
            const int value = m_clamp(bgr[c] + cur);
            const int code = m_colorIndex[c][255 + value];
            dst[x] = static_cast<std::uint8_t>(dst[x] + code);
            // A component's code is itself a palette index whose other components are at level 0,
            // so the map gives the component's value at that code.
            int err = value - m_colorMap[c][code];
            // The error is split 3 : 5 : 1 : 7 over the pixel behind below, the one below, the one
            // ahead below and the next in the row. An error of 9 gives 27 + 45 + 9 + 63 = 144,
            // which is 16 × 9.
            const int nextErr = err;
            const int delta = err * 2;
            err += delta;  // × 3
            errors[slot] = static_cast<std::int16_t>(prevBelowErr + err);
            err += delta;  // × 5
            prevBelowErr = belowErr + err;
            belowErr = nextErr;
            err += delta;  // × 7
            cur = err;
            slot += dir;
        }
        // The last column has no successor to complete its slot, so what has gathered for it is
        // stored here.
        errors[slot] = static_cast<std::int16_t>(prevBelowErr);
    }
}

void OnePassQuantizer::rowOrdered555(const std::uint8_t* src, std::uint8_t* dst, int y, int x0, int x1) {
    const int cellRow = ((y + 1) & 7) * 8;
    int column = x0 & 7;
    for (int x = x0; x <= x1; ++x) {
        const std::uint8_t* p = src + 3 * x;
        const std::uint8_t* cell = m_ordered.data() + (cellRow + column) * 768;
        // Red reads the first table and blue the third, the reverse of rowOrdered. That works
        // because in modes 3 and 4 the tables differ just by matrix, while in mode 1 they hold
        // component-specific index parts.
        const unsigned red = cell[p[2]], green = cell[256 + p[1]], blue = cell[512 + p[0]];
        store16(dst + 2 * x, ((red >> 3) << 10) | ((green & 0xF8) << 2) | (blue >> 3));
        column = (column + 1) & 7;
    }
}

void OnePassQuantizer::rowOrdered24(const std::uint8_t* src, std::uint8_t* dst, int y, int x0, int x1) {
    const int cellRow = ((y + 1) & 7) * 8;
    int column = x0 & 7;
    for (int x = x0; x <= x1; ++x) {
        const std::uint8_t* p = src + 3 * x;
        const std::uint8_t* cell = m_ordered.data() + (cellRow + column) * 768;
        dst[3 * x + 2] = cell[p[2]];
        dst[3 * x + 1] = cell[256 + p[1]];
        dst[3 * x] = cell[512 + p[0]];
        column = (column + 1) & 7;
    }
}

// The caller's array needs room for ColorCount() entries, at most 256.
int OnePassQuantizer::GetPalette(platform::gfx::RGBQUAD* out) const {
    for (int i = 0; i < m_colorCount; ++i)
        out[i] = {m_colorMap[BLUE][i], m_colorMap[GREEN][i], m_colorMap[RED][i], 0};
    return m_colorCount;
}

} // namespace imaging
