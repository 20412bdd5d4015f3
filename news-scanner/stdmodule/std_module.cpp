// IDE_OrvikStd.qvx: the standard decoder module (JPEG, PNG, GIF, BMP) and the bitmap encoder.

#include "news-scanner/stdmodule/codec.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace stdmodule {

// The sides are bounded before they are multiplied: && stops at the first false test, so the
// product is only formed from two positive factors no larger than MAX_SIDE.
bool SizeOk(std::int64_t width, std::int64_t height) {
    return width > 0 && height > 0 && width <= MAX_SIDE && height <= MAX_SIDE && width * height <= MAX_PIXELS;
}

// Entry i holds the value i in its first three bytes and zero in the fourth, so entry 200 fills
// bytes 800 to 802 with 200 and byte 803 with 0. An earlier palette is overwritten.
void Frame::SetGreyRamp() {
    grey = true;
    colors.resize(256 * 4);
    for (int i = 0; i < 256; ++i) {
        colors[i * 4] = colors[i * 4 + 1] = colors[i * 4 + 2] = static_cast<std::uint8_t>(i);
        colors[i * 4 + 3] = 0;
    }
}

namespace {

// Hands out the rows of a fully decoded frame.
class FrameRows final : public RowStream {
public:
    explicit FrameRows(Frame frame) : m_frame(std::move(frame)) {}
    // Rows come out once each, from 0 to height - 1. A call past the last row returns ERR_DAMAGED
    // and leaves *row as it was. The row belongs to the frame held here, so it must not be used
    // after the stream is gone.
    std::int32_t NextRow(const std::uint8_t** row) override {
        if (m_next >= m_frame.height) {
            return ERR_DAMAGED;
        }
        *row = m_frame.Row(m_next++);
        return 0;
    }

private:
    Frame m_frame;
    int m_next = 0;
};

} // namespace

// The whole page is decoded before the first row is handed out, so decoding errors show up here
// and not in NextRow. On failure neither shape nor stream is touched.
std::int32_t Picture::StartRows(int page, int targetWidth, int targetHeight, Frame& shape,
                                std::unique_ptr<RowStream>& stream) {
    Frame frame;
    if (std::int32_t rc = Decode(page, targetWidth, targetHeight, frame); rc != 0) {
        return rc;
    }
    // The shape gets the geometry and palette but no pixels. These copies have to come before the
    // move below, which hands the frame's contents to the stream.
    shape.width = frame.width;
    shape.height = frame.height;
    shape.bitCount = frame.bitCount;
    shape.grey = frame.grey;
    shape.colors = frame.colors;
    shape.stride = frame.stride;
    stream = std::make_unique<FrameRows>(std::move(frame));
    return 0;
}

} // namespace stdmodule

using namespace stdmodule;

