// GIF on giflib: every frame is a page, composited on the logical screen with its delay and
// disposal; the page after the last one is refused. Frames reaching outside the screen, and sizes
// past the limits, are errors; memory for the frames is bounded by MAX_PIXELS in all.

#include "news-scanner/stdmodule/codec.h"

#include <algorithm>
#include <cstring>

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
    std::vector<std::uint8_t> colors; // 3 bytes each (red, green, blue)
    std::vector<std::uint8_t> indices;
    int transparent = -1;
    int disposal = 0;
    int delayMs = 0;
};

class GifCloser {
public:
    explicit GifCloser(GifFileType* gif) : m_gif(gif) {}
    ~GifCloser() {
        if (m_gif != nullptr) {
            int error = 0;
            DGifCloseFile(m_gif, &error);
        }
    }
    GifCloser(const GifCloser&) = delete;
    GifCloser& operator=(const GifCloser&) = delete;

private:
    GifFileType* m_gif;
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

class GifPicture final : public Picture {
public:
    std::int32_t Load(const std::uint8_t* data, std::size_t size);

    std::int32_t GetPageInfo(int page, QvxPageInfo* out) override {
        out->width = m_width;
        out->height = m_height;
        out->bitsPerSample = 8;
        out->samplesPerPixel = 1;
        out->delayMs = m_frames[static_cast<std::size_t>(page)].delayMs;
        return 0;
    }

    std::int32_t Decode(int page, int, int, Frame& out) override {
        if (!out.Allocate(m_width, m_height, 24)) {
            return ERR_NO_MEMORY;
        }
        std::vector<std::uint8_t> saved;
        // The screen starts in the background colour.
        for (int x = 0; x < m_width; ++x) {
            std::memcpy(out.Row(0) + 3 * x, m_background, 3);
        }
        for (int i = 1; i < m_height; ++i) {
            std::memcpy(out.Row(i), out.Row(0), out.stride);
        }
        for (int i = 0; i <= page; ++i) {
            const GifFrame& f = m_frames[static_cast<std::size_t>(i)];
            if (f.disposal == 3 && i < page) {
                saved = out.rows;
            }
            Draw(f, out);
            if (i == page) {
                break;
            }
            if (f.disposal == 2) {
                for (int y = f.top; y < f.top + f.height; ++y) {
                    std::uint8_t* row = out.Row(y);
                    for (int x = f.left; x < f.left + f.width; ++x) {
                        std::memcpy(row + 3 * x, m_background, 3);
                    }
                }
            } else if (f.disposal == 3 && !saved.empty()) {
                out.rows.swap(saved);
            }
        }
        return 0;
    }

private:
    void Draw(const GifFrame& f, Frame& out) const {
        const std::vector<std::uint8_t>& colors = f.colors.empty() ? m_globalColors : f.colors;
        const std::size_t count = colors.size() / 3;
        for (int y = 0; y < f.height; ++y) {
            std::uint8_t* row = out.Row(f.top + y) + 3 * f.left;
            const std::uint8_t* src = f.indices.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(f.width);
            for (int x = 0; x < f.width; ++x) {
                const int index = src[x];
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
    }

    int m_width = 0, m_height = 0;
    std::vector<std::uint8_t> m_globalColors;
    std::uint8_t m_background[3] = {0, 0, 0}; // blue, green, red
    std::vector<GifFrame> m_frames;
};

std::int32_t GifPicture::Load(const std::uint8_t* data, std::size_t size) {
    Reader reader {data, size};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, ReadBytes, &error);
    if (gif == nullptr) {
        return error == D_GIF_ERR_NOT_ENOUGH_MEM ? ERR_NO_MEMORY : ERR_DAMAGED;
    }
    GifCloser closer(gif);
    m_width = gif->SWidth;
    m_height = gif->SHeight;
    if (!SizeOk(m_width, m_height)) {
        return m_width <= 0 || m_height <= 0 ? ERR_DAMAGED : ERR_TOO_LARGE;
    }
    m_globalColors = CopyMap(gif->SColorMap);
    if (gif->SBackGroundColor >= 0 && static_cast<std::size_t>(gif->SBackGroundColor) * 3 + 2 < m_globalColors.size()) {
        const std::size_t i = static_cast<std::size_t>(gif->SBackGroundColor) * 3;
        m_background[0] = m_globalColors[i + 2];
        m_background[1] = m_globalColors[i + 1];
        m_background[2] = m_globalColors[i];
    }
    std::int64_t pixelsKept = 0;
    GifFrame pending; // carries the graphics control block to the next image
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
            break; // a cut file keeps the frames read so far
        }
        if (type == TERMINATE_RECORD_TYPE) {
            break;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
                break;
            }
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
                GraphicsControlBlock gcb;
                if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) {
                    pending.disposal = gcb.DisposalMode;
                    pending.delayMs = gcb.DelayTime * 10;
                    pending.transparent = gcb.TransparentColor;
                }
            }
            while (block != nullptr) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
                    return m_frames.empty() ? ERR_DAMAGED : 0;
                }
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) {
            continue;
        }
        if (DGifGetImageDesc(gif) == GIF_ERROR) {
            break;
        }
        const GifImageDesc& desc = gif->Image;
        GifFrame frame = pending;
        pending = GifFrame {};
        frame.left = desc.Left;
        frame.top = desc.Top;
        frame.width = desc.Width;
        frame.height = desc.Height;
        if (frame.width <= 0 || frame.height <= 0 || frame.left < 0 || frame.top < 0 ||
            frame.left + frame.width > m_width || frame.top + frame.height > m_height) {
            return ERR_DAMAGED; // a frame outside the screen
        }
        pixelsKept += static_cast<std::int64_t>(frame.width) * frame.height;
        if (pixelsKept > MAX_PIXELS || static_cast<int>(m_frames.size()) >= MAX_FRAMES) {
            return ERR_TOO_LARGE;
        }
        frame.colors = CopyMap(desc.ColorMap);
        if (frame.colors.empty() && m_globalColors.empty()) {
            return ERR_DAMAGED;
        }
        frame.indices.assign(static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height), 0);
        bool cut = false;
        if (desc.Interlace) {
            static constexpr int start[4] = {0, 4, 2, 1};
            static constexpr int step[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4 && !cut; ++pass) {
                for (int y = start[pass]; y < frame.height && !cut; y += step[pass]) {
                    cut = DGifGetLine(gif, frame.indices.data() + static_cast<std::size_t>(y) * frame.width,
                                      frame.width) == GIF_ERROR;
                }
            }
        } else {
            for (int y = 0; y < frame.height && !cut; ++y) {
                cut = DGifGetLine(gif, frame.indices.data() + static_cast<std::size_t>(y) * frame.width, frame.width) ==
                      GIF_ERROR;
            }
        }
        m_frames.push_back(std::move(frame));
        if (cut) {
            break; // the rows that came are kept; the rest stays index 0
        }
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
    info.flags = m_frames.size() > 1 ? 2u : 0u;
    return 0;
}

} // namespace

std::int32_t OpenGif(const std::uint8_t* data, std::size_t size, std::unique_ptr<Picture>& out) {
    if (size < 6 || std::memcmp(data, "GIF8", 4) != 0) {
        return ERR_NOT_MINE;
    }
    auto picture = std::make_unique<GifPicture>();
    if (std::int32_t rc = picture->Load(data, size); rc != 0) {
        return rc;
    }
    out = std::move(picture);
    return 0;
}

} // namespace stdmodule
