// Windows and OS/2 bitmaps, read by hand: 1, 4, 8, 16, 24 and 32 bits (with alpha when the pixels
// have it), RLE4 and RLE8, bit fields, top-down rows and the 12-byte core header; and the bitmap
// writer behind the encoder. The pixel data is checked against the header before anything is
// allocated; rows are read one by one into a frame of the size asked for.

#include "news-scanner/stdmodule/codec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace stdmodule {
namespace {

// Reads a bitmap in two stages. OpenBmp has ParseHeaders fill a BmpLayout, proves that the pixel
// bytes are all there, either by a dry run of WalkRle or by a size check, and hands both to a
// BmpPicture. Its Decode then runs WalkRle or DecodePlain over the same bytes into a FrameBuilder.
// The later steps index the data without bounds checks of their own where the layout and the check
// at opening already cover them, so that order must stay. WriteBmp stands apart: it turns a packed
// header, table and rows into a file and uses only the byte readers and constants from here.
constexpr std::uint32_t RGB_PLAIN = 0, RLE8 = 1, RLE4 = 2, BITFIELDS = 3;

// Multi-byte fields are put together low byte first, so unaligned positions in the file can be
// read directly.
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t U32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// What the headers say, checked.
struct BmpLayout {
    std::int64_t width = 0;
    // Positive once ParseHeaders has succeeded; the sign in the file ends up in topDown.
    std::int64_t height = 0;
    bool topDown = false;
    int bits = 0;
    std::uint32_t compression = RGB_PLAIN;
    std::uint32_t masks[4] = {0, 0, 0, 0}; // red, green, blue, alpha
    int colorCount = 0;
    std::vector<std::uint8_t> colors; // 4 bytes each, padded to 2^bits for palette pictures
    // True when every stored table entry has equal blue, green and red; meaningful only for 8 bits
    // and fewer.
    bool grey = false;
    // Counted from the start of the file and below the file size once ParseHeaders has succeeded.
    std::size_t pixelOffset = 0;
};

// A channel of a bit-field pixel scaled to 8 bits.
struct Channel {
    int shift = 0;
    int bits = 0;
    std::uint32_t mask = 0;
    // Finds where the mask's run of ones starts and how long it is: 0x7C00 gives shift 10 and 5
    // bits.
    explicit Channel(std::uint32_t m) : mask(m) {
        // Without this return an empty mask would keep the next loop running forever. It leaves
        // bits at 0, which Get answers with 0.
        if (m == 0) {
            return;
        }
        while (!(m & 1)) {
            m >>= 1;
            ++shift;
        }
        while (m & 1) {
            m >>= 1;
            ++bits;
        }
    }
    std::uint8_t Get(std::uint32_t pixel) const {
        if (bits == 0) {
            return 0;
        }
        const std::uint32_t v = (pixel & mask) >> shift;
        // Shifting a 32-bit value by 32 is undefined, so a mask of all 32 bits gets its maximum
        // written out.
        const std::uint32_t max = (bits >= 32) ? 0xFFFFFFFFu : ((1u << bits) - 1);
        // Rounds to the nearest step, so the full range is reached: with 5 bits, 31 becomes 255
        // and 16 becomes (4080 + 15) / 31 = 132. The product is taken in 64 bits because a wide
        // channel times 255 overflows 32.
        return static_cast<std::uint8_t>((static_cast<std::uint64_t>(v) * 255 + max / 2) / max);
    }
};

// Fills the layout from the headers, or returns an error code, in which case the layout may be
// half filled and must not be used. Each read is preceded by a check that its bytes are inside the
// data.
std::int32_t ParseHeaders(const std::uint8_t* data, std::size_t size, BmpLayout& l) {
    if (size < 2 || data[0] != 'B' || data[1] != 'M') {
        return ERR_NOT_MINE;
    }
    // The 14-byte file header plus the smallest info header; this covers the offset, the header
    // size and all fields of the 12-byte form read below.
    if (size < 14 + 12) {
        return ERR_DAMAGED;
    }
    const std::uint32_t offBits = U32(data + 10);
    const std::uint32_t headerSize = U32(data + 14);
    const std::uint8_t* h = data + 14;
    bool core = false;
    if (headerSize == 12) {
        core = true;
        l.width = U16(h + 4);
        l.height = U16(h + 6);
        l.bits = U16(h + 10);
    } else if (headerSize == 16 || headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 64 ||
               headerSize == 108 || headerSize == 124) {
        // From here on every field inside the declared header can be read without a further check,
        // including the masks of the 52-byte and longer forms.
        if (size < 14 + static_cast<std::size_t>(headerSize)) {
            return ERR_DAMAGED;
        }
        l.width = static_cast<std::int32_t>(U32(h + 4));
        const std::int32_t height = static_cast<std::int32_t>(U32(h + 8));
        l.topDown = height < 0;
        // Widened before the sign is turned, since the most negative 32-bit height has no positive
        // counterpart in 32 bits.
        l.height = height < 0 ? -static_cast<std::int64_t>(height) : height;
        l.bits = U16(h + 14);
        // The 16-byte form ends before these fields, so it keeps plain compression and a colour
        // count of 0, which later means a full table.
        if (headerSize >= 40) {
            l.compression = U32(h + 16);
            // More colours than 256 count as 256 (the table holds that many entries).
            const std::uint32_t used = U32(h + 32);
            l.colorCount = l.bits <= 8 ? static_cast<int>(std::min<std::uint32_t>(used, 256)) : 0;
        }
        if (headerSize == 64 && l.compression > RLE4) {
            return ERR_UNSUPPORTED; // OS/2 Huffman and RLE24
        }
    } else {
        return ERR_UNSUPPORTED;
    }
    if (!SizeOk(l.width, l.height)) {
        return l.width <= 0 || l.height <= 0 ? ERR_DAMAGED : ERR_TOO_LARGE;
    }
    const bool depthOk = l.bits == 1 || l.bits == 4 || l.bits == 8 || l.bits == 16 || l.bits == 24 || l.bits == 32;
    if (!depthOk) {
        return ERR_UNSUPPORTED;
    }
    // Each compression goes with fixed depths: RLE8 with 8 bits, RLE4 with 4, bit fields with 16
    // or 32.
    if ((l.compression == RLE8 && l.bits != 8) || (l.compression == RLE4 && l.bits != 4) ||
        (l.compression == BITFIELDS && l.bits != 16 && l.bits != 32) || l.compression > BITFIELDS) {
        return ERR_UNSUPPORTED;
    }
    // WalkRle counts its rows from the bottom, so run-length data has no top-down form here.
    if (l.topDown && (l.compression == RLE8 || l.compression == RLE4)) {
        return ERR_DAMAGED;
    }
    std::size_t tableAt = 14 + headerSize;
    if (l.compression == BITFIELDS) {
        // Headers of 52 bytes and more hold the masks inside themselves, at file position 54.
        // After a 40-byte header they follow as 12 extra bytes, which also land at 54 but push the
        // colour table back.
        const std::size_t maskAt = headerSize >= 52 ? 14 + 40 : tableAt;
        if (maskAt + 12 > size) {
            return ERR_DAMAGED;
        }
        for (int i = 0; i < 3; ++i) {
            l.masks[i] = U32(data + maskAt + 4 * i);
        }
        if (headerSize >= 56) {
            l.masks[3] = U32(data + 14 + 52);
        }
        if (headerSize < 52) {
            tableAt += 12;
        }
    } else if (l.bits == 16) {
        // Without bit fields a 16-bit pixel is 5 bits each of red, green and blue, with the top
        // bit unused.
        l.masks[0] = 0x7C00;
        l.masks[1] = 0x03E0;
        l.masks[2] = 0x001F;
    } else if (l.bits == 32) {
        l.masks[0] = 0x00FF0000;
        l.masks[1] = 0x0000FF00;
        l.masks[2] = 0x000000FF;
        // The fourth byte is only a candidate for alpha; HasAlpha decides from the pixels whether
        // it counts.
        l.masks[3] = 0xFF000000;
    }
    std::size_t tableEnd = tableAt;
    if (l.bits <= 8) {
        const int most = 1 << l.bits;
        // A count of 0 stands for the full table of the depth, for example 16 entries at 4 bits.
        if (l.colorCount == 0) {
            l.colorCount = most;
        }
        const std::size_t entry = core ? 3 : 4;
        // Measured with the count before it is cut to the depth, so that the pixels are looked for
        // behind the whole stored table. A 40-byte header with 256 colours ends at 54 + 1024 =
        // 1078.
        tableEnd = tableAt + entry * static_cast<std::size_t>(l.colorCount);
        if (tableEnd > size) {
            return ERR_DAMAGED;
        }
        // A table longer than the depth can index: the entries past it are never used.
        l.colorCount = std::min(l.colorCount, most);
        // Always 256 zeroed entries, so an index beyond a short table finds black instead of
        // running off the end.
        l.colors.assign(256 * 4, 0);
        l.grey = true;
        for (int i = 0; i < l.colorCount; ++i) {
            const std::uint8_t* e = data + tableAt + entry * static_cast<std::size_t>(i);
            // The fourth byte of an entry stays 0, whether the file stores 3 or 4 bytes per
            // colour.
            std::memcpy(&l.colors[i * 4], e, 3);
            l.grey = l.grey && e[0] == e[1] && e[1] == e[2];
        }
    }
    // The offset in the file header is followed only if it lies behind the tables and inside the
    // data; otherwise the pixels are taken to start right after the tables.
    l.pixelOffset = (offBits >= tableEnd && offBits < size) ? offBits : tableEnd;
    if (l.pixelOffset >= size) {
        return ERR_DAMAGED;
    }
    return 0;
}

// Walks the RLE codes. With a frame builder the rows go into it, bottom row first; without one the
// walk only checks the data: pixels past the end of a row or above the top row are dropped, as
// other readers do, but data that ends before the end-of-bitmap mark while rows are still to come
// is a picture cut short.
std::int32_t WalkRle(const BmpLayout& l, const std::uint8_t* p, const std::uint8_t* end, FrameBuilder* out) {
    const int w = static_cast<int>(l.width);
    const int h = static_cast<int>(l.height);
    const bool four = l.compression == RLE4;
    std::vector<std::uint8_t> row;
    if (out != nullptr) {
        row.assign(static_cast<std::size_t>(w), 0);
    }
    int x = 0;
    int y = 0; // counted from the bottom
    // x moves on even when nothing is stored, so the dry run and the real decoding take the same
    // path and reach the same verdict.
    auto put = [&](std::uint8_t index) {
        if (out != nullptr && x < w && y < h) {
            row[static_cast<std::size_t>(x)] = index;
        }
        ++x;
    };
    // Hands over the finished row, turning the bottom-up count into the builder's top-down one,
    // and clears the buffer so that skipped pixels of the next row are colour 0.
    auto nextRow = [&] {
        if (out != nullptr && y < h) {
            out->Put(h - 1 - y, row.data());
            std::fill(row.begin(), row.end(), 0);
        }
        ++y;
        x = 0;
    };
    while (end - p >= 2 && y < h) {
        const std::uint8_t count = p[0];
        const std::uint8_t value = p[1];
        p += 2;
        if (count != 0) {
            for (int i = 0; i < count && x < w; ++i) {
                // In RLE4 the two halves of the byte alternate, high half first: count 5 with
                // value 0x12 gives 1, 2, 1, 2, 1.
                put(four ? ((i & 1) ? value & 0x0F : value >> 4) : value);
            }
            continue;
        }
        if (value == 0) { // end of line
            nextRow();
        } else if (value == 1) { // end of bitmap: the rows left stay colour 0
            // The first pass also delivers the row being filled, so its pixels are not lost.
            while (y < h) {
                nextRow();
            }
            return 0;
        } else if (value == 2) { // delta: move right and up
            if (end - p < 2) {
                return ERR_DAMAGED;
            }
            const int right = p[0];
            const int up = p[1];
            p += 2;
            // Worked out first because nextRow sets x back to 0. From x = 5, a delta of 3 right
            // and 2 up finishes two rows and goes on at x = 8.
            const int column = x + right;
            for (int i = 0; i < up && y < h; ++i) {
                nextRow();
            }
            x = column;
        } else { // absolute run of `value` pixels, padded to a 16-bit word
            // Two pixels share a byte in RLE4, so 5 pixels take 3 bytes and, with the padding, 4.
            const std::size_t bytes = four ? (value + 1u) / 2 : value;
            const std::size_t padded = (bytes + 1) & ~std::size_t {1};
            if (static_cast<std::size_t>(end - p) < bytes) {
                return ERR_DAMAGED;
            }
            for (int i = 0; i < value && x < w; ++i) {
                put(four ? ((i & 1) ? p[i / 2] & 0x0F : p[i / 2] >> 4) : p[i]);
            }
            // The pixels themselves must be present, but a padding byte missing at the very end of
            // the data is tolerated.
            p += std::min(padded, static_cast<std::size_t>(end - p));
        }
    }
    // Data may stop without an end mark only if the top row is already full; the loop below then
    // delivers that row.
    if (y < h && !(y == h - 1 && x >= w)) {
        return ERR_DAMAGED;
    }
    while (y < h) {
        nextRow();
    }
    return 0;
}

// Bytes per stored row, rounded up to a multiple of 4: 5 pixels of 24 bits are 120 bits, and (120
// + 31) / 32 * 4 = 16 bytes.
std::size_t PlainStride(const BmpLayout& l) {
    return (static_cast<std::size_t>(l.width) * static_cast<std::size_t>(l.bits) + 31) / 32 * 4;
}

// Whether 32-bit pixels carry alpha: an alpha mask, and some pixel whose alpha is not 0 (writers
// that leave the fourth byte 0 mean opaque pixels).
bool HasAlpha(const BmpLayout& l, const std::uint8_t* p) {
    if (l.bits != 32 || l.masks[3] == 0) {
        return false;
    }
    // Reads every row in full until a match turns up, so the caller must first have checked that
    // the data holds height times this stride.
    const std::size_t stride = PlainStride(l);
    for (std::int64_t row = 0; row < l.height; ++row) {
        const std::uint8_t* src = p + stride * static_cast<std::size_t>(row);
        for (std::int64_t x = 0; x < l.width; ++x) {
            if ((U32(src + 4 * x) & l.masks[3]) != 0) {
                return true;
            }
        }
    }
    return false;
}

// Expands each stored row to one index byte per pixel for palette depths, or to blue, green, red
// for the others. The data must already be known to hold all rows.
void DecodePlain(const BmpLayout& l, bool alpha, const std::uint8_t* p, FrameBuilder& out) {
    const std::size_t stride = PlainStride(l);
    const int w = static_cast<int>(l.width);
    const int h = static_cast<int>(l.height);
    const Channel red(l.masks[0]), green(l.masks[1]), blue(l.masks[2]), opacity(l.masks[3]);
    std::vector<std::uint8_t> dst(static_cast<std::size_t>(w) * (l.bits <= 8 ? 1 : 3));
    // The frame builder takes rows in the order they are stored.
    for (int stored = 0; stored < h; ++stored) {
        const std::uint8_t* src = p + stride * static_cast<std::size_t>(stored);
        switch (l.bits) {
        case 1:
        case 4:
            for (int x = 0; x < w; ++x) {
                const int bit = x * l.bits;
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 starts at bit 12,
                // which is byte 1 with shift 0, the low half.
                const int shift = 8 - l.bits - (bit & 7);
                dst[x] = static_cast<std::uint8_t>((src[bit >> 3] >> shift) & ((1 << l.bits) - 1));
            }
            break;
        case 8:
        case 24:
            // These depths are already in the builder's layout; dst.size() leaves out the padding
            // at the end of the stored row.
            std::memcpy(dst.data(), src, dst.size());
            break;
        default: // 16 and 32 bits through the masks
            for (int x = 0; x < w; ++x) {
                const std::uint32_t pixel = l.bits == 16 ? U16(src + 2 * x) : U32(src + 4 * x);
                // With 255 the blend returns the colour unchanged, while an alpha of 0 gives pure
                // white.
                const int a = alpha ? opacity.Get(pixel) : 255;
                dst[3 * x] = OverBackground(blue.Get(pixel), a);
                dst[3 * x + 1] = OverBackground(green.Get(pixel), a);
                dst[3 * x + 2] = OverBackground(red.Get(pixel), a);
            }
            break;
        }
        out.Put(l.topDown ? stored : h - 1 - stored, dst.data());
    }
}

// Keeps a pointer to the file bytes, not a copy, so they must outlive the picture. Decode builds a
// new frame on each call and leaves the picture as it was.
class BmpPicture final : public Picture {
public:
    BmpPicture(const std::uint8_t* data, std::size_t size, BmpLayout layout)
        : m_data(data), m_size(size), m_layout(std::move(layout)) {
        info.formatId = FORMAT_BMP;
        info.width = static_cast<std::int32_t>(m_layout.width);
        info.height = static_cast<std::int32_t>(m_layout.height);
        // Describes the decoded samples, not the stored ones: a 16-bit pixel is reported as three
        // samples of 8 bits, while palette pictures keep their own depth.
        info.bitsPerSample = m_layout.bits <= 8 ? m_layout.bits : 8;
        info.samplesPerPixel = m_layout.bits <= 8 ? 1 : 3;
        info.pageCount = 1;
    }
    std::int32_t GetPageInfo(int, QvxPageInfo* out) override {
        out->width = info.width;
        out->height = info.height;
        out->bitsPerSample = info.bitsPerSample;
        out->samplesPerPixel = info.samplesPerPixel;
        out->flags = m_layout.bits <= 8 && m_layout.grey ? QVX_PAGE_GREY : 0;
        return 0;
    }
    std::int32_t Decode(int, int targetWidth, int targetHeight, Frame& f) override {
        const BmpLayout& l = m_layout;
        FrameBuilder out;
        std::vector<std::uint8_t> colors;
        if (l.bits <= 8) {
            // The layout always holds 256 entries; only those the depth can index are passed on,
            // 16 entries or 64 bytes at 4 bits.
            colors.assign(l.colors.begin(), l.colors.begin() + (1 << l.bits) * 4);
        }
        // Depths of 1 and 4 bits are announced as 8, because both decoders deliver one byte per
        // index.
        if (std::int32_t rc = out.Start(static_cast<int>(l.width), static_cast<int>(l.height), l.bits <= 8 ? 8 : 24,
                                        colors, l.grey, targetWidth, targetHeight);
            rc != 0) {
            return rc;
        }
        const std::uint8_t* p = m_data + l.pixelOffset;
        if (l.compression == RLE8 || l.compression == RLE4) {
            if (std::int32_t rc = WalkRle(l, p, m_data + m_size, &out); rc != 0) {
                return rc;
            }
        } else {
            DecodePlain(l, m_alpha, p, out);
        }
        // The caller's frame is touched only here, so a failed decode leaves it unchanged.
        f = std::move(out.Result());
        return 0;
    }

