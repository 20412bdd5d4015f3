/*
 * Builds new pictures from a source that stays untouched: inversion, a 3 × 3 blur or sharpening,
 * and speckle removal; two row stretchers write into buffers of the caller instead. Softening and
 * sharpening share one convolution and differ in the weights they hand it. The picture filters
 * return null for a format or level they do not take, when the result cannot be created, and when
 * reportProgress returns false, in which case the partial result is dropped.
 */
#include "news-scanner/imaging/filters.h"

#include "news-scanner/imaging/pixel_rows.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace imaging {

namespace {

// A result of the source's size, depth and table, without pixels.
DibPtr sameShape(const Dib& source) {
    return Dib::Create(source.Width(), source.Height(), source.BitCount(), source.ColorCount(), source.Colors());
}

// The filters behind this check address a pixel as three plain bytes, so other depths and
// compressed data must be turned away first.
bool plain24(const Dib& source) {
    return !source.IsEmpty() && source.BitCount() == 24 && source.Header()->biCompression == BI_RGB;
}

// 3 × 3 kernel with `centre` in the middle, 2 beside and 1 in the corners (negated when
// `sharpen`), divided with rounding; border rows and pixels are copied.
DibPtr convolve(const Dib& source, int centre, int divisor, bool sharpen, ProgressCallback progress, void* user) {
    DibPtr result = sameShape(source);
    if (result == nullptr)
        return nullptr;
    const int w = source.Width(), h = source.Height();
    const std::size_t stride = source.Stride();
    // Fills the borders and padding, which the loop below does not reach. A picture less than 3
    // wide or high therefore comes back as a plain copy.
    std::memcpy(result->Bits(), source.Bits(), source.BitsSize());
    const int sign = sharpen ? -1 : 1;
    for (int y = 1; y + 1 < h; ++y) {
        if (!reportProgress(progress, user, y, h))
            return nullptr;
        const std::uint8_t* above = source.Bits() + static_cast<std::size_t>(y - 1) * stride;
        const std::uint8_t* mid = above + stride;
        const std::uint8_t* below = mid + stride;
        std::uint8_t* out = result->Bits() + static_cast<std::size_t>(y) * stride;
        // i counts bytes, so i - 3 and i + 3 are the same channel of the pixels beside. Reading
        // from the source and not from the result keeps filtered values out of later sums.
        for (int i = 3; i < (w - 1) * 3; ++i) {
            const int edges = mid[i - 3] + mid[i + 3] + above[i] + below[i];
            const int corners = above[i - 3] + above[i + 3] + below[i - 3] + below[i + 3];
            // The neighbours weigh 4 × 2 + 4 × 1 = 12 together. Callers pass centre + 12 or centre
            // - 12 as the divisor, so a flat area keeps its value.
            const int sum = centre * mid[i] + sign * (2 * edges + corners);
            // Sharpening at level 0 has centre 70 and divisor 58: a 200 among 100s gives 14000 -
            // 1200 = 12800, rounded 221. Sums may turn negative or pass 255, hence the clamp
            // before the cast.
            out[i] = static_cast<std::uint8_t>(std::clamp((sum + divisor / 2) / divisor, 0, 255));
        }
    }
    return result;
}

} // namespace

