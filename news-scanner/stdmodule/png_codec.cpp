// PNG on libpng: palettes (with transparency put on the common background), grey of 1 to 16 bits,
// colour with or without alpha (put on the background), interlaced files. Rows are read one by one
// into a frame of the size asked for; only an interlaced file needs all its rows at once. Library
// errors come back through setjmp. Chunks the module never uses (texts, colour profiles, suggested
// palettes, unknown ones) are skipped unread, so a file cannot make it inflate or keep their data.

#include "news-scanner/stdmodule/codec.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include <png.h>

namespace stdmodule {
namespace {

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
};

void ReadBytes(png_structp png, png_bytep out, png_size_t count) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    if (count > r->size - r->at) {
        png_error(png, "cut short");
    }
    std::memcpy(out, r->data + r->at, count);
    r->at += count;
}

// Bytes of any chunk but image data the reader takes into memory at most.
constexpr png_alloc_size_t PNG_MAX_CHUNK_BYTES = 8u << 20;
// Ancillary chunks kept at most (those not skipped are of a fixed small size).
constexpr png_uint_32 PNG_MAX_KEPT_CHUNKS = 32;
// The most bytes a deflate stream can inflate to per byte of its own.
constexpr std::uint64_t DEFLATE_MAX_RATIO = 1032;