    // Set by OpenBmp after construction and before the picture is handed out; run-length pictures
    // keep false.
    bool m_alpha = false;

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    BmpLayout m_layout;
};

} // namespace

// On success the picture refers to the caller's bytes; on an error the output pointer is not
// changed.
std::int32_t OpenBmp(const std::uint8_t* data, std::size_t size, std::unique_ptr<Picture>& out) {
    BmpLayout layout;
    if (std::int32_t rc = ParseHeaders(data, size, layout); rc != 0) {
        return rc;
    }
    // The data must hold the picture before anything is allocated for it.
    const std::uint8_t* pixels = data + layout.pixelOffset;
    bool alpha = false;
    if (layout.compression == RLE8 || layout.compression == RLE4) {
        // The dry run without a builder finds cut-off data now instead of in the middle of a
        // decode.
        if (std::int32_t rc = WalkRle(layout, pixels, data + size, nullptr); rc != 0) {
            return rc;
        }
    } else {
        // Dividing the bytes left by the stride avoids a product that could overflow. Neither step
        // can go wrong: the offset is below the size and the width is at least 1. The last row
        // must be complete, padding included.
        if ((size - layout.pixelOffset) / PlainStride(layout) < static_cast<std::uint64_t>(layout.height)) {
            return ERR_DAMAGED;
        }
        // Must come after the size check, since it reads through the rows.
        alpha = HasAlpha(layout, pixels);
    }
    auto picture = std::make_unique<BmpPicture>(data, size, std::move(layout));
    picture->m_alpha = alpha;
    out = std::move(picture);
    return 0;
}

