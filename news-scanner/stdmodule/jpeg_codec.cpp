// JPEG on libjpeg-turbo: the DCT scale M/8 nearest above the wanted size, colour rows straight in
// blue-green-red order, grey as 8 bits, CMYK turned into colour by hand, rows top-down one at a
// time for stepwise decoding. Library errors come back through setjmp; progressive files are cut
// off after MAX_JPEG_SCANS scans; data that ends early is damage. Variants libjpeg-turbo does not
// decode (12-bit samples, lossless) are refused as unsupported.

#include "news-scanner/stdmodule/codec.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

namespace stdmodule {
namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    bool cut; // the data ended, or a segment's data ran into a marker, before the picture did
    bool noMemory;
    bool unsupported;
};

void OnError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    const int code = cinfo->err->msg_code;
    err->noMemory = code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE;
    // Sample precisions other than 8 bits, lossless and hierarchical files.
    err->unsupported = code == JERR_BAD_PRECISION || code == JERR_SOF_UNSUPPORTED || code == JERR_NOT_COMPILED;
    std::longjmp(err->jump, 1);
}

// Warnings stay quiet, but data that ends early is damage, not a picture (libjpeg would fill the
// rest with grey): the end of the file, or a marker reached inside a segment's data before the
// last row of blocks (encoders that pad the last row badly are forgiven).
void OnMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) {
        return;
    }
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (cinfo->err->msg_code == JWRN_JPEG_EOF) {
        err->cut = true;
    } else if (cinfo->err->msg_code == JWRN_HIT_MARKER && cinfo->is_decompressor) {
        const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
        err->cut = err->cut || d->input_iMCU_row + 1 < d->total_iMCU_rows;
    }
}

// Called between rows of blocks: a damaged file stops at once instead of being decoded to its
// end (a progressive file reads all its scans before the first row comes out).
void OnProgress(j_common_ptr cinfo) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (d->input_scan_number > MAX_JPEG_SCANS || err->cut) {
        err->noMemory = false;
        err->unsupported = false;
        std::longjmp(err->jump, 1);
    }
}

// One libjpeg decompressor over the file's bytes.
class Decompressor {
public:
    Decompressor() {
        std::memset(&m_info, 0, sizeof m_info);
        m_info.err = jpeg_std_error(&m_error.base);
        m_error.base.error_exit = OnError;
        m_error.base.emit_message = OnMessage;
        m_progress.progress_monitor = OnProgress;
    }
    ~Decompressor() {
        if (m_created) {
            jpeg_destroy_decompress(&m_info);
        }
    }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    // setjmp must be called in the frame that calls libjpeg, so callers write
    // `if (setjmp(d.Jump())) return d.Failed();` before each group of calls.
    std::jmp_buf& Jump() { return m_error.jump; }
    std::int32_t Failed() const {
        return m_error.noMemory ? ERR_NO_MEMORY : m_error.unsupported ? ERR_UNSUPPORTED : ERR_DAMAGED;
    }
    bool Cut() const { return m_error.cut; }

    void Create(const std::uint8_t* data, std::size_t size) {
        jpeg_create_decompress(&m_info);
        m_created = true;
        // Whole-picture buffers (a progressive file's coefficients) only as far as memory allows.
        m_info.mem->max_memory_to_use =
            static_cast<long>(std::min<std::uint64_t>(pixhaul::PictureMemoryRoom(pixhaul::AvailableMemory()), LONG_MAX));
        m_info.progress = &m_progress;
        jpeg_mem_src(&m_info, data, static_cast<unsigned long>(size));
        jpeg_read_header(&m_info, TRUE);
    }
    jpeg_decompress_struct& Info() { return m_info; }

private:
    jpeg_decompress_struct m_info;
    ErrorManager m_error {};
    jpeg_progress_mgr m_progress {};
    bool m_created = false;
};

// The smallest scale M/8 whose output still covers the target (0 = native size).
int ChooseScale(int width, int height, int targetWidth, int targetHeight) {
    if (targetWidth <= 0 && targetHeight <= 0) {
        return 8;
    }
    for (int m = 1; m < 8; ++m) {
        const std::int64_t w = (static_cast<std::int64_t>(width) * m + 7) / 8;
        const std::int64_t h = (static_cast<std::int64_t>(height) * m + 7) / 8;
        if ((targetWidth <= 0 || w >= targetWidth) && (targetHeight <= 0 || h >= targetHeight)) {
            return m;
        }
    }
    return 8;
}

// Adobe CMYK (stored inverted) to blue, green, red.
void CmykToBgr(const std::uint8_t* cmyk, std::uint8_t* bgr, int width) {
    for (int x = 0; x < width; ++x) {
        const int c = cmyk[4 * x], m = cmyk[4 * x + 1], y = cmyk[4 * x + 2], k = cmyk[4 * x + 3];
        bgr[3 * x] = static_cast<std::uint8_t>(y * k / 255);
        bgr[3 * x + 1] = static_cast<std::uint8_t>(m * k / 255);
        bgr[3 * x + 2] = static_cast<std::uint8_t>(c * k / 255);
    }
}

