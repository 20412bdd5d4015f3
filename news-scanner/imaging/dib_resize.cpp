// ShrinkDib and ResizeDib: the two resizing front ends of Dib.

#include "news-scanner/imaging/dib.h"
#include "news-scanner/imaging/resample.h"
#include "news-scanner/imaging/row_scaler.h"

namespace imaging {

namespace {

constexpr int HERMITE = 2;

DibPtr resultFor(const Dib& source, int width, int height) {
    if (!IsGreyPalette(*source.Info()))
        return Dib::Create(width, height, 24, 0);
    RGBQUAD ramp[256];
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        ramp[i] = {v, v, v, 0};
    }
    return Dib::Create(width, height, 8, 256, ramp);
}

} // namespace

DibPtr ResizeDib(const Dib& source, int width, int height, int filterType, ProgressCallback progress, void* user) {
    if (source.IsEmpty())
        return nullptr;
    DibPtr result = resultFor(source, width, height);
    if (result == nullptr)
        return nullptr;
    if (!ResampleImage(*source.Info(), source.Bits(), *result->Info(), result->Bits(), filterType, progress, user))
        return nullptr;
    return result;
}

DibPtr ShrinkDib(const Dib& source, int width, int height, int mode, ProgressCallback progress, void* user) {
    if (source.IsEmpty() || source.Header()->biCompression != BI_RGB)
        return nullptr;
    const int w = source.Width(), h = source.Height();
    if (w < width || h < height || mode == 2)
        return ResizeDib(source, width, height, HERMITE, progress, user);
    DibPtr result = resultFor(source, width, height);
    if (result == nullptr)
        return nullptr;
    RowScaler scaler;
    if (!scaler.Setup(w, h, width, height, source.BitCount(), IsGreyPalette(*source.Info()), source.Colors(), mode == 1))
        return nullptr;
    // Every source row in memory order; when they run out first, the last one is fed again.
    // Each feed adds at least 1/4096 of a target row, which bounds the loop.
    const std::int64_t limit = static_cast<std::int64_t>(h) + static_cast<std::int64_t>(height) * 4096 + 2;
    // The result is bottom-up; a top-down source fills it from its last row.
    const bool flip = source.Header()->biHeight < 0;
    int target = 0;
    int row = 0;
    for (std::int64_t feed = 0; target < height && feed < limit; ++feed) {
        const std::uint8_t* in = source.Bits() + static_cast<std::size_t>(row) * source.Stride();
        const int out = flip ? height - 1 - target : target;
        if (scaler.PutRow(in, result->Bits() + static_cast<std::size_t>(out) * result->Stride()))
            ++target;
        if (!reportProgress(progress, user, row + 1, h))
            return nullptr;
        if (row + 1 < h)
            ++row;
    }
    return target == height ? result : nullptr;
}

} // namespace imaging