// Ancillary chunks whose data is never used: skipped instead of read, inflated and kept.
constexpr png_byte SKIPPED_CHUNKS[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0eXIf\0pCAL\0sCAL\0hIST\0";

void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

// One libpng reader over the file's bytes; the structures go with the object.
class PngReader {
public:
    PngReader(const std::uint8_t* data, std::size_t size) : m_reader {data, size} {
        m_png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
        if (m_png != nullptr) {
            m_info = png_create_info_struct(m_png);
            png_set_read_fn(m_png, &m_reader, ReadBytes);
            png_set_user_limits(m_png, static_cast<png_uint_32>(MAX_SIDE), static_cast<png_uint_32>(MAX_SIDE));
            png_set_chunk_malloc_max(m_png, PNG_MAX_CHUNK_BYTES);
            png_set_chunk_cache_max(m_png, PNG_MAX_KEPT_CHUNKS);
            png_set_keep_unknown_chunks(m_png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
            png_set_keep_unknown_chunks(m_png, PNG_HANDLE_CHUNK_NEVER, SKIPPED_CHUNKS,
                                        static_cast<int>(sizeof SKIPPED_CHUNKS / 5));
        }
    }
    ~PngReader() { png_destroy_read_struct(&m_png, m_info ? &m_info : nullptr, nullptr); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;
    bool Ok() const { return m_png != nullptr && m_info != nullptr; }
    png_structp Png() { return m_png; }
    png_infop Info() { return m_info; }

private:
    Reader m_reader;
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
};

// What the file holds and what it becomes.
struct PngShape {
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0;
    bool transparency = false;
    bool palette() const { return colorType == PNG_COLOR_TYPE_PALETTE && !transparency; }
    bool grey() const { return (colorType & PNG_COLOR_MASK_COLOR) == 0; }
};

// The bytes of image data (IDAT) in a PNG file, summed from the chunk headers.
std::uint64_t ImageDataBytes(const std::uint8_t* data, std::size_t size) {
    std::uint64_t total = 0;
    for (std::size_t at = 8; size - at >= 12;) {
        const std::uint32_t length = std::uint32_t(data[at]) << 24 | std::uint32_t(data[at + 1]) << 16 |
                                     std::uint32_t(data[at + 2]) << 8 | data[at + 3];
        if (std::memcmp(data + at + 4, "IDAT", 4) == 0) {
            total += std::min<std::uint64_t>(length, size - at - 8);
        } else if (std::memcmp(data + at + 4, "IEND", 4) == 0) {
            break;
        }
        if (length > size - at - 12) {
            break;
        }
        at += 12 + static_cast<std::size_t>(length);
    }
    return total;
}

// One row as libpng gives it (grey, grey and alpha, palette indices, blue-green-red, with alpha)
// as the frame takes it.
void ConvertRow(const std::uint8_t* src, int channels, bool greyOut, int width, std::uint8_t* dst) {
    if (channels == 1 || (channels == 3 && !greyOut)) {
        std::memcpy(dst, src, static_cast<std::size_t>(width) * static_cast<std::size_t>(channels));
    } else if (channels == 2) { // grey and alpha
        for (int x = 0; x < width; ++x) {
            dst[x] = OverBackground(src[2 * x], src[2 * x + 1]);
        }
    } else { // blue, green, red, alpha
        for (int x = 0; x < width; ++x) {
            const int a = src[4 * x + 3];
            dst[3 * x] = OverBackground(src[4 * x], a);
            dst[3 * x + 1] = OverBackground(src[4 * x + 1], a);
            dst[3 * x + 2] = OverBackground(src[4 * x + 2], a);
        }
    }
}

std::int32_t DecodePng(const std::uint8_t* data, std::size_t size, int targetWidth, int targetHeight, Frame& f) {
    PngReader r(data, size);
    if (!r.Ok()) {
        return ERR_NO_MEMORY;
    }
    png_structp png = r.Png();
    png_infop info = r.Info();
    std::vector<png_bytep> rowPointers;
    std::vector<std::uint8_t> work;
    std::vector<std::uint8_t> converted;
    std::vector<std::uint8_t> colors;
    FrameBuilder out; // everything with a destructor lives outside the setjmp scope
    if (setjmp(png_jmpbuf(png))) {
        return ERR_DAMAGED;
    }
    png_read_info(png, info);
    PngShape s;
    png_get_IHDR(png, info, &s.width, &s.height, &s.bitDepth, &s.colorType, nullptr, nullptr, nullptr);
    s.transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (!SizeOk(s.width, s.height)) {
        return ERR_TOO_LARGE;
    }
    // Image data that could not inflate to the picture's pixels, however well compressed, means a
    // file cut short or a header that lies: refused before anything is allocated.
    const std::uint64_t pixelBytes =
        (static_cast<std::uint64_t>(s.width) * png_get_channels(png, info) * static_cast<std::uint64_t>(s.bitDepth) + 7) / 8 *
        s.height;
    if (ImageDataBytes(data, size) * DEFLATE_MAX_RATIO + DEFLATE_MAX_RATIO < pixelBytes) {
        return ERR_DAMAGED;
    }
    png_set_strip_16(png);
    png_set_packing(png);
    if (s.grey()) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    if (s.transparency) {
        png_set_tRNS_to_alpha(png);
    }
    if (s.colorType == PNG_COLOR_TYPE_PALETTE && s.transparency) {
        png_set_palette_to_rgb(png);
    }
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    const bool greyOut = s.grey();
    const bool paletteOut = s.palette();
    if (paletteOut) {
        png_colorp entries = nullptr;
        int count = 0;
        png_get_PLTE(png, info, &entries, &count);
        colors.assign(256 * 4, 0);
        for (int i = 0; i < count && i < 256; ++i) {
            colors[i * 4] = entries[i].blue;
            colors[i * 4 + 1] = entries[i].green;
            colors[i * 4 + 2] = entries[i].red;
        }
    }
    const int width = static_cast<int>(s.width);
    const int height = static_cast<int>(s.height);
    if (std::int32_t rc = out.Start(width, height, greyOut || paletteOut ? 8 : 24, colors, greyOut, targetWidth,
                                    targetHeight);
        rc != 0) {
        return rc;
    }
    converted.assign(static_cast<std::size_t>(width) * (greyOut || paletteOut ? 1 : 3), 0);
    if (png_get_interlace_type(png, info) == PNG_INTERLACE_NONE) {
        work.assign(rowBytes, 0);
        for (int y = 0; y < height; ++y) {
            png_read_row(png, work.data(), nullptr);
            ConvertRow(work.data(), channels, greyOut, width, converted.data());
            out.Put(y, converted.data());
        }
    } else {
        // The passes of an interlaced file fill all rows together.
        if (!PictureFitsMemory(static_cast<std::uint64_t>(rowBytes) * s.height)) {
            return ERR_NO_MEMORY;
        }
        work.assign(rowBytes * s.height, 0);
        rowPointers.resize(s.height);
        for (png_uint_32 y = 0; y < s.height; ++y) {
            rowPointers[y] = work.data() + rowBytes * y;
        }
        png_read_image(png, rowPointers.data());
        for (int y = 0; y < height; ++y) {
            ConvertRow(rowPointers[static_cast<std::size_t>(y)], channels, greyOut, width, converted.data());
            out.Put(y, converted.data());
        }
    }
    png_read_end(png, nullptr);
    f = std::move(out.Result());
    return 0;
}

class PngPicture final : public Picture {
public:
    PngPicture(const std::uint8_t* data, std::size_t size, bool grey) : m_data(data), m_size(size), m_grey(grey) {}
    std::int32_t GetPageInfo(int, QvxPageInfo* out) override {
        out->width = info.width;
        out->height = info.height;
        out->bitsPerSample = info.bitsPerSample;
        out->samplesPerPixel = info.samplesPerPixel;
        out->flags = m_grey ? QVX_PAGE_GREY : 0;
        return 0;
    }
    std::int32_t Decode(int, int targetWidth, int targetHeight, Frame& out) override {
        return DecodePng(m_data, m_size, targetWidth, targetHeight, out);
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    bool m_grey;
};

} // namespace

std::int32_t OpenPng(const std::uint8_t* data, std::size_t size, std::unique_ptr<Picture>& out) {
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0) {
        return ERR_NOT_MINE;
    }
    PngReader r(data, size);
    if (!r.Ok()) {
        return ERR_NO_MEMORY;
    }
    png_structp png = r.Png();
    png_infop info = r.Info();
    if (setjmp(png_jmpbuf(png))) {
        return ERR_DAMAGED;
    }
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, nullptr, nullptr, nullptr);
    if (!SizeOk(width, height)) {
        return ERR_TOO_LARGE;
    }
    const bool grey = (colorType & PNG_COLOR_MASK_COLOR) == 0;
    auto picture = std::make_unique<PngPicture>(data, size, grey);
    picture->info.formatId = FORMAT_PNG;
    picture->info.width = static_cast<std::int32_t>(width);
    picture->info.height = static_cast<std::int32_t>(height);
    picture->info.bitsPerSample = bitDepth;
    picture->info.samplesPerPixel = png_get_channels(png, info);
    picture->info.pageCount = 1;
    out = std::move(picture);
    return 0;
}

} // namespace stdmodule
