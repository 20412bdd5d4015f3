// A test decoder for the picture view, files ending in ".vtm" that hold one line:
//   VTM width height frames delayMs gateFrame gateRow gatePath
// Frame 0 has four quadrants (red, green / blue, white); frame k > 0 is grey 60 × k. Rows come
// top-down, one per band, each after a short pause (a slow decoder). From row gateRow of frame
// gateFrame on, a step hands back an empty band (nothing new) until the file gatePath exists, so a
// test holds the decode half-way and lets it go on. With gateRow negative the step itself waits
// for the gate (a decoder that hangs), at most a minute, after making the file gatePath.held; with
// gateRow -2 the start of the frame waits so (and fails when the gate stays shut).

#include "news-scanner/plugins/qvx_abi.h"
#include "news-scanner/plugins/testmodules/single_format_info.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

constexpr std::uint32_t FORMAT_ID = 0x56544du;
constexpr auto ROW_PAUSE = std::chrono::microseconds(300);
constexpr auto GATE_PAUSE = std::chrono::milliseconds(2);
constexpr int HANG_LIMIT_MS = 60000;

struct Image {
    int width = 0, height = 0, frames = 1, delayMs = 0, gateFrame = -1, gateRow = 0;
    std::string gatePath;
};

struct Step {
    const Image* image = nullptr;
    int page = 0;
    int next = 0;
    std::uint8_t* line = nullptr;
};

bool GateOpen(const Image& image) { return ::access(image.gatePath.c_str(), F_OK) == 0; }

void Pixel(const Image& image, int page, int x, int y, std::uint8_t* out) {
    if (page > 0) {
        out[0] = out[1] = out[2] = static_cast<std::uint8_t>(60 * page);
        return;
    }
    const bool right = x >= image.width / 2, bottom = y >= image.height / 2;
    const int r = right == bottom ? 255 : 0;
    const int g = right ? 255 : 0;
    const int b = bottom ? 255 : 0;
    out[0] = static_cast<std::uint8_t>(b); // blue, green, red
    out[1] = static_cast<std::uint8_t>(g);
    out[2] = static_cast<std::uint8_t>(r);
}

} // namespace

