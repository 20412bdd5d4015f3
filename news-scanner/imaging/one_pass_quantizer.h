#pragma once
// OnePassQuantizer: maps pixel rows of 24-bit, 5-5-5 or 1-, 4- and 8-bit palette pictures onto a
// fixed, evenly spaced colour cube one row at a time, without looking at the picture first, with
// ordered or Floyd-Steinberg dithering; or, for 16-bit displays, to 5-5-5 with or without ordered
// dither. The 240-colour cube (6 red × 8 green × 5 blue) is the halftone palette of 8-bit screens.

#include "news-scanner/imaging/clamp_table.h"
#include "platform/gfx/dib_section.h"

#include <cstdint>
#include <vector>

namespace imaging {

class OnePassQuantizer final {
public:
    // Dither modes: 0 none (8-bit index, or 5-5-5 for 65,536 colours), 1 ordered, 2 Floyd-Steinberg,
    // 3 ordered to 5-5-5, 4 ordered to multiples of 8 kept as 24-bit. `colors` is the source's colour
    // table for 1-, 4- and 8-bit sources (those take modes 1 and 2).
    OnePassQuantizer(int requestedColors, int ditherMode, int width, int sourceDepth,
                     const platform::gfx::RGBQUAD* colors = nullptr);

    // One row: one byte per pixel (8-bit output), two (5-5-5) or three (mode 4). Columns x0..x1
    // (x1 = -1 for the last); palette sources, Floyd-Steinberg and 8-bit mode 0 always do the whole
    // row. Floyd-Steinberg expects consecutive rows.
    void ConvertRow(const std::uint8_t* src, std::uint8_t* dst, int y, int x0 = 0, int x1 = -1);
    // Writes the colour map; the number of colours in it (0 when none was built).
    int GetPalette(platform::gfx::RGBQUAD* out) const;
    int ColorCount() const { return m_colorCount; }
    void ResetClampTable();

private:
    using RowFunction = void (OnePassQuantizer::*)(const std::uint8_t*, std::uint8_t*, int, int, int);

    void chooseLevels();
    void buildColorMap();
    void buildOrderedTable();
    // Blue, green, red of source pixel x.
    void sourcePixel(const std::uint8_t* src, int x, int bgr[3]) const;
    int indexOf(const int bgr[3]) const;

    void rowPlain(const std::uint8_t* src, std::uint8_t* dst, int y, int x0, int x1);
    void rowPlain555(const std::uint8_t* src, std::uint8_t* dst, int y, int x0, int x1);
    void rowOrdered(const std::uint8_t* src, std::uint8_t* dst, int y, int x0, int x1);
    void rowFloydSteinberg(const std::uint8_t* src, std::uint8_t* dst, int y, int x0, int x1);
    void rowOrdered555(const std::uint8_t* src, std::uint8_t* dst, int y, int x0, int x1);
    void rowOrdered24(const std::uint8_t* src, std::uint8_t* dst, int y, int x0, int x1);

    RowFunction m_row = nullptr;
    std::uint8_t m_sourcePalette[3][256] = {};  // blue, green, red of the source table
    bool m_paletteSource = false;
    std::uint8_t m_colorIndex[3][766] = {};  // entry 255 + v for value v
    std::uint8_t m_colorMap[3][256] = {};
    int m_ditherMode = 0;
    int m_width = 0;
    int m_requestedColors = 0;
    int m_colorCount = 0;
    int m_levels[3] = {0, 0, 0};
    int m_sourceDepth = 0;
    std::vector<std::uint8_t> m_ordered;  // 64 cells × 3 components × 256 values
    std::vector<std::int16_t> m_errors;   // Floyd-Steinberg: 3 × (width + 2)
    ClampTable m_clamp;
};

} // namespace imaging
