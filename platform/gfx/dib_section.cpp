/*
 * Checks bitmap headers and builds sections that own their pixel rows. DibSection::create runs
 * checkDibHeader first, so the row size, the allocation and the casts after it work on bounded
 * numbers. It then fixes the stride, the pixel block and the colour table size, on which scanLine
 * and the colour table calls rely. Failures come back as errors, including a failed allocation.
 */
#include "platform/gfx/dib_section.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

namespace platform::gfx {

std::int64_t dibStride(std::int64_t width, int bitCount) {
    // Adding 31 rounds up to whole 32-bit units and the mask drops the odd bytes. 5 pixels of 24
    // bits: 120 + 31 = 151, shifted to 18, masked to 16.
    return ((width * bitCount + 31) >> 3) & ~std::int64_t{3};
}

namespace {

struct DepthRule {
    int bits;
    std::uint32_t compressions[2];  // allowed besides BI_RGB; 0 means none
};

constexpr DepthRule DEPTHS[] = {
    {1, {0, 0}},
    {4, {BI_RLE4, 0}},
    {8, {BI_RLE8, 0}},
    {16, {BI_BITFIELDS, 0}},
    {24, {0, 0}},
    {32, {BI_BITFIELDS, 0}},
};

platform::Error invalid(const std::string& what) { return platform::makeError(ERROR_INVALID_PARAMETER, "Bad bitmap header: " + what); }

} // namespace

platform::Status checkDibHeader(const BITMAPINFOHEADER& h) {
    // Widened before llabs, as INT32_MIN has no positive 32-bit counterpart; it becomes 2147483648
    // and fails the side limit.
    const std::int64_t w = std::llabs(std::int64_t{h.biWidth});
    const std::int64_t ht = std::llabs(std::int64_t{h.biHeight});
    if (w == 0 || ht == 0)
        return invalid("the width and the height must not be 0");
    if (w > IMAGE_MAX_SIDE || ht > IMAGE_MAX_SIDE)
        return invalid("a side is longer than " + std::to_string(IMAGE_MAX_SIDE) + " pixels");
    // Both sides can be within their limit and still be too much together: 32767 × 32767 is about
    // eight times the pixel limit.
    if (w * ht > IMAGE_MAX_PIXELS)
        return invalid("more than " + std::to_string(IMAGE_MAX_PIXELS) + " pixels");
    if (h.biPlanes != 1)
        return invalid("the plane count is not 1");
    const auto rule = std::find_if(std::begin(DEPTHS), std::end(DEPTHS), [&](const DepthRule& r) { return r.bits == h.biBitCount; });
    if (rule == std::end(DEPTHS))
        return invalid("a depth of " + std::to_string(h.biBitCount) + " bits");
    // Where the first entry is 0, as for 1 and 24 bits, only BI_RGB passes.
    if (h.biCompression != BI_RGB && h.biCompression != rule->compressions[0])
        return invalid("compression " + std::to_string(h.biCompression) + " with " + std::to_string(h.biBitCount) + " bits");
    return {};
}

int dibColorCount(const BITMAPINFOHEADER& h) {
    const int bits = h.biBitCount;
    // The range test also keeps the shift small. A 1-bit header claiming 256 colours gets 2, while
    // a 24-bit one claiming 16 keeps its 16.
    const std::uint32_t cap = bits >= 1 && bits <= 8 ? (1u << bits) : 256u;
    if (h.biClrUsed != 0)
        return static_cast<int>(std::min(h.biClrUsed, cap));
    return bits >= 1 && bits <= 8 ? (1 << bits) : 0;
}

platform::Result<std::vector<std::uint8_t>> allocateBytes(std::int64_t size, std::uint8_t fill) {
    // The sign is tested before the cast, which would turn -1 into a huge size. A size above
    // max_size would throw length_error, which the catch below does not take.
    if (size < 0 || static_cast<std::uint64_t>(size) > std::vector<std::uint8_t>().max_size())
        return platform::makeError(DIB_ERROR_NO_MEMORY, "Not enough memory for " + std::to_string(size) + " bytes");
    try {
        return std::vector<std::uint8_t>(static_cast<std::size_t>(size), fill);
    } catch (const std::bad_alloc&) {
        return platform::makeError(DIB_ERROR_NO_MEMORY, "Not enough memory for " + std::to_string(size) + " bytes");
    }
}

platform::Result<DibSection> DibSection::create(const BITMAPINFOHEADER& header, const RGBQUAD* colors, int colorCount,
                                                const std::uint32_t* masks) {
    if (auto ok = checkDibHeader(header); !ok)
        return ok.error();
    // checkDibHeader accepts RLE, but scanLine needs rows of equal length, so it is refused here.
    if (header.biCompression == BI_RLE4 || header.biCompression == BI_RLE8)
        return invalid("a DIB section cannot hold compressed rows");
    if (header.biCompression == BI_BITFIELDS && masks == nullptr)
        return invalid("bit fields without masks");
    DibSection s;
    s.m_header = header;
    // The header may come from a longer variant; only these 40 bytes are kept.
    s.m_header.biSize = 40;
    const std::int64_t stride = dibStride(std::llabs(std::int64_t{header.biWidth}), header.biBitCount);
    auto bits = allocateBytes(stride * std::llabs(std::int64_t{header.biHeight}));
    if (!bits)
        return bits.error();
    s.m_bits = std::move(bits.value());
    s.m_stride = static_cast<std::size_t>(stride);
    // Fits 32 bits: the limits allow about 512 MiB at 32 bits per pixel.
    s.m_header.biSizeImage = static_cast<std::uint32_t>(s.m_bits.size());
    const int tableSize = dibColorCount(s.m_header);
    // Filled with black first, so entries the caller does not give are defined; entries beyond the
    // table are dropped.
    s.m_colors.assign(static_cast<std::size_t>(tableSize), RGBQUAD{});
    if (colors != nullptr && colorCount > 0)
        std::copy_n(colors, std::min(colorCount, tableSize), s.m_colors.begin());
    if (header.biCompression == BI_BITFIELDS)
        std::copy_n(masks, 3, s.m_masks);
    return s;
}

// create limits both sides to 32767, so abs cannot overflow; a default section gives 0.
int DibSection::width() const { return std::abs(m_header.biWidth); }
int DibSection::height() const { return std::abs(m_header.biHeight); }

std::uint8_t* DibSection::scanLine(int y) {
    // y must be from 0 to height - 1 and is not checked. With height 2 and bottom-up rows, y = 0
    // gives row 1.
    const int row = bottomUp() ? height() - 1 - y : y;
    return m_bits.data() + static_cast<std::size_t>(row) * m_stride;
}

const std::uint8_t* DibSection::scanLine(int y) const { return const_cast<DibSection*>(this)->scanLine(y); }

int DibSection::GetDIBColorTable(int start, int count, RGBQUAD* out) const {
    const int size = static_cast<int>(m_colors.size());
    if (start < 0 || start >= size || count <= 0)
        return 0;
    // Cut to what is left after start, without adding start and count, which could overflow. With
    // 4 entries, start 2 and count 10 copy 2.
    const int n = std::min(count, size - start);
    std::copy_n(m_colors.begin() + start, n, out);
    return n;
}

int DibSection::SetDIBColorTable(int start, int count, const RGBQUAD* in) {
    const int size = static_cast<int>(m_colors.size());
    if (start < 0 || start >= size || count <= 0)
        return 0;
    // The same cut as in GetDIBColorTable, so `in` is read for n entries only, whatever count
    // says.
    const int n = std::min(count, size - start);
    std::copy_n(in, n, m_colors.begin() + start);
    return n;
}

} // namespace platform::gfx