namespace {

// The object behind the host's void* image handle: IDP_OpenImage creates it and IDP_CloseImage
// deletes it together with its picture.
struct Image {
    std::unique_ptr<Picture> picture;
};

// What one stepwise decode keeps between calls. IDP_PageDecodeStart stores it in the layout's
// moduleState, each step advances it, and IDP_PageDecodeStop deletes it.
struct StepState {
    Frame shape;
    std::unique_ptr<RowStream> stream;
    int nextRow = 0;
    int page = 0;
    int pageCount = 1;
};

struct Format {
    Opener open;
    QvxPlugInFormat record;
};

// The record starts zeroed, so copying one byte less than the description's size keeps it
// terminated. The short name may fill its whole field and then has no terminator. The extensions
// pointer is kept, not copied, so it must outlive the record. The literals passed below end in an
// explicit \0 besides their own, which closes each list with an empty string.
QvxPlugInFormat MakeFormat(std::uint32_t id, const char* description, const char* shortName, const char* extensions,
                           std::uint32_t color) {
    QvxPlugInFormat f {};
    f.formatId = id;
    std::strncpy(f.description, description, sizeof f.description - 1);
    std::strncpy(f.shortName, shortName, sizeof f.shortName);
    f.extensions = extensions;
    f.color = color;
    return f;
}

QvxPlugInFormat g_formats[] = {
    MakeFormat(FORMAT_JPEG, "JPEG pictures", "JPEG", "jpg\0jpeg\0jpe\0jfif\0", 0x0000A000u),
    MakeFormat(FORMAT_PNG, "Portable Network Graphics", "PNG", "png\0", 0x00A00000u),
    MakeFormat(FORMAT_GIF, "GIF pictures and animations", "GIF", "gif\0", 0x000000A0u),
    MakeFormat(FORMAT_BMP, "Windows bitmaps", "BMP", "bmp\0dib\0", 0x00A0A000u),
};
// IDP_OpenImage tries these in this order, and the first opener that does not answer ERR_NOT_MINE
// settles the result.
constexpr Opener g_openers[] = {OpenJpeg, OpenPng, OpenGif, OpenBmp};

struct ErrorText {
    std::int32_t code;
    const char* text;
};
// IDP_GetError searches this table for both the decoder and the encoder; a code without a row here
// makes it return -1.
constexpr ErrorText g_errors[] = {
    {ERR_NOT_MINE, "The file is not a picture this module reads."},
    {ERR_DAMAGED, "The picture is damaged or cut short."},
    {ERR_TOO_LARGE, "The picture is too large."},
    {ERR_NO_MEMORY, "Not enough memory to decode the picture."},
    {ERR_UNSUPPORTED, "This variant of the format is not supported."},
    {ERR_WRITE, "The picture file could not be written."},
    {ERR_CANCELLED, "Cancelled."},
};

// A bottom-up packed DIB of a frame in a malloc block.
std::int32_t PackFrame(const Frame& frame, QvxPageDecodeResult* result) {
    // Only depths up to 8 bits carry a palette, at 4 bytes an entry. With 256 colours the pixels
    // start at 40 + 1024 = 1064, in a 24-bit frame at 40. The loop below writes height * stride
    // bytes there, so Bytes() must cover at least that.
    const std::size_t colors = frame.bitCount <= 8 ? frame.colors.size() / 4 : 0;
    const std::size_t size = 40 + colors * 4 + frame.Bytes();
    auto* block = static_cast<std::uint8_t*>(std::malloc(size));
    if (block == nullptr) {
        return ERR_NO_MEMORY;
    }
    // Header fields not written below stay zero, among them the compression field at offset 16,
    // where zero means uncompressed.
    std::memset(block, 0, 40);
    // A positive height marks the DIB as bottom-up, which has to agree with the row order of the
    // copy loop below.
    const std::int32_t fields[3] = {40, frame.width, frame.height};
    std::memcpy(block, fields, sizeof fields);
    const std::uint16_t planesBits[2] = {1, static_cast<std::uint16_t>(frame.bitCount)};
    std::memcpy(block + 12, planesBits, sizeof planesBits);
    const std::uint32_t imageSize = static_cast<std::uint32_t>(frame.Bytes());
    std::memcpy(block + 20, &imageSize, 4);
    const std::int32_t ppm[2] = {2835, 2835};
    std::memcpy(block + 24, ppm, sizeof ppm);
    const std::uint32_t used[2] = {static_cast<std::uint32_t>(colors), static_cast<std::uint32_t>(colors)};
    std::memcpy(block + 32, used, sizeof used);
    if (colors != 0) {
        std::memcpy(block + 40, frame.colors.data(), colors * 4);
    }
    std::uint8_t* out = block + 40 + colors * 4;
    // The last row goes first: three rows are written as 2, 1, 0. The stride is taken over
    // unchanged, so the frame's rows must already be padded to the multiple of four bytes a DIB
    // expects.
    for (int y = frame.height - 1; y >= 0; --y, out += frame.stride) {
        std::memcpy(out, frame.Row(y), frame.stride);
    }
    // The block passes to the caller with the result and is not freed here. Since it came from
    // malloc, it has to be released with free.
    result->dib = block;
    result->dibSize = size;
    return 0;
}

} // namespace

