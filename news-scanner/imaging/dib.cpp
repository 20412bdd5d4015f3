/*
 * Builds device-independent bitmaps from sizes, packed memory blocks and DIB sections, and turns
 * them back into either form. The header drives everything: strides, colour counts and block sizes
 * are worked out from it on demand, so it must stay in step with the pixel block. A packed block
 * becomes a section by way of FromPacked and CreateDibSection; BitmapToPackedDib goes the other
 * way through two temporary Dibs and ToGlobal. Bit-field masks share storage with the colour
 * table, so the compression field decides how the first three table entries are read.
 */
#include "news-scanner/imaging/dib.h"

#include "news-scanner/imaging/gamma_table.h"
#include "news-scanner/imaging/pixel_rows.h"
#include "platform/core/error_codes.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

namespace imaging {

namespace gfx = platform::gfx;

// The absolute value is taken in 64 bits, since negating the lowest 32-bit value in 32 bits
// overflows. A negative height marks top-down rows, so size arithmetic has to use these functions
// and not the raw fields.
int DibWidth(const BITMAPINFOHEADER& h) { return static_cast<int>(std::llabs(std::int64_t{h.biWidth})); }
int DibHeight(const BITMAPINFOHEADER& h) { return static_cast<int>(std::llabs(std::int64_t{h.biHeight})); }
std::size_t DibStride(const BITMAPINFOHEADER& h) {
    return static_cast<std::size_t>(gfx::dibStride(DibWidth(h), h.biBitCount));
}

std::uint16_t DibColorCount(const BITMAPINFOHEADER& h) { return static_cast<std::uint16_t>(gfx::dibColorCount(h)); }

// A core header has no field for the number of colours, so the table is full for its depth: 4 bits
// give 16 entries, 24 bits give none.
std::uint16_t DibColorCount(const BITMAPCOREHEADER& h) {
    return h.bcBitCount >= 1 && h.bcBitCount <= 8 ? static_cast<std::uint16_t>(1u << h.bcBitCount) : 0;
}

// Table entries take 4 bytes behind an info header but 3 behind a core header, which has no
// reserved byte.
std::size_t DibColorTableSize(const BITMAPINFOHEADER& h) { return DibColorCount(h) * std::size_t{4}; }
std::size_t DibColorTableSize(const BITMAPCOREHEADER& h) { return DibColorCount(h) * std::size_t{3}; }

bool IsGreyPalette(const DibInfo& info) {
    if (info.header.biBitCount > 8)
        return false;
    const int n = DibColorCount(info.header);
    // Only equality within each entry counts, not the order of the greys: a reversed or uneven
    // ramp passes too, and so does a table of no entries.
    return std::all_of(info.colors, info.colors + n, [](const RGBQUAD& q) {
        return q.rgbBlue == q.rgbGreen && q.rgbGreen == q.rgbRed;
    });
}

Dib::Dib() = default;

Dib::Dib(int width, int height, int bitCount, int colorCount, const RGBQUAD* colors, const std::uint8_t* bits) {
    BITMAPINFOHEADER h;
    h.biWidth = width;
    h.biHeight = height;
    // Clamped before narrowing, because a plain cast would wrap: 65560 would turn into a
    // valid-looking 24, whereas here it becomes 65535.
    h.biBitCount = static_cast<std::uint16_t>(std::clamp(bitCount, 0, 0xFFFF));
    if (!gfx::checkDibHeader(h))
        return;
    auto block = gfx::allocateBytes(static_cast<std::int64_t>(DibStride(h)) * DibHeight(h));
    auto* info = new (std::nothrow) DibInfo;
    // Both allocations are tested before either member is set, so a Dib has its header and its
    // pixels or neither. IsEmpty() relies on this when it looks at m_info alone.
    if (!block || info == nullptr) {
        delete info;
        return;
    }
    m_info.reset(info);
    m_info->header = h;
    m_bits = std::move(block.value());
    if (colors != nullptr)
        std::copy_n(colors, std::clamp(colorCount, 0, 256), m_info->colors);
    // The caller's block must hold stride × height bytes, row padding included: 3 × 2 pixels at 24
    // bits need 2 rows of 12 bytes, not of 9.
    if (bits != nullptr)
        std::memcpy(m_bits.data(), bits, m_bits.size());
}

std::shared_ptr<Dib> Dib::Create(int width, int height, int bitCount, int colorCount, const RGBQUAD* colors,
                                 const std::uint8_t* bits) {
    std::shared_ptr<Dib> dib(new (std::nothrow) Dib(width, height, bitCount, colorCount, colors, bits));
    // A failed allocation of the object and a constructor that left it empty both come out as
    // nullptr, so callers have one test to make.
    if (dib == nullptr || dib->IsEmpty())
        return nullptr;
    return dib;
}

std::shared_ptr<Dib> Dib::Adopt(std::unique_ptr<DibInfo> info, std::vector<std::uint8_t> bits) {
    // Ownership has already passed to the parameters, so a refused header and block are freed on
    // return. A block longer than needed is accepted and kept whole, which means BitsSize() can
    // exceed stride × height.
    if (info == nullptr || !gfx::checkDibHeader(info->header) ||
        bits.size() < DibStride(info->header) * static_cast<std::size_t>(DibHeight(info->header)))
        return nullptr;
    auto dib = std::make_shared<Dib>();
    dib->m_info = std::move(info);
    dib->m_bits = std::move(bits);
    return dib;
}

namespace {

// Describes a mask as one run of bits; with gaps in the mask, the bit count would no longer be the
// width of the shifted value.
struct MaskShape {
    int shift = 0;  // lowest set bit
    int bits = 0;   // number of set bits
};

MaskShape shapeOf(std::uint32_t mask) {
    // An absent component must not reach countr_zero, which gives 32 for zero: shifting a 32-bit
    // pixel that far is undefined. With zero bits, fieldValue returns before it shifts.
    if (mask == 0)
        return {};
    return {std::countr_zero(mask), std::popcount(mask)};
}

// A component of a bit-field pixel brought to `outBits` bits (its top bits, or shifted up).
unsigned fieldValue(std::uint32_t pixel, std::uint32_t mask, const MaskShape& s, int outBits) {
    if (s.bits == 0)
        return 0;
    // For the mask 0x07E0 the shift is 5 with 6 bits, so a full green of 63 becomes 63 >> 1 = 31
    // at 5 bits. Widening fills with zeros: a 5-bit 31 becomes 31 << 3 = 248 at 8 bits, not 255.
    const unsigned v = (pixel & mask) >> s.shift;
    return s.bits >= outBits ? v >> (s.bits - outBits) : v << (outBits - s.bits);
}

} // namespace

Dib::Dib(const gfx::DibSection& section) {
    if (section.empty())
        return;
    auto block = gfx::allocateBytes(static_cast<std::int64_t>(section.bitsSize()));
    auto* info = new (std::nothrow) DibInfo;
    if (!block || info == nullptr) {
        delete info;
        return;
    }
    m_info.reset(info);
    m_info->header = section.header();
    m_bits = std::move(block.value());
    const auto& table = section.colorTable();
    std::copy(table.begin(), table.begin() + std::min<std::size_t>(table.size(), 256), m_info->colors);
    // Anything but bit fields already has the layout a Dib keeps, so its rows are copied whole,
    // padding included.
    if (section.header().biCompression != BI_BITFIELDS) {
        std::memcpy(m_bits.data(), section.bits(), m_bits.size());
        return;
    }
    const std::uint32_t* masks = section.masks();
    const MaskShape shapes[3] = {shapeOf(masks[0]), shapeOf(masks[1]), shapeOf(masks[2])};
    const int w = section.width();
    // The conversion keeps the depth, so one stride and one offset serve both blocks. Rows stay in
    // their stored order, matching the sign of the height copied with the header.
    for (std::size_t off = 0; off < m_bits.size(); off += section.stride()) {
        const std::uint8_t* in = section.bits() + off;
        std::uint8_t* out = m_bits.data() + off;
        for (int x = 0; x < w; ++x) {
            if (section.bitCount() == 16) {
                const std::uint32_t p = load16(in + 2 * x);
                // The masks come in the order red, green, blue, and red goes to the top of the
                // 5-5-5 pixel. A white 5-6-5 pixel 0xFFFF gives 31 in each field and is stored as
                // 0x7FFF.
                store16(out + 2 * x, (fieldValue(p, masks[0], shapes[0], 5) << 10) |
                                         (fieldValue(p, masks[1], shapes[1], 5) << 5) |
                                         fieldValue(p, masks[2], shapes[2], 5));
            } else {
                std::uint32_t p;
                std::memcpy(&p, in + 4 * x, 4);
                // Bytes are stored blue first, hence the masks are used from last to first.
                out[4 * x] = static_cast<std::uint8_t>(fieldValue(p, masks[2], shapes[2], 8));
                out[4 * x + 1] = static_cast<std::uint8_t>(fieldValue(p, masks[1], shapes[1], 8));
                out[4 * x + 2] = static_cast<std::uint8_t>(fieldValue(p, masks[0], shapes[0], 8));
                out[4 * x + 3] = 0;
            }
        }
    }
    // The pixels no longer follow the masks, so the header must stop announcing bit fields, or a
    // later reader would decode them a second time. The three entries where masks would sit are
    // cleared as well.
    m_info->header.biCompression = BI_RGB;
    std::fill(m_info->colors, m_info->colors + 3, RGBQUAD{});
}

platform::Result<std::shared_ptr<Dib>> Dib::FromPacked(const std::uint8_t* data, std::size_t size) {
    const auto bad = [](const char* what) { return platform::makeError(platform::ERROR_INVALID_PARAMETER, std::string("Bad packed bitmap: ") + what); };
    if (data == nullptr || size < 4)
        return bad("too short");
    std::uint32_t headerSize;
    // Copied out rather than read through a cast pointer, since the block may have any alignment.
    std::memcpy(&headerSize, data, 4);
    BITMAPINFOHEADER h;
    std::size_t tableOffset = 0;
    std::size_t entrySize = 4;
    // The first four bytes tell the header kinds apart. The old 12-byte header is widened field by
    // field into the 40-byte one, so the rest of the method handles a single kind.
    if (headerSize == 12 && size >= 12) {
        BITMAPCOREHEADER core;
        std::memcpy(&core, data, 12);
        h.biWidth = core.bcWidth;
        h.biHeight = core.bcHeight;
        h.biPlanes = core.bcPlanes;
        h.biBitCount = core.bcBitCount;
        tableOffset = 12;
        entrySize = 3;
    } else if (headerSize >= 40 && headerSize <= 1024 && size >= headerSize) {
        // Longer headers begin with the same 40 bytes; the remainder is skipped by starting the
        // table at headerSize.
        std::memcpy(&h, data, 40);
        tableOffset = headerSize;
    } else {
        return bad("unknown header size");
    }
    if (auto ok = gfx::checkDibHeader(h); !ok)
        return ok.error();
    // The temporary core header only selects the overload that counts by depth. A 4-bit bitmap
    // with a 12-byte header has 16 × 3 = 48 bytes of table, so its pixels start at offset 60.
    const std::size_t colors = entrySize == 3 ? DibColorCount(BITMAPCOREHEADER{12, 0, 0, 1, h.biBitCount}) : DibColorCount(h);
    std::size_t bitsOffset = tableOffset + colors * entrySize;
    // A 40-byte header with bit fields is followed by its three masks.
    const bool masks = h.biCompression == BI_BITFIELDS && headerSize == 40;
    if (masks)
        bitsOffset += 12;
    const bool compressed = h.biCompression == gfx::BI_RLE4 || h.biCompression == gfx::BI_RLE8;
    // The length of run-length data can't be computed from width and height, so it has to come
    // from biSizeImage; a zero there is refused below.
    const std::size_t bitsSize = compressed ? h.biSizeImage : DibStride(h) * static_cast<std::size_t>(DibHeight(h));
    // The offset is compared first because the subtraction is unsigned and would wrap to a huge
    // value if the offset lay past the end.
    if (bitsOffset > size || size - bitsOffset < bitsSize || bitsSize == 0)
        return bad("the block is shorter than its header says");
    auto dib = std::make_shared<Dib>();
    auto block = gfx::allocateBytes(static_cast<std::int64_t>(bitsSize));
    if (!block)
        return block.error();
    dib->m_info = std::make_unique<DibInfo>();
    dib->m_info->header = h;
    // Only the first 40 bytes of the header were kept, so its size field must say so whatever the
    // source had.
    dib->m_info->header.biSize = 40;
    if (masks) {
        // The masks go into the first three table entries, where CreateDibSection picks them up.
        std::memcpy(dib->m_info->colors, data + tableOffset, 12);
    } else {
        for (std::size_t i = 0; i < colors; ++i) {
            const std::uint8_t* e = data + tableOffset + i * entrySize;
            dib->m_info->colors[i] = RGBQUAD{e[0], e[1], e[2], 0};
        }
    }
    dib->m_bits = std::move(block.value());
    std::memcpy(dib->m_bits.data(), data + bitsOffset, bitsSize);
    return dib;
}

// These read the header on each call, so a change made through Header() shows at once, though the
// pixel block is not resized to match. An empty Dib answers 0 throughout.
int Dib::Width() const { return m_info ? DibWidth(m_info->header) : 0; }
int Dib::Height() const { return m_info ? DibHeight(m_info->header) : 0; }
int Dib::BitCount() const { return m_info ? m_info->header.biBitCount : 0; }
std::size_t Dib::Stride() const { return m_info ? DibStride(m_info->header) : 0; }
int Dib::ColorCount() const { return m_info ? DibColorCount(m_info->header) : 0; }

void Dib::ApplyGamma(double gamma) {
    GammaTable table;
    table.Build(gamma);
    ApplyGammaTable(table);
}

void Dib::ApplyGammaTable(const GammaTable& table) {
    // Run-length codes and bit-field pixels don't have the plain layout that the gamma table's row
    // methods work on, so they are left alone.
    if (IsEmpty() || m_info->header.biCompression != BI_RGB)
        return;
    const int bits = BitCount();
    if (bits <= 8) {
        // Pixels of 8 bits or less are indexes, so correcting the table changes the picture
        // without touching them.
        table.ApplyPalette(m_info->colors, ColorCount());
        return;
    }
    if (bits != 16 && bits != 24)
        return;
    // The bound admits complete rows only, so a shorter remainder at the end of an adopted block
    // is not touched.
    for (std::size_t off = 0; off + Stride() <= m_bits.size(); off += Stride()) {
        std::uint8_t* row = m_bits.data() + off;
        if (bits == 16)
            table.Apply555(row, row, Width());
        else
            table.ApplyTriples(row, row, Width());
    }
}

std::unique_ptr<gfx::Palette> Dib::CreatePalette(double gamma) const {
    if (IsEmpty() || BitCount() > 8)
        return nullptr;
    const int n = ColorCount();
    // Gamma is applied to a local copy, which leaves the Dib's own table as it was and lets the
    // method be const.
    RGBQUAD entries[256];
    std::copy_n(m_info->colors, n, entries);
    if (gamma != 1.0) {
        GammaTable table;
        table.Build(gamma);
        table.ApplyPalette(entries, n);
    }
    auto palette = std::make_unique<gfx::Palette>();
    palette->entries.resize(static_cast<std::size_t>(n));
    // Table entries hold blue first and palette entries red first, so the components are named one
    // by one instead of copied as a block.
    for (int i = 0; i < n; ++i)
        palette->entries[static_cast<std::size_t>(i)] = {entries[i].rgbRed, entries[i].rgbGreen, entries[i].rgbBlue, 0};
    return palette;
}

platform::Result<gfx::DibSection> Dib::CreateDibSection() const {
    if (IsEmpty())
        return platform::makeError(platform::ERROR_INVALID_PARAMETER, "The bitmap is empty");
    std::uint32_t masks[3];  // bit-field masks sit where the table would
    std::memcpy(masks, m_info->colors, sizeof masks);
    auto section = gfx::DibSection::create(m_info->header, m_info->colors, ColorCount(), masks);
    if (!section)
        return section.error();
    // The two blocks can differ in length, for instance when an adopted one has spare bytes, so
    // the shorter one limits the copy.
    std::memcpy(section->bits(), m_bits.data(), std::min(m_bits.size(), section->bitsSize()));
    return section;
}

std::vector<std::uint8_t> Dib::ToGlobal() const {
    if (IsEmpty())
        return {};
    // The table is written with as many entries as the header implies, because a reader finds the
    // pixels by the same count: with 256 colours they start at 40 + 1024 = 1064.
    const std::size_t table = static_cast<std::size_t>(ColorCount()) * 4;
    std::vector<std::uint8_t> packed;
    try {
        packed.resize(40 + table + m_bits.size());
    } catch (const std::bad_alloc&) {
        // Lack of memory gives the same empty vector as an empty Dib.
        return {};
    }
    std::memcpy(packed.data(), &m_info->header, 40);
    std::memcpy(packed.data() + 40, m_info->colors, table);
    std::memcpy(packed.data() + 40 + table, m_bits.data(), m_bits.size());
    return packed;
}

std::vector<std::uint8_t> DibSectionToGlobal(const gfx::DibSection& section) {
    if (section.empty())
        return {};
    BITMAPINFOHEADER h = section.header();
    // Bit-field pixels only mean something with their masks, which follow the header.
    const bool bitFields = h.biCompression == BI_BITFIELDS;
    if (!bitFields)
        h.biCompression = BI_RGB;
    const auto& table = section.colorTable();
    // The count is set to the entries really written, so that a reader skips the right distance:
    // 16 entries take 64 bytes and put the pixels at offset 104. Masks are not colours and count
    // as 0.
    h.biClrUsed = bitFields ? 0 : static_cast<std::uint32_t>(table.size());
    const std::size_t tableBytes = bitFields ? 12 : table.size() * 4;
    std::vector<std::uint8_t> packed;
    try {
        packed.resize(40 + tableBytes + section.bitsSize());
    } catch (const std::bad_alloc&) {
        return {};
    }
    std::memcpy(packed.data(), &h, 40);
    if (bitFields)
        std::memcpy(packed.data() + 40, section.masks(), 12);
    else if (!table.empty())
        std::memcpy(packed.data() + 40, table.data(), tableBytes);
    std::memcpy(packed.data() + 40 + tableBytes, section.bits(), section.bitsSize());
    return packed;
}

platform::Result<gfx::DibSection> GlobalDibToDibSection(std::vector<std::uint8_t> packed) {
    auto dib = Dib::FromPacked(packed.data(), packed.size());
    // FromPacked has made its own copy by now. Letting go of the block here avoids holding three
    // copies of the pixels while the section is built; clear() alone would keep the capacity.
    packed.clear();
    packed.shrink_to_fit();
    if (!dib)
        return dib.error();
    return (*dib)->CreateDibSection();
}

platform::Result<std::vector<std::uint8_t>> BitmapToPackedDib(const gfx::DibSection& bitmap, const gfx::Palette* palette) {
    if (bitmap.empty())
        return platform::makeError(platform::ERROR_INVALID_PARAMETER, "The bitmap is empty");
    // This copy also brings bit-field pixels to a plain layout, so the loop below meets only 5-5-5
    // at 16 bits.
    const Dib source(bitmap);
    if (source.IsEmpty())
        return platform::makeError(gfx::DIB_ERROR_NO_MEMORY, "Not enough memory for the bitmap");
    const int w = source.Width(), h = source.Height();
    const bool wide = source.BitCount() == 16;
    // The positive height makes the result bottom-up whatever the source was. Only 16-bit pixels
    // change depth; 32-bit ones stay at 32.
    Dib out(w, h, wide ? 24 : source.BitCount(), source.ColorCount(), source.Colors());
    if (out.IsEmpty())
        return platform::makeError(gfx::DIB_ERROR_NO_MEMORY, "Not enough memory for the bitmap");
    if (palette != nullptr && source.BitCount() <= 8 && bitmap.colorTable().empty()) {
        for (std::size_t i = 0; i < palette->entries.size() && i < 256; ++i) {
            const auto& e = palette->entries[i];
            out.Colors()[i] = RGBQUAD{e.peBlue, e.peGreen, e.peRed, 0};
        }
    }
    const bool flip = bitmap.header().biHeight < 0;  // a packed DIB is bottom-up
    for (int y = 0; y < h; ++y) {
        // For a top-down source of 3 rows, output row 0 reads source row 2, row 1 reads row 1 and
        // row 2 reads row 0.
        const std::uint8_t* in = source.Bits() + static_cast<std::size_t>(flip ? h - 1 - y : y) * source.Stride();
        std::uint8_t* o = out.Bits() + static_cast<std::size_t>(y) * out.Stride();
        if (wide)
            Unpack555To24(in, o, w);
        else
            std::memcpy(o, in, out.Stride());
    }
    return out.ToGlobal();
}

platform::Result<gfx::DibSection> CopyBitmapRect(const gfx::DibSection& bitmap, int x, int y, int width, int height) {
    BITMAPINFOHEADER h = bitmap.header();
    h.biWidth = width;
    // The negative height makes the new section top-down, so its rows run in the same direction as
    // the rectangle's.
    h.biHeight = -height;
    h.biCompression = BI_RGB;
    const int depth = bitmap.bitCount();
    // Below 8 bits several pixels share a byte, and the copy further down moves whole bytes per
    // pixel.
    if (bitmap.empty() || depth < 8)
        return platform::makeError(platform::ERROR_INVALID_PARAMETER, "Only bitmaps of 8 bits and more can be copied in part");
    auto out = gfx::DibSection::create(h, bitmap.colorTable().data(), static_cast<int>(bitmap.colorTable().size()));
    if (!out)
        return out.error();
    const int bytes = depth / 8;
    // Clips the columns to the picture, adding in 64 bits so that x + width can't overflow. With x
    // = -5, width 20 and a picture 100 wide, x0 is 0 and x1 is 15: 15 pixels are copied, starting
    // 5 pixels into the output row.
    const int x0 = std::max(x, 0), x1 = std::min<std::int64_t>(std::int64_t{x} + width, bitmap.width());
    for (int row = 0; row < height; ++row) {
        const std::int64_t sy = std::int64_t{y} + row;
        // Rows above or below the picture, and rectangles wholly to one side of it, copy nothing
        // and leave the new section's rows as created.
        if (sy < 0 || sy >= bitmap.height() || x0 >= x1)
            continue;
        std::memcpy(out->scanLine(row) + static_cast<std::size_t>(x0 - x) * bytes,
                    bitmap.scanLine(static_cast<int>(sy)) + static_cast<std::size_t>(x0) * bytes,
                    static_cast<std::size_t>(x1 - x0) * bytes);
    }
    return out;
}

} // namespace imaging
