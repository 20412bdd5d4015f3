#pragma once
// Device-independent bitmaps as the programs know them from GDI: the 40-byte info header, colour
// table entries, and DIB sections (a header, up to 256 colour entries or three bit-field masks, and
// pixel rows the section owns). Everything here is plain memory; drawing belongs to the painter.
// Sizes that come from outside (files, plug-ins) are computed in 64 bits and checked against
// IMAGE_MAX_SIDE and IMAGE_MAX_PIXELS before anything is allocated.

#include "platform/core/error_codes.h"
#include "platform/core/result.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform::gfx {

// The standard DIB header, laid out byte for byte as in a .bmp file or a packed DIB.
struct BITMAPINFOHEADER {
    std::uint32_t biSize = 40;
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0;  // positive: bottom row first in memory
    std::uint16_t biPlanes = 1;
    std::uint16_t biBitCount = 0;
    std::uint32_t biCompression = 0;
    std::uint32_t biSizeImage = 0;
    std::int32_t biXPelsPerMeter = 0;
    std::int32_t biYPelsPerMeter = 0;
    std::uint32_t biClrUsed = 0;
    std::uint32_t biClrImportant = 0;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

// The 12-byte header of the oldest bitmaps; it has no count of colours used.
struct BITMAPCOREHEADER {
    std::uint32_t bcSize = 12;
    std::uint16_t bcWidth = 0;
    std::uint16_t bcHeight = 0;
    std::uint16_t bcPlanes = 1;
    std::uint16_t bcBitCount = 0;
};
static_assert(sizeof(BITMAPCOREHEADER) == 12);

struct RGBQUAD {
    std::uint8_t rgbBlue = 0;
    std::uint8_t rgbGreen = 0;
    std::uint8_t rgbRed = 0;
    std::uint8_t rgbReserved = 0;
};
static_assert(sizeof(RGBQUAD) == 4);

constexpr std::uint32_t BI_RGB = 0;
constexpr std::uint32_t BI_RLE8 = 1;
constexpr std::uint32_t BI_RLE4 = 2;
constexpr std::uint32_t BI_BITFIELDS = 3;

constexpr std::uint32_t DIB_RGB_COLORS = 0;
constexpr std::uint32_t DIB_PAL_COLORS = 1;

// Largest width or height of any picture the programs build or accept.
constexpr std::int64_t IMAGE_MAX_SIDE = 32767;
// Largest number of pixels of any picture (a 24-bit picture of this size takes 384 MiB).
constexpr std::int64_t IMAGE_MAX_PIXELS = std::int64_t{1} << 27;

// Error codes of the checks below: platform::ERROR_INVALID_PARAMETER for a bad header or size, and
// Win32's ERROR_NOT_ENOUGH_MEMORY.
constexpr long DIB_ERROR_NO_MEMORY = 8;

// Bytes of one pixel row: ((width × bits + 31) / 32) × 4, in 64 bits.
std::int64_t dibStride(std::int64_t width, int bitCount);

// Checks a header from outside: width and height not 0 and within the limits, 1 plane, a depth of
// 1, 4, 8, 16, 24 or 32 bits, a known compression (RLE only with its depth, bit fields only for 16
// and 32 bits), and the whole pixel block within IMAGE_MAX_PIXELS.
platform::Status checkDibHeader(const BITMAPINFOHEADER& header);

// Colour count of a header: biClrUsed when nonzero, else 2^bits up to 8 bits and 0 above; never more
// than 256 entries, and for up to 8 bits never more than 2^bits.
int dibColorCount(const BITMAPINFOHEADER& header);

// A DIB section: header, colour table (up to 256 entries) or bit-field masks, and owned pixel rows.
// Rows are stored in the order the header's height gives (bottom-up when positive).
class DibSection final {
public:
    // Builds a section for a checked header with a zeroed pixel block; `colors` holds
    // `colorCount` entries (at most 256 and at most 2^bits; fewer are padded with black up to the
    // header's colour count). For BI_BITFIELDS headers `masks` gives red, green and blue.
    static platform::Result<DibSection> create(const BITMAPINFOHEADER& header, const RGBQUAD* colors = nullptr,
                                               int colorCount = 0, const std::uint32_t* masks = nullptr);

    DibSection() = default;

    bool empty() const { return m_bits.empty(); }
    const BITMAPINFOHEADER& header() const { return m_header; }
    int width() const;
    int height() const;  // always positive
    int bitCount() const { return m_header.biBitCount; }
    bool bottomUp() const { return m_header.biHeight > 0; }
    std::size_t stride() const { return m_stride; }

    std::uint8_t* bits() { return m_bits.data(); }
    const std::uint8_t* bits() const { return m_bits.data(); }
    std::size_t bitsSize() const { return m_bits.size(); }
    // Row `y` counted from the top of the picture, whatever the memory order.
    std::uint8_t* scanLine(int y);
    const std::uint8_t* scanLine(int y) const;

    // The colour table (GetDIBColorTable / SetDIBColorTable): entries beyond the table are ignored.
    const std::vector<RGBQUAD>& colorTable() const { return m_colors; }
    int GetDIBColorTable(int start, int count, RGBQUAD* out) const;
    int SetDIBColorTable(int start, int count, const RGBQUAD* in);

    // Red, green and blue masks of a BI_BITFIELDS section; zeros otherwise.
    const std::uint32_t* masks() const { return m_masks; }

private:
    BITMAPINFOHEADER m_header;
    std::vector<RGBQUAD> m_colors;
    std::uint32_t m_masks[3] = {0, 0, 0};
    std::size_t m_stride = 0;
    std::vector<std::uint8_t> m_bits;
};

// Allocates a byte block, or reports the failure instead of throwing.
platform::Result<std::vector<std::uint8_t>> allocateBytes(std::int64_t size, std::uint8_t fill = 0);

} // namespace platform::gfx
