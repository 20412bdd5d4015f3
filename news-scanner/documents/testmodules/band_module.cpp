// Test decoders for the page decoder, one build per variant: a 3 x 2 picture whose pixel (x, y) is
// red x * 100, green y * 100, blue 50, delivered in columns from the left or the right, in rows
// in any order, or with faults: a band claiming no rows, a layout past the limits, a packed DIB
// shorter than its header says; and a top-down packed DIB without stepwise decoding.

#include "news-scanner/plugins/qvx_abi.h"
#include "news-scanner/plugins/testmodules/single_format_info.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int W = 3;
constexpr int H = 2;

void Pixel(int x, int y, uint8_t* out) {
    out[0] = 50;
    out[1] = static_cast<uint8_t>(y * 100);
    out[2] = static_cast<uint8_t>(x * 100);
}

struct State {
    int next = 0;
    uint8_t line[3 * 8] = {};
};

} // namespace

extern "C" {

QVX_EXPORT int32_t IDP_Init(const QvxHostBlock*) { return 0; }

QVX_EXPORT int32_t IDP_GetPlugInInfo(const void** info) {
    *info = SingleFormatInfo(0x545354u, "TST", "tst\0", "Band test decoder");
    return 0;
}

QVX_EXPORT int32_t IDP_OpenImage(const QvxImageOpenRequest* request, void** image) {
    if (request->size == 0 || request->data[0] != 'T') {
        return -1000;
    }
    *image = new int(0);
    return 0;
}

QVX_EXPORT int32_t IDP_CloseImage(void* image) {
    delete static_cast<int*>(image);
    return 0;
}

QVX_EXPORT int32_t IDP_GetImageInfo(void*, QvxImageInfo* info) {
    info->formatId = 0x545354u;
    info->width = W;
    info->height = H;
    info->bitsPerSample = 8;
    info->samplesPerPixel = 3;
    info->pageCount = 1;
    return 0;
}

QVX_EXPORT int32_t IDP_GetPageInfo(void*, int32_t page, QvxPageInfo* info) {
    if (page != 0) {
        return -9;
    }
    info->width = W;
    info->height = H;
    info->bitsPerSample = 8;
    info->samplesPerPixel = 3;
    return 0;
}

// A packed 24-bit DIB of the picture; top-down (negative height) for the top-down variant.
QVX_EXPORT int32_t IDP_PageDecode(void*, const QvxPageDecodeParams*, QvxPageDecodeResult* result) {
    const int stride = (W * 3 + 3) / 4 * 4;
    const size_t size = 40 + static_cast<size_t>(stride) * H;
    auto* dib = static_cast<uint8_t*>(std::calloc(1, size));
#if defined(VARIANT_TOP_DOWN_DIB)
    const int32_t fields[3] = {40, W, -H};
#else
    const int32_t fields[3] = {40, W, H};
#endif
    std::memcpy(dib, fields, sizeof fields);
    const uint16_t planesBits[2] = {1, 24};
    std::memcpy(dib + 12, planesBits, sizeof planesBits);
    for (int row = 0; row < H; ++row) {
#if defined(VARIANT_TOP_DOWN_DIB)
        const int y = row;
#else
        const int y = H - 1 - row;
#endif
        for (int x = 0; x < W; ++x) {
            Pixel(x, y, dib + 40 + row * stride + 3 * x);
        }
    }
    result->dib = dib;
#if defined(VARIANT_SHORT_DIB)
    result->dibSize = size - 4;
#else
    result->dibSize = size;
#endif
    return 0;
}

#if !defined(VARIANT_TOP_DOWN_DIB) && !defined(VARIANT_SHORT_DIB)
QVX_EXPORT int32_t IDP_PageDecodeStart(void*, const QvxPageDecodeParams*, QvxPageDecodeLayout* layout) {
#if defined(VARIANT_COLUMNS_LR)
    layout->bandOrder = QVX_BANDS_LEFT_RIGHT;
#elif defined(VARIANT_COLUMNS_RL)
    layout->bandOrder = QVX_BANDS_RIGHT_LEFT;
#elif defined(VARIANT_ANY_ROW)
    layout->bandOrder = QVX_BANDS_ANY_ROW;
#else
    layout->bandOrder = QVX_BANDS_TOP_DOWN;
#endif
#if defined(VARIANT_BAD_LAYOUT)
    layout->width = 100000;
#else
    layout->width = W;
#endif
    layout->height = H;
    layout->bitsPerPixel = 24;
    layout->moduleState = new State;
    return 0;
}

QVX_EXPORT int32_t IDP_PageDecodeStep(QvxPageDecodeLayout* layout, QvxPageDecodeBand* band) {
    auto* s = static_cast<State*>(layout->moduleState);
    const int k = s->next++;
#if defined(VARIANT_COLUMNS_LR) || defined(VARIANT_COLUMNS_RL)
    if (k >= W) {
        return -1001;
    }
#if defined(VARIANT_COLUMNS_LR)
    const int x = k;
#else
    const int x = W - 1 - k;
#endif
    for (int i = 0; i < H; ++i) { // from the bottom of the picture
        Pixel(x, H - 1 - i, s->line + 3 * i);
    }
    band->left = x;
    band->right = x + 1;
    band->top = 0;
    band->bottom = H;
    band->rowsAll = W;
#else
    if (k >= H) {
        return -1001;
    }
#if defined(VARIANT_ANY_ROW)
    const int y = H - 1 - k; // the last row first
#else
    const int y = k;
#endif
    for (int x = 0; x < W; ++x) {
        Pixel(x, y, s->line + 3 * x);
    }
    band->left = 0;
    band->right = W;
    band->top = y;
    band->bottom = y + 1;
#if defined(VARIANT_ZERO_ROWS)
    band->rowsAll = 0;
#else
    band->rowsAll = H;
#endif
#endif
    band->pixels = s->line;
    band->rowsDone = k + 1;
    return 0;
}

QVX_EXPORT int32_t IDP_PageDecodeStop(QvxPageDecodeLayout* layout) {
    delete static_cast<State*>(layout->moduleState);
    layout->moduleState = nullptr;
    return 0;
}
#endif

} // extern "C"
