// Geometry kernels: right-angle rotation, mirroring and cropping at any depth up to 24 bits.

#include "news-scanner/imaging/effect_kernels.h"

#include "news-scanner/imaging/kernel_support.h"

#include <cstring>

namespace imaging {

namespace {

// The kernels below copy pixels without converting them, so both pictures must share one depth and
// the source must be uncompressed.
bool geometryDepth(const Dib& src, const Dib& dst) {
    const int bits = src.BitCount();
    return !src.IsEmpty() && !dst.IsEmpty() && src.Header()->biCompression == BI_RGB && dst.BitCount() == bits &&
           (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24);
}

} // namespace

// Returns 1 when the whole picture was turned, and 0 for refused input or when the progress
// callback stops the work, which leaves dst partly filled. Adding 360 before the remainder lets
// -90 count as 270, while -450 stays negative and is refused.
int RotatePixels(const Dib& src, Dib& dst, int angle, ProgressCallback progress, void* user) {
    angle = (angle + 360) % 360;
    if (!geometryDepth(src, dst) || angle < 0 || angle % 90 != 0)
        return 0;
    const int w = src.Width(), h = src.Height(), bits = src.BitCount();
    const bool quarter = angle == 90 || angle == 270;
    if (quarter ? (dst.Width() != h || dst.Height() != w) : !sameSize(src, dst))
        return 0;
    if (angle == 0) {
        std::memcpy(dst.Bits(), src.Bits(), src.BitsSize());
        return reportProgress(progress, user, h, h) ? 1 : 0;
    }
    // The turns are worked out for rows stored bottom-up; stored top-down they run the other way.
    if (quarter && src.Header()->biHeight < 0)
        angle = 360 - angle;
    // copyPixel never touches the padding at the end of a row, so it is zeroed here. Because this
    // happens before src is read, the two pictures must not share pixel memory.
    std::memset(dst.Bits(), 0, dst.BitsSize());
    for (int i = 0; i < h; ++i) {
        const std::uint8_t* in = rowOf(src, i);
        for (int x = 0; x < w; ++x) {
            // With w = 3, h = 2 and bottom-up rows, a 90 degree turn sends the bottom-left pixel
            // (x 0, row 0) to row 2, column 0, the top-left of the 2 × 3 result. At 270 it lands
            // in row 0, column 1, the bottom right.
            if (angle == 90)
                copyPixel(in, x, rowOf(dst, w - 1 - x), i, bits);
            else if (angle == 270)
                copyPixel(in, x, rowOf(dst, x), h - 1 - i, bits);
            else
                copyPixel(in, x, rowOf(dst, h - 1 - i), w - 1 - x, bits);
        }
        if (!reportProgress(progress, user, i + 1, h))
            return 0;
    }
    return 1;
}

// mirrorRows swaps left and right, turnOver swaps top and bottom, and both together equal a half
// turn.
int MirrorPixels(const Dib& src, Dib& dst, bool mirrorRows, bool turnOver, ProgressCallback progress, void* user) {
    if (!geometryDepth(src, dst) || !sameSize(src, dst))
        return 0;
    const int w = src.Width(), h = src.Height(), bits = src.BitCount();
    std::memset(dst.Bits(), 0, dst.BitsSize());
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = rowOf(src, turnOver ? h - 1 - y : y);
        std::uint8_t* out = rowOf(dst, y);
        if (!mirrorRows)
            std::memcpy(out, in, src.Stride());
        else
            for (int x = 0; x < w; ++x)
                copyPixel(in, x, out, w - 1 - x, bits);
        if (!reportProgress(progress, user, y + 1, h))
            return 0;
    }
    return 1;
}

// right and bottom are exclusive. dst must be exactly right - left wide but may be lower than
// bottom - top, in which case the lowest rows of the rectangle are dropped.
int CropPixels(const Dib& src, Dib& dst, int left, int top, int right, int bottom, ProgressCallback progress, void* user) {
    if (!geometryDepth(src, dst))
        return 0;
    const int w = src.Width(), h = src.Height(), bits = src.BitCount();
    if (left < 0 || top < 0 || right > w || bottom > h || right <= left || bottom <= top || dst.Width() != right - left ||
        dst.Height() > bottom - top)
        return 0;
    const int rows = dst.Height();
    std::memset(dst.Bits(), 0, dst.BitsSize());
    for (int k = 0; k < rows; ++k) {
        // Rows are counted from the picture's top, whatever the memory order.
        const int sy = src.Header()->biHeight > 0 ? h - 1 - (top + k) : top + k;
        // Each picture's order is handled separately, so the two may differ. With h = 100, top =
        // 10 and 20 rows, k = 0 reads row 89 of a bottom-up source and writes row 19 of a
        // bottom-up result.
        const int dy = dst.Header()->biHeight > 0 ? rows - 1 - k : k;
        const std::uint8_t* in = rowOf(src, sy);
        std::uint8_t* out = rowOf(dst, dy);
        // Whole-byte pixels can be copied as one run. Below 8 bits, left may fall inside a byte,
        // so each pixel is shifted into its new place.
        if (bits >= 8)
            std::memcpy(out, in + static_cast<std::size_t>(left) * (bits / 8), static_cast<std::size_t>(right - left) * (bits / 8));
        else
            for (int x = left; x < right; ++x)
                copyPixel(in, x, out, x - left, bits);
        if (!reportProgress(progress, user, k + 1, rows))
            return 0;
    }
    return 1;
}

} // namespace imaging