// Expects a header of at least 40 bytes, the colour table 40 bytes in, and rows already padded to
// 4 bytes. Rows are written in the order they lie in memory, and the sign of the height is copied
// along, so a top-down block stays top-down. A failure or a cancel once the file is open removes
// it.
std::int32_t WriteBmp(const char* fileName, const void* headerBlock, const void* pixels,
                      const QvxImageEncodeProgress* progress) {
    if (headerBlock == nullptr || pixels == nullptr) {
        return -2;
    }
    const auto* h = static_cast<const std::uint8_t*>(headerBlock);
    const std::int32_t width = static_cast<std::int32_t>(U32(h + 4));
    const std::int32_t height = static_cast<std::int32_t>(U32(h + 8));
    const int bits = U16(h + 14);
    const std::uint32_t compression = U32(h + 16);
    const std::int64_t rows = height < 0 ? -static_cast<std::int64_t>(height) : height;
    if (U32(h) < 40 || !SizeOk(width, rows) || compression != RGB_PLAIN ||
        !(bits == 1 || bits == 4 || bits == 8 || bits == 24)) {
        return ERR_UNSUPPORTED;
    }
    std::uint32_t colors = bits <= 8 ? U32(h + 32) : 0;
    // A missing or oversized count becomes the full table, so 8 bits with a count of 0 writes 256
    // entries and puts the pixels at 14 + 40 + 1024 = 1078.
    if (bits <= 8 && (colors == 0 || colors > (1u << bits))) {
        colors = 1u << bits;
    }
    const std::size_t stride = (static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) + 31) / 32 * 4;
    const std::size_t imageSize = stride * static_cast<std::size_t>(rows);
    const std::size_t offBits = 14 + 40 + colors * 4;
    std::uint8_t fileHeader[14] = {'B', 'M'};
    const std::uint32_t fileSize = static_cast<std::uint32_t>(offBits + imageSize);
    // Copied in the machine's own byte order, which has to be little-endian to match the format.
    std::memcpy(fileHeader + 2, &fileSize, 4);
    const std::uint32_t off = static_cast<std::uint32_t>(offBits);
    std::memcpy(fileHeader + 10, &off, 4);
    std::uint8_t info[40];
    std::memcpy(info, h, 40);
    const std::uint32_t fields[2] = {40, 0};
    // The file always gets a 40-byte header, whatever size the caller's header states; the image
    // size and both colour counts are likewise replaced with the values worked out above.
    std::memcpy(info, fields, 4);
    const std::uint32_t sizeImage = static_cast<std::uint32_t>(imageSize);
    std::memcpy(info + 20, &sizeImage, 4);
    std::memcpy(info + 32, &colors, 4);
    std::memcpy(info + 36, &colors, 4);

    std::FILE* file = std::fopen(fileName, "wb");
    if (file == nullptr) {
        return ERR_WRITE;
    }
    bool ok = std::fwrite(fileHeader, 1, 14, file) == 14 && std::fwrite(info, 1, 40, file) == 40 &&
              (colors == 0 || std::fwrite(h + 40, 4, colors, file) == colors);
    const auto* p = static_cast<const std::uint8_t*>(pixels);
    for (std::int64_t y = 0; ok && y < rows; ++y) {
        ok = std::fwrite(p + stride * static_cast<std::size_t>(y), 1, stride, file) == stride;
        // Told the number of rows written so far and the total after each row; a return of 0
        // cancels, even after the last row.
        if (ok && progress != nullptr && progress->adapter != nullptr &&
            progress->adapter(progress->state, static_cast<std::int32_t>(y + 1), static_cast<std::int32_t>(rows)) == 0) {
            // Closed before removal, because Windows does not delete a file that is still open
            // this way.
            std::fclose(file);
            std::remove(fileName);
            return ERR_CANCELLED;
        }
    }
    // Closing flushes buffered data and can itself fail, so its result counts. It stands first in
    // the condition so that the file is closed even after a failed write.
    ok = (std::fclose(file) == 0) && ok;
    if (!ok) {
        std::remove(fileName);
        return ERR_WRITE;
    }
    return 0;
}

} // namespace stdmodule