extern "C" {

QVX_EXPORT int32_t IDP_Init(const QvxHostBlock*) { return 0; }

QVX_EXPORT int32_t IDP_GetPlugInInfo(const void** info) {
    *info = SingleFormatInfo(FORMAT_ID, "VTM", "vtm\0", "View test decoder");
    return 0;
}

QVX_EXPORT int32_t IDP_OpenImage(const QvxImageOpenRequest* request, void** image) {
    if (request->size < 4 || std::memcmp(request->data, "VTM ", 4) != 0 || request->size > 4096) {
        return -1000;
    }
    const std::string text(reinterpret_cast<const char*>(request->data), request->size);
    auto* made = new Image;
    char path[1024] = {};
    const int got = std::sscanf(text.c_str(), "VTM %d %d %d %d %d %d %1023s", &made->width, &made->height,
                                &made->frames, &made->delayMs, &made->gateFrame, &made->gateRow, path);
    if (got < 6 || made->width <= 0 || made->height <= 0 || made->width > 4096 || made->height > 4096 ||
        made->frames <= 0 || made->frames > 16) {
        delete made;
        return -1000;
    }
    made->gatePath = path;
    *image = made;
    return 0;
}

QVX_EXPORT int32_t IDP_CloseImage(void* image) {
    delete static_cast<Image*>(image);
    return 0;
}

QVX_EXPORT int32_t IDP_GetImageInfo(void* image, QvxImageInfo* info) {
    const auto* i = static_cast<Image*>(image);
    info->flags = i->frames > 1 ? 3u : 0u;
    info->formatId = FORMAT_ID;
    info->width = i->width;
    info->height = i->height;
    info->bitsPerSample = 8;
    info->samplesPerPixel = 3;
    info->pageCount = i->frames;
    return 0;
}

QVX_EXPORT int32_t IDP_GetPageInfo(void* image, int32_t page, QvxPageInfo* info) {
    const auto* i = static_cast<Image*>(image);
    if (page < 0 || page >= i->frames) {
        return -9;
    }
    info->width = i->width;
    info->height = i->height;
    info->bitsPerSample = 8;
    info->samplesPerPixel = 3;
    info->delayMs = i->delayMs;
    return 0;
}

// The whole page in one call (a packed bottom-up 24-bit DIB), without pauses or gate.
QVX_EXPORT int32_t IDP_PageDecode(void* image, const QvxPageDecodeParams* params, QvxPageDecodeResult* result) {
    const auto* i = static_cast<Image*>(image);
    if (params->pageIndex < 0 || params->pageIndex >= i->frames) {
        return -9;
    }
    const int stride = (i->width * 3 + 3) / 4 * 4;
    const std::size_t size = 40 + static_cast<std::size_t>(stride) * static_cast<std::size_t>(i->height);
    auto* dib = static_cast<std::uint8_t*>(std::calloc(1, size));
    const std::int32_t fields[3] = {40, i->width, i->height};
    std::memcpy(dib, fields, sizeof fields);
    const std::uint16_t planesBits[2] = {1, 24};
    std::memcpy(dib + 12, planesBits, sizeof planesBits);
    for (int row = 0; row < i->height; ++row) {
        for (int x = 0; x < i->width; ++x) {
            Pixel(*i, params->pageIndex, x, i->height - 1 - row, dib + 40 + row * stride + 3 * x);
        }
    }
    result->dib = dib;
    result->dibSize = size;
    return 0;
}

QVX_EXPORT int32_t IDP_PageDecodeStart(void* image, const QvxPageDecodeParams* params, QvxPageDecodeLayout* layout) {
    const auto* i = static_cast<Image*>(image);
    if (params->pageIndex < 0 || params->pageIndex >= i->frames) {
        return -9;
    }
    if (i->gateRow == -2 && params->pageIndex == i->gateFrame && !GateOpen(*i)) {
        if (FILE* held = std::fopen((i->gatePath + ".held").c_str(), "w")) {
            std::fclose(held);
        }
        for (int waited = 0; !GateOpen(*i) && waited < HANG_LIMIT_MS; waited += 2) {
            std::this_thread::sleep_for(GATE_PAUSE);
        }
        if (!GateOpen(*i)) {
            return -1000;
        }
    }
    layout->bandOrder = QVX_BANDS_TOP_DOWN;
    layout->width = i->width;
    layout->height = i->height;
    layout->bitsPerPixel = 24;
    auto* step = new Step;
    step->image = i;
    step->page = params->pageIndex;
    step->line = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(i->width), 3));
    layout->moduleState = step;
    return 0;
}

QVX_EXPORT int32_t IDP_PageDecodeStep(QvxPageDecodeLayout* layout, QvxPageDecodeBand* band) {
    auto* s = static_cast<Step*>(layout->moduleState);
    const Image& image = *s->image;
    band->rowsAll = image.height;
    band->rowsDone = s->next;
    if (s->next >= image.height) {
        return -1001;
    }
    if (s->page == image.gateFrame && !GateOpen(image)) {
        if (image.gateRow == -1) {
            // Tells the test that the step is held now.
            if (FILE* held = std::fopen((image.gatePath + ".held").c_str(), "w")) {
                std::fclose(held);
            }
            for (int waited = 0; !GateOpen(image) && waited < HANG_LIMIT_MS; waited += 2) {
                std::this_thread::sleep_for(GATE_PAUSE);
            }
        } else if (s->next >= image.gateRow) {
            std::this_thread::sleep_for(GATE_PAUSE);
            return 0; // nothing new yet
        }
    }
    std::this_thread::sleep_for(ROW_PAUSE);
    const int y = s->next++;
    for (int x = 0; x < image.width; ++x) {
        Pixel(image, s->page, x, y, s->line + 3 * x);
    }
    band->left = 0;
    band->right = image.width;
    band->top = y;
    band->bottom = y + 1;
    band->pixels = s->line;
    band->rowsDone = s->next;
    return 0;
}

QVX_EXPORT int32_t IDP_PageDecodeStop(QvxPageDecodeLayout* layout) {
    auto* s = static_cast<Step*>(layout->moduleState);
    if (s != nullptr) {
        std::free(s->line);
        delete s;
    }
    layout->moduleState = nullptr;
    return 0;
}

} // extern "C"