class JpegRows final : public RowStream {
public:
    JpegRows(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    std::int32_t Start(int targetWidth, int targetHeight, Frame& shape) {
        if (setjmp(m_d.Jump())) {
            return m_d.Failed();
        }
        m_d.Create(m_data, m_size);
        jpeg_decompress_struct& info = m_d.Info();
        info.scale_num = static_cast<unsigned>(ChooseScale(static_cast<int>(info.image_width),
                                                           static_cast<int>(info.image_height), targetWidth, targetHeight));
        info.scale_denom = 8;
        m_cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
        const bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
        info.out_color_space = grey ? JCS_GRAYSCALE : (m_cmyk ? JCS_CMYK : JCS_EXT_BGR);
        jpeg_calc_output_dimensions(&info);
        if (!SizeOk(info.output_width, info.output_height)) {
            return ERR_TOO_LARGE;
        }
        jpeg_start_decompress(&info);
        if (m_d.Cut()) {
            return ERR_DAMAGED;
        }
        shape.width = static_cast<int>(info.output_width);
        shape.height = static_cast<int>(info.output_height);
        shape.bitCount = grey ? 8 : 24;
        shape.stride = (static_cast<std::size_t>(shape.width) * static_cast<std::size_t>(shape.bitCount) + 31) / 32 * 4;
        if (grey) {
            shape.SetGreyRamp();
        }
        m_raw.assign(static_cast<std::size_t>(info.output_width) * static_cast<std::size_t>(info.output_components), 0);
        m_row.assign(shape.stride, 0);
        return 0;
    }

    std::int32_t NextRow(const std::uint8_t** row) override {
        if (setjmp(m_d.Jump())) {
            return m_d.Failed();
        }
        jpeg_decompress_struct& info = m_d.Info();
        if (info.output_scanline >= info.output_height) {
            return ERR_DAMAGED;
        }
        JSAMPROW target = m_raw.data();
        jpeg_read_scanlines(&info, &target, 1);
        if (m_d.Cut()) {
            return ERR_DAMAGED;
        }
        if (m_cmyk) {
            CmykToBgr(m_raw.data(), m_row.data(), static_cast<int>(info.output_width));
        } else {
            std::memcpy(m_row.data(), m_raw.data(), m_raw.size());
        }
        *row = m_row.data();
        return 0;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    Decompressor m_d;
    bool m_cmyk = false;
    std::vector<std::uint8_t> m_raw;
    std::vector<std::uint8_t> m_row;
};

class JpegPicture final : public Picture {
public:
    JpegPicture(const std::uint8_t* data, std::size_t size, bool grey) : m_data(data), m_size(size), m_grey(grey) {}

    std::int32_t GetPageInfo(int, QvxPageInfo* out) override {
        out->width = info.width;
        out->height = info.height;
        out->bitsPerSample = 8;
        out->samplesPerPixel = info.samplesPerPixel;
        out->flags = m_grey ? QVX_PAGE_GREY : 0;
        return 0;
    }

    std::int32_t Decode(int, int targetWidth, int targetHeight, Frame& out) override {
        JpegRows rows(m_data, m_size);
        Frame shape;
        if (std::int32_t rc = rows.Start(targetWidth, targetHeight, shape); rc != 0) {
            return rc;
        }
        if (!out.Allocate(shape.width, shape.height, shape.bitCount)) {
            return ERR_NO_MEMORY;
        }
        out.colors = shape.colors;
        out.grey = shape.grey;
        for (int y = 0; y < out.height; ++y) {
            const std::uint8_t* row = nullptr;
            if (std::int32_t rc = rows.NextRow(&row); rc != 0) {
                return rc;
            }
            std::memcpy(out.Row(y), row, out.stride);
        }
        return 0;
    }

    std::int32_t StartRows(int, int targetWidth, int targetHeight, Frame& shape,
                           std::unique_ptr<RowStream>& stream) override {
        auto rows = std::make_unique<JpegRows>(m_data, m_size);
        if (std::int32_t rc = rows->Start(targetWidth, targetHeight, shape); rc != 0) {
            return rc;
        }
        stream = std::move(rows);
        return 0;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    bool m_grey;
};

} // namespace

std::int32_t OpenJpeg(const std::uint8_t* data, std::size_t size, std::unique_ptr<Picture>& out) {
    if (size < 3 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF) {
        return ERR_NOT_MINE;
    }
    Decompressor d;
    if (setjmp(d.Jump())) {
        return d.Failed();
    }
    d.Create(data, size);
    jpeg_decompress_struct& info = d.Info();
    if (!SizeOk(info.image_width, info.image_height)) {
        return ERR_TOO_LARGE;
    }
    const bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
    auto picture = std::make_unique<JpegPicture>(data, size, grey);
    picture->info.formatId = FORMAT_JPEG;
    picture->info.width = static_cast<std::int32_t>(info.image_width);
    picture->info.height = static_cast<std::int32_t>(info.image_height);
    picture->info.bitsPerSample = 8;
    picture->info.samplesPerPixel = grey ? 1 : 3;
    picture->info.pageCount = 1;
    out = std::move(picture);
    return 0;
}

} // namespace stdmodule
