// Windows and OS/2 bitmaps, read by hand: 1, 4, 8, 16, 24 and 32 bits, RLE4 and RLE8, bit fields,
// top-down rows and the 12-byte core header; and the bitmap writer behind the encoder.

#include "news-scanner/stdmodule/codec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace stdmodule {
namespace {

constexpr std::uint32_t RGB_PLAIN = 0, RLE8 = 1, RLE4 = 2, BITFIELDS = 3;

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t U32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// What the headers say, checked.
struct BmpLayout {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool topDown = false;
    int bits = 0;
    std::uint32_t compression = RGB_PLAIN;
    std::uint32_t masks[3] = {0, 0, 0}; // red, green, blue
    int colorCount = 0;
    std::vector<std::uint8_t> colors; // 4 bytes each, padded to 2^bits for palette pictures
    bool grey = false;
    std::size_t pixelOffset = 0;
};

// A channel of a bit-field pixel scaled to 8 bits.
struct Channel {
    int shift = 0;
    int bits = 0;
    std::uint32_t mask = 0;
    explicit Channel(std::uint32_t m) : mask(m) {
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
        const std::uint32_t max = (bits >= 32) ? 0xFFFFFFFFu : ((1u << bits) - 1);
        return static_cast<std::uint8_t>((static_cast<std::uint64_t>(v) * 255 + max / 2) / max);
    }
};

std::int32_t ParseHeaders(const std::uint8_t* data, std::size_t size, BmpLayout& l) {
    if (size < 2 || data[0] != 'B' || data[1] != 'M') {
        return ERR_NOT_MINE;
    }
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
        if (size < 14 + static_cast<std::size_t>(headerSize)) {
            return ERR_DAMAGED;
        }
        l.width = static_cast<std::int32_t>(U32(h + 4));
        const std::int32_t height = static_cast<std::int32_t>(U32(h + 8));
        l.topDown = height < 0;
        l.height = height < 0 ? -static_cast<std::int64_t>(height) : height;
        l.bits = U16(h + 14);
        if (headerSize >= 40) {
            l.compression = U32(h + 16);
            const std::uint32_t used = U32(h + 32);
            if (used > 256 && l.bits <= 8) {
                return ERR_DAMAGED;
            }
            l.colorCount = static_cast<int>(used > 256 ? 0 : used);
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
    if ((l.compression == RLE8 && l.bits != 8) || (l.compression == RLE4 && l.bits != 4) ||
        (l.compression == BITFIELDS && l.bits != 16 && l.bits != 32) || l.compression > BITFIELDS) {
        return ERR_UNSUPPORTED;
    }
    if (l.topDown && (l.compression == RLE8 || l.compression == RLE4)) {
        return ERR_DAMAGED;
    }
    std::size_t tableAt = 14 + headerSize;
    if (l.compression == BITFIELDS) {
        const std::size_t maskAt = headerSize >= 52 ? 14 + 40 : tableAt;
        if (maskAt + 12 > size) {
            return ERR_DAMAGED;
        }
        for (int i = 0; i < 3; ++i) {
            l.masks[i] = U32(data + maskAt + 4 * i);
        }
        if (headerSize < 52) {
            tableAt += 12;
        }
    } else if (l.bits == 16) {
        l.masks[0] = 0x7C00;
        l.masks[1] = 0x03E0;
        l.masks[2] = 0x001F;
    } else if (l.bits == 32) {
        l.masks[0] = 0x00FF0000;
        l.masks[1] = 0x0000FF00;
        l.masks[2] = 0x000000FF;
    }
    std::size_t tableEnd = tableAt;
    if (l.bits <= 8) {
        const int most = 1 << l.bits;
        if (l.colorCount > most) {
            return ERR_DAMAGED;
        }
        if (l.colorCount == 0) {
            l.colorCount = most;
        }
        const std::size_t entry = core ? 3 : 4;
        tableEnd = tableAt + entry * static_cast<std::size_t>(l.colorCount);
        if (tableEnd > size) {
            return ERR_DAMAGED;
        }
        l.colors.assign(256 * 4, 0);
        l.grey = true;
        for (int i = 0; i < l.colorCount; ++i) {
            const std::uint8_t* e = data + tableAt + entry * static_cast<std::size_t>(i);
            std::memcpy(&l.colors[i * 4], e, 3);
            l.grey = l.grey && e[0] == e[1] && e[1] == e[2];
        }
    }
    l.pixelOffset = (offBits >= tableEnd && offBits < size) ? offBits : tableEnd;
    if (l.pixelOffset >= size) {
        return ERR_DAMAGED;
    }
    return 0;
}

std::int32_t DecodeRle(const BmpLayout& l, const std::uint8_t* p, const std::uint8_t* end, Frame& f) {
    const int w = f.width;
    const int h = f.height;
    int x = 0;
    int y = 0; // counted from the bottom
    const bool four = l.compression == RLE4;
    auto put = [&](std::uint8_t index) -> bool {
        if (x >= w || y >= h) {
            return false;
        }
        f.Row(h - 1 - y)[x++] = index;
        return true;
    };
    while (end - p >= 2) {
        const std::uint8_t count = p[0];
        const std::uint8_t value = p[1];
        p += 2;
        if (count != 0) {
            for (int i = 0; i < count; ++i) {
                const std::uint8_t index = four ? ((i & 1) ? value & 0x0F : value >> 4) : value;
                if (!put(index)) {
                    return ERR_DAMAGED;
                }
            }
            continue;
        }
        if (value == 0) { // end of line
            x = 0;
            ++y;
        } else if (value == 1) { // end of bitmap
            return 0;
        } else if (value == 2) { // delta
            if (end - p < 2) {
                return ERR_DAMAGED;
            }
            x += p[0];
            y += p[1];
            p += 2;
            if (x > w || y > h) {
                return ERR_DAMAGED;
            }
        } else { // absolute run of `value` pixels, padded to a 16-bit word
            const std::size_t bytes = four ? (value + 1u) / 2 : value;
            const std::size_t padded = (bytes + 1) & ~std::size_t {1};
            if (static_cast<std::size_t>(end - p) < bytes) {
                return ERR_DAMAGED;
            }
            for (int i = 0; i < value; ++i) {
                const std::uint8_t index = four ? ((i & 1) ? p[i / 2] & 0x0F : p[i / 2] >> 4) : p[i];
                if (!put(index)) {
                    return ERR_DAMAGED;
                }
            }
            p += std::min(padded, static_cast<std::size_t>(end - p));
        }
    }
    return 0; // the data ended without its end mark: what came is kept
}

std::int32_t DecodePlain(const BmpLayout& l, const std::uint8_t* p, const std::uint8_t* end, Frame& f) {
    const std::size_t stride = (static_cast<std::size_t>(f.width) * static_cast<std::size_t>(l.bits) + 31) / 32 * 4;
    if (static_cast<std::size_t>(end - p) / stride < static_cast<std::size_t>(f.height)) {
        return ERR_DAMAGED;
    }
    const Channel red(l.masks[0]), green(l.masks[1]), blue(l.masks[2]);
    for (int row = 0; row < f.height; ++row) {
        const std::uint8_t* src = p + stride * static_cast<std::size_t>(row);
        std::uint8_t* dst = f.Row(l.topDown ? row : f.height - 1 - row);
        switch (l.bits) {
        case 1:
        case 4:
            for (int x = 0; x < f.width; ++x) {
                const int bit = x * l.bits;
                const int shift = 8 - l.bits - (bit & 7);
                dst[x] = static_cast<std::uint8_t>((src[bit >> 3] >> shift) & ((1 << l.bits) - 1));
            }
            break;
        case 8:
        case 24:
            std::memcpy(dst, src, static_cast<std::size_t>(f.width) * (l.bits / 8));
            break;
        default: // 16 and 32 bits through the masks
            for (int x = 0; x < f.width; ++x) {
                const std::uint32_t pixel = l.bits == 16 ? U16(src + 2 * x) : U32(src + 4 * x);
                dst[3 * x] = blue.Get(pixel);
                dst[3 * x + 1] = green.Get(pixel);
                dst[3 * x + 2] = red.Get(pixel);
            }
            break;
        }
    }
    return 0;
}

class BmpPicture final : public Picture {
public:
    BmpPicture(const std::uint8_t* data, std::size_t size, BmpLayout layout)
        : m_data(data), m_size(size), m_layout(std::move(layout)) {
        info.formatId = FORMAT_BMP;
        info.width = static_cast<std::int32_t>(m_layout.width);
        info.height = static_cast<std::int32_t>(m_layout.height);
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
    std::int32_t Decode(int, int, int, Frame& f) override {
        const BmpLayout& l = m_layout;
        if (!f.Allocate(static_cast<int>(l.width), static_cast<int>(l.height), l.bits <= 8 ? 8 : 24)) {
            return ERR_NO_MEMORY;
        }
        if (l.bits <= 8) {
            f.colors.assign(l.colors.begin(), l.colors.begin() + (l.bits == 8 ? 256 : (1 << l.bits)) * 4);
            f.grey = l.grey;
        }
        const std::uint8_t* p = m_data + l.pixelOffset;
        const std::uint8_t* end = m_data + m_size;
        return l.compression == RLE8 || l.compression == RLE4 ? DecodeRle(l, p, end, f) : DecodePlain(l, p, end, f);
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    BmpLayout m_layout;
};

} // namespace

std::int32_t OpenBmp(const std::uint8_t* data, std::size_t size, std::unique_ptr<Picture>& out) {
    BmpLayout layout;
    if (std::int32_t rc = ParseHeaders(data, size, layout); rc != 0) {
        return rc;
    }
    out = std::make_unique<BmpPicture>(data, size, std::move(layout));
    return 0;
}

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
    if (bits <= 8 && (colors == 0 || colors > (1u << bits))) {
        colors = 1u << bits;
    }
    const std::size_t stride = (static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) + 31) / 32 * 4;
    const std::size_t imageSize = stride * static_cast<std::size_t>(rows);
    const std::size_t offBits = 14 + 40 + colors * 4;
    std::uint8_t fileHeader[14] = {'B', 'M'};
    const std::uint32_t fileSize = static_cast<std::uint32_t>(offBits + imageSize);
    std::memcpy(fileHeader + 2, &fileSize, 4);
    const std::uint32_t off = static_cast<std::uint32_t>(offBits);
    std::memcpy(fileHeader + 10, &off, 4);
    std::uint8_t info[40];
    std::memcpy(info, h, 40);
    const std::uint32_t fields[2] = {40, 0};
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
        if (ok && progress != nullptr && progress->adapter != nullptr &&
            progress->adapter(progress->state, static_cast<std::int32_t>(y + 1), static_cast<std::int32_t>(rows)) == 0) {
            std::fclose(file);
            std::remove(fileName);
            return ERR_CANCELLED;
        }
    }
    ok = (std::fclose(file) == 0) && ok;
    if (!ok) {
        std::remove(fileName);
        return ERR_WRITE;
    }
    return 0;
}

} // namespace stdmodule
