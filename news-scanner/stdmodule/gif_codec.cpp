// GIF on giflib: every frame is a page, composited on the logical screen with its delay and
// disposal. The screen starts, and is cleared by disposal 2, in the common background colour that
// transparent pixels of every format are put on. Opening reads only the frames' descriptions (the
// compressed data is skipped); a page is decoded when asked for. The first page streams its rows
// into a frame of the size asked for; later pages need the whole screen, which is kept from one
// page to the next so that an animation decoded in order is read once. The first MAX_FRAMES
// frames are offered, and a longer animation says so in its image flags. A frame reaching outside
// the screen is an error; a frame cut short is not offered.

#include "news-scanner/stdmodule/codec.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <gif_lib.h>

namespace stdmodule {
namespace {

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
};

int ReadBytes(GifFileType* gif, GifByteType* out, int count) {
    auto* r = static_cast<Reader*>(gif->UserData);
    const std::size_t n = std::min(static_cast<std::size_t>(count < 0 ? 0 : count), r->size - r->at);
    std::memcpy(out, r->data + r->at, n);
    r->at += n;
    return static_cast<int>(n);
}

struct GifFrame {
    int left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    std::vector<std::uint8_t> colors; // 3 bytes each (red, green, blue); empty: the global table
    int transparent = -1;
    int disposal = 0;
    int delayMs = 0;
};

// One giflib reader over the file's bytes, positioned before a record.
class GifStream {
public:
    GifStream(const std::uint8_t* data, std::size_t size) : m_reader {data, size} {
        int error = 0;
        m_gif = DGifOpen(&m_reader, ReadBytes, &error);
        m_error = error;
    }
    ~GifStream() {
        if (m_gif != nullptr) {
            int error = 0;
            DGifCloseFile(m_gif, &error);
        }
    }
    GifStream(const GifStream&) = delete;
    GifStream& operator=(const GifStream&) = delete;
    GifFileType* Get() const { return m_gif; }
    int OpenError() const { return m_error; }

    // Moves to the next image record, reading the graphics control blocks on the way into
    // `frame`; false at the end of the file or when it is damaged.
    bool NextImage(GifFrame* frame) {
        for (;;) {
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(m_gif, &type) == GIF_ERROR || type == TERMINATE_RECORD_TYPE) {
                return false;
            }
            if (type == IMAGE_DESC_RECORD_TYPE) {
                return DGifGetImageDesc(m_gif) != GIF_ERROR;
            }
            if (type != EXTENSION_RECORD_TYPE) {
                continue;
            }
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(m_gif, &code, &block) == GIF_ERROR) {
                return false;
            }
            if (frame != nullptr && code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
                GraphicsControlBlock gcb;
                if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) {
                    frame->disposal = gcb.DisposalMode;
                    frame->delayMs = gcb.DelayTime * 10;
                    frame->transparent = gcb.TransparentColor;
                }
            }
            while (block != nullptr) {
                if (DGifGetExtensionNext(m_gif, &block) == GIF_ERROR) {
                    return false;
                }
            }
        }
    }

    // Skips the compressed data of the image just described; false when it is cut short.
    bool SkipImageData() {
        int codeSize = 0;
        GifByteType* block = nullptr;
        if (DGifGetCode(m_gif, &codeSize, &block) == GIF_ERROR) {
            return false;
        }
        while (block != nullptr) {
            if (DGifGetCodeNext(m_gif, &block) == GIF_ERROR) {
                return false;
            }
        }
        return true;
    }

private:
    Reader m_reader;
    GifFileType* m_gif = nullptr;
    int m_error = 0;
};

std::vector<std::uint8_t> CopyMap(const ColorMapObject* map) {
    std::vector<std::uint8_t> out;
    if (map == nullptr || map->Colors == nullptr || map->ColorCount <= 0) {
        return out;
    }
    const int count = std::min(map->ColorCount, 256);
    out.resize(static_cast<std::size_t>(count) * 3);
    for (int i = 0; i < count; ++i) {
        out[i * 3] = map->Colors[i].Red;
        out[i * 3 + 1] = map->Colors[i].Green;
        out[i * 3 + 2] = map->Colors[i].Blue;
    }
    return out;
}

// The rows of an image in the order they are stored (interlaced images in four passes).
int StoredRow(int index, int height, bool interlaced) {
    if (!interlaced) {
        return index;
    }
    static constexpr int start[4] = {0, 4, 2, 1};
    static constexpr int step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        const int rows = start[pass] < height ? (height - start[pass] + step[pass] - 1) / step[pass] : 0;
        if (index < rows) {
            return start[pass] + index * step[pass];
        }
        index -= rows;
    }
    return height - 1;
}