DibPtr InvertDib(const Dib& source, ProgressCallback progress, void* user) {
    if (source.IsEmpty() || source.Header()->biCompression != BI_RGB)
        return nullptr;
    const int bits = source.BitCount();
    if (bits <= 8) {
        if (!reportProgress(progress, user, 0, 1))
            return nullptr;
        DibPtr result = sameShape(source);
        if (result == nullptr)
            return nullptr;
        // Keeps the header's own count of used entries equal to the source's.
        result->Header()->biClrUsed = source.Header()->biClrUsed;
        // The table was handed over by sameShape, so it is inverted in place; the pixels are
        // indices and must stay as they are.
        for (int i = 0; i < source.ColorCount(); ++i) {
            RGBQUAD& q = result->Colors()[i];
            q.rgbBlue = static_cast<std::uint8_t>(255 - q.rgbBlue);
            q.rgbGreen = static_cast<std::uint8_t>(255 - q.rgbGreen);
            q.rgbRed = static_cast<std::uint8_t>(255 - q.rgbRed);
        }
        std::memcpy(result->Bits(), source.Bits(), source.BitsSize());
        if (!reportProgress(progress, user, 1, 1))
            return nullptr;
        return result;
    }
    if (bits != 24)
        return nullptr;
    DibPtr result = sameShape(source);
    if (result == nullptr)
        return nullptr;
    const int h = source.Height();
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = source.Bits() + static_cast<std::size_t>(y) * source.Stride();
        std::uint8_t* out = result->Bits() + static_cast<std::size_t>(y) * source.Stride();
        // Runs over the whole stride, so padding bytes are inverted too. One stride serves both
        // pictures because they share width and depth.
        for (std::size_t i = 0; i < source.Stride(); ++i)
            out[i] = static_cast<std::uint8_t>(255 - in[i]);
        if (!reportProgress(progress, user, y, h))
            return nullptr;
    }
    return result;
}

DibPtr SoftenDib(const Dib& source, int level, ProgressCallback progress, void* user) {
    if (level < 0 || level > 100 || !plain24(source))
        return nullptr;
    // The centre weight falls from 50 at level 0 to 0 at level 100, where a pixel is replaced by
    // the weighted mean of its neighbours. The divisor goes from 62 to 12.
    const int k = static_cast<int>((100 - level) * 0.5);
    return convolve(source, k, std::max(k + 12, 1), false, progress, user);
}

DibPtr SharpenDib(const Dib& source, int level, ProgressCallback progress, void* user) {
    if (level < 0 || level > 100 || !plain24(source))
        return nullptr;
    // The centre falls from 70 to 20 and the divisor from 58 to 8, so the neighbours count for
    // more as the level rises.
    const int k = static_cast<int>((140 - level) * 0.5);
    return convolve(source, k, std::max(k - 12, 1), true, progress, user);
}

