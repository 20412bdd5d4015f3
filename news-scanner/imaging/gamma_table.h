#pragma once
// GammaTable: the lookup tables through which pictures, palettes and the halftone palette are
// gamma-corrected; RotateBitmap: a decoded page turned by a quarter, half or three-quarter turn.

#include "platform/core/result.h"
#include "platform/gfx/dib_section.h"
#include "platform/gfx/palette.h"

#include <cstdint>

namespace imaging {

class GammaTable final {
public:
    // Fills the tables for `gamma` (0 counts as 1.0) unless they already are for it.
    void Build(double gamma);
    double GetGamma() const { return m_gamma; }
    void ApplyBytes(const std::uint8_t* src, std::uint8_t* dst, int count) const;
    // Source and destination may be the same.
    void ApplyTriples(const std::uint8_t* src, std::uint8_t* dst, int pixels) const;
    // 5-5-5 pixels as little-endian byte pairs; bit 15 becomes 0.
    void Apply555(const std::uint8_t* src, std::uint8_t* dst, int pixels) const;
    void ApplyPalette(platform::gfx::RGBQUAD* entries, int count) const;
    std::uint8_t operator[](int v) const { return m_table8[v]; }
    std::uint16_t value5(int v) const { return m_table5[v]; }

private:
    double m_gamma = -1.0;  // so that the first build always fills the tables
    std::uint8_t m_table8[256] = {};
    std::uint16_t m_table5[32] = {};
};

// A new section turned by 90 (clockwise on screen), 180 or 270 degrees, for 8-, 16- and 24-bit
// pixels, and 1-bit pixels at 180. The colour table is carried over (a palette, when given,
// supplies it for sections that have none). Other depths and angles are refused.
platform::Result<platform::gfx::DibSection> RotateBitmap(const platform::gfx::DibSection& section,
                                                         const platform::gfx::Palette* palette, int angle);

} // namespace imaging