class GifPicture final : public Picture {
public:
    GifPicture(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    std::int32_t Load();

    std::int32_t GetPageInfo(int page, QvxPageInfo* out) override {
        out->width = m_width;
        out->height = m_height;
        out->bitsPerSample = 8;
        out->samplesPerPixel = 1;
        out->delayMs = m_frames[static_cast<std::size_t>(page)].delayMs;
        return 0;
    }

    std::int32_t Decode(int page, int targetWidth, int targetHeight, Frame& out) override;

private:
    // Draws one screen row of a frame's index row (transparent pixels left as they are).
    void DrawRow(const GifFrame& f, const std::uint8_t* indices, std::uint8_t* screenRow) const;
    std::int32_t DecodeFirstPage(int targetWidth, int targetHeight, Frame& out);
    std::int32_t ComposeUpTo(int page);

    const std::uint8_t* m_data;
    std::size_t m_size;
    int m_width = 0, m_height = 0;
    std::vector<std::uint8_t> m_globalColors;
    std::vector<GifFrame> m_frames;

    // The screen as the last composed page shows it, and the reader behind that page.
    std::unique_ptr<GifStream> m_stream;
    std::vector<std::uint8_t> m_screen; // blue, green, red rows of m_width × 3 bytes
    std::vector<std::uint8_t> m_saved;  // the screen before a frame with disposal 3
    int m_composed = -1;                // the page m_screen shows
};

std::int32_t GifPicture::Load() {
    GifStream stream(m_data, m_size);
    GifFileType* gif = stream.Get();
    if (gif == nullptr) {
        return stream.OpenError() == D_GIF_ERR_NOT_ENOUGH_MEM ? ERR_NO_MEMORY : ERR_DAMAGED;
    }
    m_width = gif->SWidth;
    m_height = gif->SHeight;
    if (!SizeOk(m_width, m_height)) {
        return m_width <= 0 || m_height <= 0 ? ERR_DAMAGED : ERR_TOO_LARGE;
    }
    m_globalColors = CopyMap(gif->SColorMap);
    bool more = false;
    for (;;) {
        GifFrame frame;
        if (!stream.NextImage(&frame)) {
            break; // the end, or a cut file: the frames read so far stand
        }
        if (static_cast<int>(m_frames.size()) >= MAX_FRAMES) {
            more = true;
            break;
        }
        const GifImageDesc& desc = gif->Image;
        frame.left = desc.Left;
        frame.top = desc.Top;
        frame.width = desc.Width;
        frame.height = desc.Height;
        frame.interlaced = desc.Interlace;
        if (frame.width <= 0 || frame.height <= 0 || frame.left < 0 || frame.top < 0 ||
            frame.left + frame.width > m_width || frame.top + frame.height > m_height) {
            return ERR_DAMAGED; // a frame outside the screen
        }
        frame.colors = CopyMap(desc.ColorMap);
        if (frame.colors.empty() && m_globalColors.empty()) {
            return ERR_DAMAGED;
        }
        if (!stream.SkipImageData()) {
            break; // a frame cut short is not offered
        }
        m_frames.push_back(std::move(frame));
    }
    if (m_frames.empty()) {
        return ERR_DAMAGED;
    }
    info.formatId = FORMAT_GIF;
    info.width = m_width;
    info.height = m_height;
    info.bitsPerSample = 8;
    info.samplesPerPixel = 1;
    info.pageCount = static_cast<std::int32_t>(m_frames.size());
    info.flags = (m_frames.size() > 1 ? std::uint32_t {QVX_IMAGE_ANIMATED} : 0u) |
                 (more ? std::uint32_t {QVX_IMAGE_MORE_PAGES} : 0u);
    return 0;
}

void GifPicture::DrawRow(const GifFrame& f, const std::uint8_t* indices, std::uint8_t* screenRow) const {
    const std::vector<std::uint8_t>& colors = f.colors.empty() ? m_globalColors : f.colors;
    const std::size_t count = colors.size() / 3;
    std::uint8_t* row = screenRow + 3 * f.left;
    for (int x = 0; x < f.width; ++x) {
        const int index = indices[x];
        if (index == f.transparent) {
            continue;
        }
        std::uint8_t* px = row + 3 * x;
        if (static_cast<std::size_t>(index) < count) {
            px[0] = colors[index * 3 + 2];
            px[1] = colors[index * 3 + 1];
            px[2] = colors[index * 3];
        } else {
            px[0] = px[1] = px[2] = 0;
        }
    }
}

std::int32_t GifPicture::Decode(int page, int targetWidth, int targetHeight, Frame& out) {
    if (page == 0) {
        return DecodeFirstPage(targetWidth, targetHeight, out);
    }
    if (std::int32_t rc = ComposeUpTo(page); rc != 0) {
        return rc;
    }
    FrameBuilder builder;
    if (std::int32_t rc = builder.Start(m_width, m_height, 24, {}, false, targetWidth, targetHeight); rc != 0) {
        return rc;
    }
    const std::size_t stride = static_cast<std::size_t>(m_width) * 3;
    for (int y = 0; y < m_height; ++y) {
        builder.Put(y, m_screen.data() + stride * static_cast<std::size_t>(y));
    }
    out = std::move(builder.Result());
    return 0;
}

// The first frame on the empty screen, row by row. An interlaced frame is read whole first (one
// byte a pixel of the frame).
std::int32_t GifPicture::DecodeFirstPage(int targetWidth, int targetHeight, Frame& out) {
    const GifFrame& f = m_frames[0];
    GifStream stream(m_data, m_size);
    if (stream.Get() == nullptr || !stream.NextImage(nullptr)) {
        return ERR_DAMAGED;
    }
    FrameBuilder builder;
    if (std::int32_t rc = builder.Start(m_width, m_height, 24, {}, false, targetWidth, targetHeight); rc != 0) {
        return rc;
    }
    std::vector<std::uint8_t> indices;
    const std::size_t frameBytes = static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height);
    if (f.interlaced) {
        if (!PictureFitsMemory(frameBytes)) {
            return ERR_NO_MEMORY;
        }
        indices.resize(frameBytes);
        for (int i = 0; i < f.height; ++i) {
            const int y = StoredRow(i, f.height, true);
            if (DGifGetLine(stream.Get(), indices.data() + static_cast<std::size_t>(y) * f.width, f.width) == GIF_ERROR) {
                return ERR_DAMAGED;
            }
        }
    } else {
        indices.resize(static_cast<std::size_t>(f.width));
    }
    std::vector<std::uint8_t> row(static_cast<std::size_t>(m_width) * 3);
    for (int y = 0; y < m_height; ++y) {
        std::fill(row.begin(), row.end(), TRANSPARENT_BACKGROUND);
        if (y >= f.top && y < f.top + f.height) {
            const std::uint8_t* line = nullptr;
            if (f.interlaced) {
                line = indices.data() + static_cast<std::size_t>(y - f.top) * f.width;
            } else {
                if (DGifGetLine(stream.Get(), indices.data(), f.width) == GIF_ERROR) {
                    return ERR_DAMAGED;
                }
                line = indices.data();
            }
            DrawRow(f, line, row.data());
        }
        builder.Put(y, row.data());
    }
    out = std::move(builder.Result());
    return 0;
}