extern "C" {

QVX_EXPORT int32_t IDP_Init(const QvxHostBlock*) { return 0; }

QVX_EXPORT int32_t IDP_GetPlugInInfo(const void** info) {
    // Built on the first call and kept for the life of the module, so the host gets the same
    // address each time and must not free it.
    static QvxPlugInInfo record = [] {
        QvxPlugInInfo r {};
        std::strncpy(r.name, "Orvik standard pictures", sizeof r.name - 1);
        r.recordCount = sizeof g_formats / sizeof g_formats[0];
        r.records = g_formats;
        return r;
    }();
    *info = &record;
    return 0;
}

QVX_EXPORT int32_t IDP_GetError(int32_t code, char* text, int32_t size) {
    if (text == nullptr || size < 1) {
        return -1;
    }
    for (const ErrorText& e : g_errors) {
        if (e.code == code) {
            // Long texts are cut to size - 1 characters and the next line ends them, so a size of
            // 1 gives an empty string. strncpy also fills the rest with zeros, so the buffer
            // really has to hold size bytes.
            std::strncpy(text, e.text, static_cast<std::size_t>(size) - 1);
            text[size - 1] = 0;
            return 0;
        }
    }
    return -1;
}

// ERR_NOT_MINE passes the data on to the next opener. Another error ends the search, because that
// opener has recognised the format and its reason tells more than a general refusal.
QVX_EXPORT int32_t IDP_OpenImage(const QvxImageOpenRequest* request, void** image) {
    if (request == nullptr || image == nullptr || request->data == nullptr || request->size == 0) {
        return ERR_NOT_MINE;
    }
    for (Opener open : g_openers) {
        std::unique_ptr<Picture> picture;
        // Set beforehand so that a bad_alloc thrown by the opener leaves this code in place. The
        // empty handler then falls through to the error return below.
        std::int32_t rc = ERR_NO_MEMORY;
        try {
            rc = open(request->data, request->size, picture);
        } catch (const std::bad_alloc&) {
        }
        if (rc == ERR_NOT_MINE) {
            continue;
        }
        if (rc != 0) {
            return rc;
        }
        *image = new (std::nothrow) Image {std::move(picture)};
        return *image ? 0 : ERR_NO_MEMORY;
    }
    return ERR_NOT_MINE;
}

QVX_EXPORT int32_t IDP_CloseImage(void* image) {
    // Deleting a null handle does nothing, so closing an image that never opened is harmless.
    delete static_cast<Image*>(image);
    return 0;
}

QVX_EXPORT int32_t IDP_GetImageInfo(void* image, QvxImageInfo* info) {
    if (image == nullptr || info == nullptr) {
        return -2;
    }
    *info = static_cast<Image*>(image)->picture->info;
    return 0;
}

QVX_EXPORT int32_t IDP_GetPageInfo(void* image, int32_t page, QvxPageInfo* info) {
    if (image == nullptr || info == nullptr) {
        return -2;
    }
    Picture& picture = *static_cast<Image*>(image)->picture;
    // Pages count from zero: a picture with 3 pages accepts 0 to 2. The decode calls make the same
    // test before they reach the picture.
    if (page < 0 || page >= picture.info.pageCount) {
        return ERR_NO_PAGE;
    }
    return picture.GetPageInfo(page, info);
}

QVX_EXPORT int32_t IDP_PageDecode(void* image, const QvxPageDecodeParams* params, QvxPageDecodeResult* result) {
    if (image == nullptr || params == nullptr || result == nullptr) {
        return -2;
    }
    Picture& picture = *static_cast<Image*>(image)->picture;
    if (params->pageIndex < 0 || params->pageIndex >= picture.info.pageCount) {
        return ERR_NO_PAGE;
    }
    // The try block covers the frame's own allocations, while PackFrame reports a failed malloc
    // through its return code. Both reach the host as ERR_NO_MEMORY.
    try {
        Frame frame;
        if (std::int32_t rc = picture.Decode(params->pageIndex, params->width, params->height, frame); rc != 0) {
            return rc;
        }
        return PackFrame(frame, result);
    } catch (const std::bad_alloc&) {
        return ERR_NO_MEMORY;
    }
}

// Begins a stepwise decode: the host then calls IDP_PageDecodeStep once per row and
// IDP_PageDecodeStop at the end. Rows arrive top-down here, unlike the bottom-up block of
// IDP_PageDecode.
QVX_EXPORT int32_t IDP_PageDecodeStart(void* image, const QvxPageDecodeParams* params, QvxPageDecodeLayout* layout) {
    if (image == nullptr || params == nullptr || layout == nullptr) {
        return -2;
    }
    Picture& picture = *static_cast<Image*>(image)->picture;
    if (params->pageIndex < 0 || params->pageIndex >= picture.info.pageCount) {
        return ERR_NO_PAGE;
    }
    try {
        // The unique_ptr frees the state on an error return or exception; moduleState is set only
        // on success.
        auto state = std::make_unique<StepState>();
        std::int32_t rc = picture.StartRows(params->pageIndex, params->width, params->height, state->shape, state->stream);
        if (rc != 0) {
            return rc;
        }
        state->page = params->pageIndex;
        state->pageCount = picture.info.pageCount > 0 ? picture.info.pageCount : 1;
        layout->bandOrder = QVX_BANDS_TOP_DOWN;
        layout->width = state->shape.width;
        layout->height = state->shape.height;
        layout->bitsPerPixel = state->shape.bitCount;
        const std::size_t colors = state->shape.bitCount <= 8 ? state->shape.colors.size() / 4 : 0;
        layout->colorCount = static_cast<std::int32_t>(colors);
        // The layout's table must have room for every entry, which is 1024 bytes for a 256-colour
        // palette.
        std::memcpy(layout->colorTable, state->shape.colors.data(), colors * 4);
        // Ownership moves to the layout as the last step, once nothing more can fail. From here
        // only IDP_PageDecodeStop frees the state.
        layout->moduleState = state.release();
        return 0;
    } catch (const std::bad_alloc&) {
        return ERR_NO_MEMORY;
    }
}

// Delivers one row per call as a band one row high. A call after the last row returns ERR_DAMAGED.
// Errors free nothing, so the host still has to call IDP_PageDecodeStop.
QVX_EXPORT int32_t IDP_PageDecodeStep(QvxPageDecodeLayout* layout, QvxPageDecodeBand* band) {
    if (layout == nullptr || band == nullptr || layout->moduleState == nullptr) {
        return -2;
    }
    auto& state = *static_cast<StepState*>(layout->moduleState);
    const int height = state.shape.height;
    if (state.nextRow >= height) {
        return ERR_DAMAGED;
    }
    const std::uint8_t* row = nullptr;
    if (std::int32_t rc = state.stream->NextRow(&row); rc != 0) {
        return rc;
    }
    // The row counts only after the stream has delivered it, so a failed step leaves the position
    // unchanged.
    const int y = state.nextRow++;
    band->left = 0;
    band->top = y;
    band->right = state.shape.width;
    band->bottom = y + 1;
    // The band borrows the stream's row without copying it, so the pixels must be used before
    // IDP_PageDecodeStop deletes the stream.
    band->pixels = row;
    band->rowsDone = y + 1;
    band->rowsAll = height;
    // Progress counts 1000 units per page, with earlier pages taken as done. Row 49 of 200 on page
    // 1 gives 50 * 1000 / 200 + 1000 = 1250, out of 2000 for two pages. The 64-bit product keeps
    // tall pictures from overflowing.
    band->workDone = static_cast<std::int32_t>(static_cast<std::int64_t>(y + 1) * 1000 / height + state.page * 1000);
    band->workAll = state.pageCount * 1000;
    return 0;
}

QVX_EXPORT int32_t IDP_PageDecodeStop(QvxPageDecodeLayout* layout) {
    if (layout != nullptr) {
        delete static_cast<StepState*>(layout->moduleState);
        // Clearing the pointer makes a second stop harmless and lets a late step return -2 rather
        // than use freed state.
        layout->moduleState = nullptr;
    }
    return 0;
}

QVX_EXPORT int32_t IEP_Init(const QvxHostBlock*) { return 0; }

QVX_EXPORT int32_t IEP_GetPlugInInfo(const void** info) {
    static QvxEncoderFormat format = [] {
        QvxEncoderFormat f {};
        f.formatId = FORMAT_BMP;
        std::strncpy(f.description, "Windows bitmaps", sizeof f.description - 1);
        std::strncpy(f.shortName, "BMP", sizeof f.shortName);
        std::strncpy(f.defaultExtension, "bmp", sizeof f.defaultExtension - 1);
        return f;
    }();
    // The record points at the static format above, so both stay valid for the life of the module.
    static QvxPlugInInfo record = [] {
        QvxPlugInInfo r {};
        std::strncpy(r.name, "Orvik standard bitmaps", sizeof r.name - 1);
        r.recordCount = 1;
        r.records = &format;
        return r;
    }();
    *info = &record;
    return 0;
}

QVX_EXPORT int32_t IEP_GetError(int32_t code, char* text, int32_t size) { return IDP_GetError(code, text, size); }

// Palette pictures of 1, 4 and 8 bits and 24-bit pictures.
QVX_EXPORT int32_t IEP_GetValidPixelFormats(uint32_t formatId, const void*, int32_t* count, uint32_t* formats) {
    static constexpr std::uint32_t accepted[] = {129, 132, 136, 40};
    constexpr int n = sizeof accepted / sizeof accepted[0];
    // On entry *count is the room in formats, on success the number written. With room for fewer
    // than four, nothing is written.
    if (formatId != FORMAT_BMP || count == nullptr || formats == nullptr || *count < n) {
        return -1;
    }
    std::memcpy(formats, accepted, sizeof accepted);
    *count = n;
    return 0;
}

// The settings block and the page list are ignored: one call writes one picture, and the result of
// WriteBmp goes back unchanged.
QVX_EXPORT int32_t IEP_ImageEncode(const QvxImageEncodeTarget* target, const void*, const QvxImageEncodePages*,
                                   const QvxImageEncodePicture* picture, const QvxImageEncodeProgress* progress) {
    if (target == nullptr || picture == nullptr || target->formatId != FORMAT_BMP || target->fileName == nullptr) {
        return -2;
    }
    return WriteBmp(target->fileName, picture->header, picture->pixels, progress);
}

} // extern "C"