DibPtr DespeckleDib(const Dib& source, ProgressCallback progress, void* user) {
    if (!plain24(source))
        return nullptr;
    const int w = source.Width(), h = source.Height();
    // Each plane has a margin of one pixel on every side, so a neighbour offset from a real pixel
    // stays inside the buffer. The margin remains 0 throughout.
    const int pw = w + 2;
    const std::size_t planeSize = static_cast<std::size_t>(pw) * (h + 2);
    std::vector<std::uint8_t> planes[3], temp;
    try {
        for (auto& p : planes)
            p.assign(planeSize, 0);
        temp.assign(planeSize, 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = source.Bits() + static_cast<std::size_t>(y) * source.Stride();
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                planes[c][static_cast<std::size_t>(y + 1) * pw + x + 1] = in[3 * x + c];
    }
    // The 56 units are 4 for splitting the planes, 3 planes × 4 directions × 4 steps = 48, and a
    // last 4 for joining them.
    if (!reportProgress(progress, user, 4, 56))
        return nullptr;
    int done = 4;
    // One step of the hull algorithm: raise (s > 0) or lower (s < 0) pixels towards a neighbour.
    const auto step = [&](std::vector<std::uint8_t>& P, int dx, int dy, int s) {
        const int o = dy * pw + dx;
        for (int y = 1; y <= h; ++y)
            for (int x = 1; x <= w; ++x) {
                const int p = y * pw + x;
                int t = P[p];
                if (s > 0 && P[p] < P[p + o])
                    t = P[p] + 1;
                else if (s < 0 && ((P[p + o] + 1) & 255) < P[p])
                    t = P[p] - 1;
                // The first pass writes to temp alone, so each decision rests on the old values of
                // the plane and not on pixels changed a moment before.
                temp[static_cast<std::size_t>(p)] = static_cast<std::uint8_t>(t);
            }
        for (int y = 1; y <= h; ++y)
            for (int x = 1; x <= w; ++x) {
                const int p = y * pw + x;
                int t = temp[static_cast<std::size_t>(p)];
                const int before = (temp[static_cast<std::size_t>(p - o)] + 1) & 255;
                const int after = temp[static_cast<std::size_t>(p + o)];
                // The second pass looks at both sides: with t 10, 10 behind and 12 ahead, before
                // is 11, so t rises to 11. It reads temp and writes the plane, again keeping old
                // and new apart.
                if (s > 0 && t < before && t < after)
                    ++t;
                else if (s < 0 && before < t && after < t)
                    --t;
                P[static_cast<std::size_t>(p)] = static_cast<std::uint8_t>(t);
            }
    };
    // Pairs of dx and dy: vertical, horizontal and the two diagonals. The negated offsets below
    // add the opposite neighbours, eight in all.
    static constexpr int DIRECTIONS[4][2] = {{0, 1}, {1, 0}, {1, 1}, {-1, 1}};
    for (auto& plane : planes)
        for (const auto& d : DIRECTIONS) {
            // Raises towards both sides first, then lowers towards both. The steps work on the
            // same plane in turn, so their order affects the result.
            const int steps[4][3] = {{d[0], d[1], 1}, {-d[0], -d[1], 1}, {-d[0], -d[1], -1}, {d[0], d[1], -1}};
            for (const auto& s : steps) {
                step(plane, s[0], s[1], s[2]);
                if (!reportProgress(progress, user, ++done, 56))
                    return nullptr;
            }
        }
    DibPtr result = sameShape(source);
    if (result == nullptr)
        return nullptr;
    for (int y = 0; y < h; ++y) {
        std::uint8_t* out = result->Bits() + static_cast<std::size_t>(y) * result->Stride();
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                out[3 * x + c] = planes[c][static_cast<std::size_t>(y + 1) * pw + x + 1];
    }
    if (!reportProgress(progress, user, 56, 56))
        return nullptr;
    return result;
}

namespace {

// Calls copy with each target index and its source index, advancing by accumulated error instead
// of dividing. From 2 to 4 pixels the source indices are 0, 0, 1, 1; from 4 to 2 they are 0 and 2.
// The source needs at least one pixel.
template <typename Copy>
void stretch(int sourceWidth, int targetWidth, Copy copy) {
    int position = 0, error = 0;
    for (int i = 0; i < targetWidth; ++i) {
        copy(i, position);
        error += sourceWidth;
        // Shrinking may skip several source pixels at once, hence a loop. The second condition
        // holds the position at the last source pixel.
        while (error >= targetWidth && position < sourceWidth - 1) {
            error -= targetWidth;
            ++position;
        }
    }
}

} // namespace

void StretchRow24(const std::uint8_t* source, int sourceWidth, std::uint8_t* target, int targetWidth) {
    stretch(sourceWidth, targetWidth, [&](int i, int p) { std::memcpy(target + 3 * i, source + 3 * p, 3); });
}

void StretchRow555To24(const std::uint8_t* source, int sourceWidth, std::uint8_t* target, int targetWidth) {
    stretch(sourceWidth, targetWidth, [&](int i, int p) {
        // Blue is in bits 0-4, green in 5-9, red in 10-14. Each moves to the top five bits of its
        // byte with the low three 0, so a full 31 becomes 248.
        const unsigned v = load16(source + 2 * p);
        target[3 * i] = static_cast<std::uint8_t>(v << 3);
        target[3 * i + 1] = static_cast<std::uint8_t>((v >> 2) & 0xF8);
        target[3 * i + 2] = static_cast<std::uint8_t>((v >> 7) & 0xF8);
    });
}

} // namespace imaging
