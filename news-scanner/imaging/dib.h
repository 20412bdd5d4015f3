#pragma once
// Dib: the picture currency of the imaging library. A device-independent bitmap (header, colour
// table, pixel rows padded to 4 bytes, bottom row first when the height is positive) that owns its
// memory. Image operations never change their source: they return a new Dib, none (nullptr) on
// failure, or the very source where they say so; Dibs are shared, so returning the source is safe.

#include "platform/core/result.h"
#include "platform/gfx/dib_section.h"
#include "platform/gfx/palette.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace platform::gfx {
class Painter;
struct Rect;
} // namespace platform::gfx

namespace imaging {

using platform::gfx::BITMAPCOREHEADER;
using platform::gfx::BITMAPINFOHEADER;
using platform::gfx::RGBQUAD;
using platform::gfx::BI_BITFIELDS;
using platform::gfx::BI_RGB;

class GammaTable;

// Progress of a long operation: (user data, done, total); nonzero goes on, zero cancels. Each
// operation says what it counts (rows, or percent with total 100).
using ProgressCallback = std::int32_t (*)(void* user, std::int32_t done, std::int32_t total);

// Calls `callback` when there is one; true means go on.
inline bool reportProgress(ProgressCallback callback, void* user, std::int64_t done, std::int64_t total) {
    return callback == nullptr || callback(user, static_cast<std::int32_t>(done), static_cast<std::int32_t>(total)) != 0;
}

// A header with room for the largest colour table (or the three bit-field masks, which sit where
// the table would): every table lookup through a pixel value stays inside it.
struct DibInfo {
    BITMAPINFOHEADER header;
    RGBQUAD colors[256] = {};
};

// Derived quantities of a header.
int DibWidth(const BITMAPINFOHEADER& h);
int DibHeight(const BITMAPINFOHEADER& h);
std::size_t DibStride(const BITMAPINFOHEADER& h);
std::uint16_t DibColorCount(const BITMAPINFOHEADER& h);
std::uint16_t DibColorCount(const BITMAPCOREHEADER& h);
std::size_t DibColorTableSize(const BITMAPINFOHEADER& h);
std::size_t DibColorTableSize(const BITMAPCOREHEADER& h);
// Up to 8 bits, and every table entry has equal blue, green and red.
bool IsGreyPalette(const DibInfo& info);

class Dib final {
public:
    // An empty Dib: no header, no bits.
    Dib();
    // A bottom-up Dib of this size and depth with a table of `colorCount` entries (copied from
    // `colors` when given) and pixels copied from `bits` when given, zeroed otherwise. Every other
    // header field is 0, so the colour count follows from the depth until biClrUsed is set. A size
    // outside the limits, a bad depth or a failed allocation leaves the Dib empty.
    Dib(int width, int height, int bitCount, int colorCount, const RGBQUAD* colors = nullptr,
        const std::uint8_t* bits = nullptr);
    // A copy of a DIB section. 16-bit bit-field pixels become 5-5-5 and 32-bit bit-field pixels
    // plain blue, green, red, unused; the header then says BI_RGB.
    explicit Dib(const platform::gfx::DibSection& section);

    // A Dib of a packed DIB (header, table, pixels in one block), checked against its header.
    static platform::Result<std::shared_ptr<Dib>> FromPacked(const std::uint8_t* data, std::size_t size);
    // A Dib that takes over a header with its table and a pixel block of the header's size.
    static std::shared_ptr<Dib> Adopt(std::unique_ptr<DibInfo> info, std::vector<std::uint8_t> bits);
    // As the sized constructor, but none when the Dib could not be built.
    static std::shared_ptr<Dib> Create(int width, int height, int bitCount, int colorCount,
                                       const RGBQUAD* colors = nullptr, const std::uint8_t* bits = nullptr);

    bool IsEmpty() const { return m_info == nullptr; }
    DibInfo* Info() { return m_info.get(); }
    const DibInfo* Info() const { return m_info.get(); }
    BITMAPINFOHEADER* Header() { return m_info ? &m_info->header : nullptr; }
    const BITMAPINFOHEADER* Header() const { return m_info ? &m_info->header : nullptr; }
    RGBQUAD* Colors() { return m_info ? m_info->colors : nullptr; }
    const RGBQUAD* Colors() const { return m_info ? m_info->colors : nullptr; }
    std::uint8_t* Bits() { return m_bits.empty() ? nullptr : m_bits.data(); }
    const std::uint8_t* Bits() const { return m_bits.empty() ? nullptr : m_bits.data(); }
    std::size_t BitsSize() const { return m_bits.size(); }

    int Width() const;
    int Height() const;
    int BitCount() const;
    std::size_t Stride() const;
    int ColorCount() const;

    void ApplyGamma(double gamma);
    // 1, 4, 8 bits: the colour table; 16 bits: every 5-5-5 pixel; 24 bits: every byte.
    void ApplyGammaTable(const GammaTable& table);
    // None above 8 bits; otherwise the table, gamma-corrected unless the gamma is 1.0.
    std::unique_ptr<platform::gfx::Palette> CreatePalette(double gamma) const;
    platform::Result<platform::gfx::DibSection> CreateDibSection() const;
    // One packed block: header, colour count × 4 bytes of table, pixels. Empty for an empty Dib.
    std::vector<std::uint8_t> ToGlobal() const;
    // Draws the picture at the rectangle's corner when the rectangle has its size, else stretched
    // into the rectangle (nearest neighbour); 24-bit rows are drawn from memory; false for an empty Dib or one the painter cannot take (dib_draw.cpp).
    bool Draw(platform::gfx::Painter& painter, const platform::gfx::Rect& rect) const;

private:
    std::unique_ptr<DibInfo> m_info;
    std::vector<std::uint8_t> m_bits;
};

using DibPtr = std::shared_ptr<Dib>;

// A packed DIB of a section: its header with BI_RGB, its colour table, its pixels.
std::vector<std::uint8_t> DibSectionToGlobal(const platform::gfx::DibSection& section);
// A DIB section with a copy of a packed DIB's pixels; the block is consumed.
platform::Result<platform::gfx::DibSection> GlobalDibToDibSection(std::vector<std::uint8_t> packed);
// A packed DIB of a bitmap; 15- and 16-bit bitmaps are delivered as 24 bits. A section's own
// colour table describes its pixels, so `palette` matters only for sections without one.
platform::Result<std::vector<std::uint8_t>> BitmapToPackedDib(const platform::gfx::DibSection& bitmap,
                                                              const platform::gfx::Palette* palette);
// A new section of the rectangle (left, top counted from the picture's top); parts outside the
// picture are black.
platform::Result<platform::gfx::DibSection> CopyBitmapRect(const platform::gfx::DibSection& bitmap, int x, int y,
                                                           int width, int height);

// Thumbnails and decoding at a reduced size: box averaging row by row (mode 1 sharpens, mode 2 and
// enlarging use ResizeDib with the Hermite filter). The callback counts source rows.
DibPtr ShrinkDib(const Dib& source, int width, int height, int mode, ProgressCallback progress, void* user);
// A filtered resize (filter types 0-6, see ResampleImage); 8-bit grey for grey sources, else 24-bit.
DibPtr ResizeDib(const Dib& source, int width, int height, int filterType, ProgressCallback progress, void* user);

} // namespace imaging
