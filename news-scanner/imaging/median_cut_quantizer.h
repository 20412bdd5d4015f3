#pragma once
// MedianCutQuantizer: chooses a palette that suits one 24-bit picture and maps its rows to it,
// optionally with serpentine Floyd-Steinberg dithering. Rows are first counted into a 5-6-5 bit
// colour histogram, the palette is cut out of it by median cut, and the histogram then serves as
// the inverse-map cache, filled block by block as pixels first fall into a block.

#include "news-scanner/imaging/clamp_table.h"
#include "platform/gfx/dib_section.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace imaging {

class MedianCutQuantizer final {
public:
    // `fixedPalette` (optional) holds `colors` entries of three bytes (blue, green, red); with it
    // the counting pass is left out.
    MedianCutQuantizer(int colors, bool dither, int width, const std::uint8_t* fixedPalette = nullptr);

    void CountRow(const std::uint8_t* row);
    // Computes the palette and clears the histogram for its use as the inverse-map cache. A
    // histogram without any count yields no palette (colour count 0).
    void FinishCounting();
    // Writes `width` palette indices; nothing when there is no palette.
    void MapRow(const std::uint8_t* src, std::uint8_t* dst, int width);
    int GetPalette(platform::gfx::RGBQUAD* out) const;
    void SetPalette(const platform::gfx::RGBQUAD* entries);
    int ColorCount() const { return m_colorCount; }
    void ResetClampTable();

private:
    struct Box {
        int c0min, c0max, c1min, c1max, c2min, c2max;
        std::int64_t volume;
        std::int64_t colorCount;
    };

    std::uint16_t& cell(int c0, int c1, int c2) { return m_histogram[(static_cast<std::size_t>(c0) * 64 + c1) * 32 + c2]; }
    void shrink(Box& box);
    void fillBlock(int c0, int c1, int c2);
    int lookup(int b, int g, int r);
    void mapPlain(const std::uint8_t* src, std::uint8_t* dst, int width);
    void mapDithered(const std::uint8_t* src, std::uint8_t* dst, int width);

    std::uint8_t m_colorMap[3][256] = {};
    int m_colorCount = 0;
    int m_width = 0;
    bool m_dither = false;
    std::vector<std::uint16_t> m_histogram;  // 32 × 64 × 32: counts, then palette index + 1
    std::vector<std::int16_t> m_errors;      // (width + 2) × 3
    int m_direction = 0;                     // 0: the next row runs left to right
    int m_errorLimit[511] = {};              // for errors -255..255
    ClampTable m_clamp;
};

} // namespace imaging