// Brings the kept screen to the given page, going on from the page it shows when that is earlier,
// else starting again from the first frame.
std::int32_t GifPicture::ComposeUpTo(int page) {
    const std::size_t stride = static_cast<std::size_t>(m_width) * 3;
    const std::size_t screenBytes = stride * static_cast<std::size_t>(m_height);
    if (m_stream == nullptr || m_composed >= page) {
        if (!PictureFitsMemory(screenBytes * 2)) {
            return ERR_NO_MEMORY;
        }
        m_stream = std::make_unique<GifStream>(m_data, m_size);
        if (m_stream->Get() == nullptr) {
            m_stream.reset();
            return ERR_DAMAGED;
        }
        m_screen.assign(screenBytes, TRANSPARENT_BACKGROUND);
        m_saved.clear();
        m_composed = -1;
    }
    std::vector<std::uint8_t> line;
    while (m_composed < page) {
        const int next = m_composed + 1;
        if (m_composed >= 0) { // what the page shown asks to leave behind it
            const GifFrame& shown = m_frames[static_cast<std::size_t>(m_composed)];
            if (shown.disposal == 2) {
                for (int y = shown.top; y < shown.top + shown.height; ++y) {
                    std::memset(m_screen.data() + stride * static_cast<std::size_t>(y) + 3 * shown.left,
                                TRANSPARENT_BACKGROUND, static_cast<std::size_t>(shown.width) * 3);
                }
            } else if (shown.disposal == 3 && !m_saved.empty()) {
                m_screen.swap(m_saved);
            }
        }
        const GifFrame& f = m_frames[static_cast<std::size_t>(next)];
        if (f.disposal == 3) {
            m_saved = m_screen;
        }
        if (!m_stream->NextImage(nullptr)) {
            m_stream.reset();
            return ERR_DAMAGED;
        }
        line.resize(static_cast<std::size_t>(f.width));
        for (int i = 0; i < f.height; ++i) {
            if (DGifGetLine(m_stream->Get(), line.data(), f.width) == GIF_ERROR) {
                m_stream.reset();
                return ERR_DAMAGED;
            }
            const int y = f.top + StoredRow(i, f.height, f.interlaced);
            DrawRow(f, line.data(), m_screen.data() + stride * static_cast<std::size_t>(y));
        }
        m_composed = next;
    }
    return 0;
}

} // namespace

std::int32_t OpenGif(const std::uint8_t* data, std::size_t size, std::unique_ptr<Picture>& out) {
    if (size < 6 || std::memcmp(data, "GIF8", 4) != 0) {
        return ERR_NOT_MINE;
    }
    auto picture = std::make_unique<GifPicture>(data, size);
    if (std::int32_t rc = picture->Load(); rc != 0) {
        return rc;
    }
    out = std::move(picture);
    return 0;
}

} // namespace stdmodule
