/*
 * Applies gamma through lookup tables for 8-bit and 5-bit channels, and turns device-independent
 * bitmaps by quarter and half turns. Build must run for the wanted gamma before the Apply methods,
 * which do nothing but look values up in the tables it filled. RotateBitmap is independent of
 * them: it checks angle and format, creates a target with a fitting header and colour table, then
 * moves the pixels.
 */
#include "news-scanner/imaging/gamma_table.h"

#include "news-scanner/imaging/pixel_rows.h"
#include "platform/core/error_codes.h"

#include <cmath>
#include <cstring>

namespace imaging {

namespace gfx = platform::gfx;

void GammaTable::Build(double gamma) {
    // 0 stands for no correction and also could not be inverted below.
    if (gamma == 0.0)
        gamma = 1.0;
    // Calling again with the same gamma costs nothing, as the tables still fit.
    if (gamma == m_gamma)
        return;
    m_gamma = gamma;
    const double e = 1.0 / gamma;
    const double step8 = 1.0 / 255.0;
    const double step5 = 1.0 / 31.0;
    // Results are cut, not rounded: with gamma 2, 64 gives 255 × √(64 / 255) = 127.75 and is
    // stored as 127.
    for (int i = 0; i < 256; ++i)
        m_table8[i] = static_cast<std::uint8_t>(255.0 * std::pow(i * step8, e));
    for (int i = 0; i < 32; ++i)
        m_table5[i] = static_cast<std::uint16_t>(31.0 * std::pow(i * step5, e));
}

// Each byte depends on its own source byte alone, so src and dst may be the same buffer.
void GammaTable::ApplyBytes(const std::uint8_t* src, std::uint8_t* dst, int count) const {
    for (int i = 0; i < count; ++i)
        dst[i] = m_table8[src[i]];
}

void GammaTable::ApplyTriples(const std::uint8_t* src, std::uint8_t* dst, int pixels) const {
    ApplyBytes(src, dst, pixels * 3);
}

void GammaTable::Apply555(const std::uint8_t* src, std::uint8_t* dst, int pixels) const {
    for (int i = 0; i < pixels; ++i) {
        const unsigned p = load16(src + 2 * i);
        // Each five-bit field is looked up by itself and put back in place; bit 15 comes out as 0.
        store16(dst + 2 * i, (m_table5[(p >> 10) & 31] << 10) | (m_table5[(p >> 5) & 31] << 5) | m_table5[p & 31]);
    }
}

// Changes the entries in place, so a second call would apply the gamma twice.
void GammaTable::ApplyPalette(gfx::RGBQUAD* entries, int count) const {
    for (int i = 0; i < count; ++i) {
        entries[i].rgbBlue = m_table8[entries[i].rgbBlue];
        entries[i].rgbGreen = m_table8[entries[i].rgbGreen];
        entries[i].rgbRed = m_table8[entries[i].rgbRed];
    }
}

platform::Result<gfx::DibSection> RotateBitmap(const gfx::DibSection& section, const gfx::Palette* palette, int angle) {
    const int depth = section.bitCount();
    const bool quarter = angle == 90 || angle == 270;
    if (section.empty() || (angle != 180 && !quarter))
        return platform::makeError(platform::ERROR_INVALID_PARAMETER, "Pictures turn only by 90, 180 or 270 degrees");
    // One-bit pictures turn by 180 alone, since the quarter turns below move whole bytes.
    if (!(depth == 8 || depth == 16 || depth == 24 || (depth == 1 && angle == 180)) ||
        section.header().biCompression != gfx::BI_RGB)
        return platform::makeError(platform::ERROR_INVALID_PARAMETER,
                                   "Pictures of " + std::to_string(depth) + " bits cannot be turned by " + std::to_string(angle));
    const int w = section.width(), h = section.height();
    gfx::BITMAPINFOHEADER header = section.header();
    header.biSize = 40;
    header.biSizeImage = 0;
    if (quarter) {
        header.biWidth = h;
        // Width and height change places, and the negative height keeps a top-down picture
        // top-down.
        header.biHeight = section.bottomUp() ? w : -w;
    }
    std::vector<gfx::RGBQUAD> table = section.colorTable();
    // A section without its own table takes the given palette, whose entries are reordered from
    // red first to blue first.
    if (table.empty() && palette != nullptr && depth <= 8)
        for (const auto& e : palette->entries)
            table.push_back({e.peBlue, e.peGreen, e.peRed, 0});
    auto out = gfx::DibSection::create(header, table.data(), static_cast<int>(table.size()));
    if (!out)
        return out.error();
    if (depth == 1) {
        for (int y = 0; y < h; ++y) {
            std::uint8_t* row = out->scanLine(h - 1 - y);
            // Rows change ends here, and reversing the w pixels within the row completes the half
            // turn.
            std::memcpy(row, section.scanLine(y), section.stride());
            ReverseBits(row, w);
        }
        return out;
    }
    const int bytes = depth / 8;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = section.scanLine(y);
        for (int x = 0; x < w; ++x) {
            // In a picture 3 wide and 2 high, pixel (0, 0) goes to row 1, column 2 at 180, to row
            // 0, column 1 at 90, and to row 2, column 0 at 270.
            std::uint8_t* dst;
            if (angle == 180)
                dst = out->scanLine(h - 1 - y) + static_cast<std::size_t>(w - 1 - x) * bytes;
            else if (angle == 90)  // clockwise on screen
                dst = out->scanLine(x) + static_cast<std::size_t>(h - 1 - y) * bytes;
            else
                dst = out->scanLine(w - 1 - x) + static_cast<std::size_t>(y) * bytes;
            std::memcpy(dst, in + static_cast<std::size_t>(x) * bytes, static_cast<std::size_t>(bytes));
        }
    }
    return out;
}

} // namespace imaging
