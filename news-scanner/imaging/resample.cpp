/*
 * Resizes a picture in two passes, first along the rows and then down the columns, which is
 * possible because the kernels are separable. Contributor lists, built once per axis, say which
 * source positions feed each target position and with what 16.16 weight. The first pass turns
 * source pixels into grey or blue-green-red bytes in a temporary picture of target width and
 * source height; the second reads that picture one column at a time and writes the target.
 * Progress runs across both passes, and the callback can stop either of them.
 */
#include "news-scanner/imaging/resample.h"

#include "news-scanner/imaging/pixel_rows.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace imaging {

namespace {

constexpr float PI_F = 3.14159265358979f;

float sinc(float t) {
    // At zero the quotient would be 0 / 0, a NaN that would spoil the whole weighted sum.
    if (t == 0.0f)
        return 1.0f;
    t *= PI_F;
    return std::sin(t) / t;
}

// One end is open and the other closed, so a centre midway between two source pixels takes just
// one: at 0.5, pixel 0 (distance 0.5) counts and pixel 1 (distance -0.5) does not.
float boxKernel(float x) { return x > -0.5f && x <= 0.5f ? 1.0f : 0.0f; }

float triangleKernel(float x) {
    x = std::fabs(x);
    return x < 1.0f ? 1.0f - x : 0.0f;
}

float hermiteKernel(float x) {
    x = std::fabs(x);
    return x < 1.0f ? 2.0f * x * x * x - 3.0f * x * x + 1.0f : 0.0f;
}

// Both pieces give 0.5 at x = 0.5, and the outer one reaches 0 at 1.5, so the curve has no jump.
float bellKernel(float x) {
    x = std::fabs(x);
    if (x < 0.5f)
        return 0.75f - x * x;
    if (x < 1.5f) {
        x -= 1.5f;
        return 0.5f * x * x;
    }
    return 0.0f;
}

// The pieces meet at 1/6 for x = 1. The centre weighs only 2/3, so this kernel softens even at an
// unchanged size.
float bSplineKernel(float x) {
    x = std::fabs(x);
    if (x < 1.0f)
        return 0.5f * x * x * x - x * x + 2.0f / 3.0f;
    if (x < 2.0f) {
        x = 2.0f - x;
        return x * x * x * (1.0f / 6.0f);
    }
    return 0.0f;
}

// Negative between 1 and 2, about -0.135 at 1.5, so sums can leave 0..255 and depend on
// clampResult.
float lanczos3Kernel(float x) {
    x = std::fabs(x);
    return x < 3.0f ? sinc(x) * sinc(x / 3.0f) : 0.0f;
}

// Mitchell-Netravali with B = C = 1/3.
float mitchellKernel(float x) {
    x = std::fabs(x);
    const float xx = x * x;
    if (x < 1.0f)
        return (7.0f * x * xx - 12.0f * xx + 16.0f / 3.0f) / 6.0f;
    if (x < 2.0f)
        return (-(7.0f / 3.0f) * x * xx + 12.0f * xx - 20.0f * x + 32.0f / 3.0f) / 6.0f;
    return 0.0f;
}

// The support is the distance beyond which the kernel is zero. buildContributors looks no further,
// so too small a value would cut off taps.
struct Filter {
    float (*kernel)(float);
    float support;
};

// The position in this table is the public filter type number, so reordering rows changes what
// callers get.
constexpr Filter FILTERS[FILTER_TYPE_COUNT] = {
    {boxKernel, 0.5f},     {triangleKernel, 1.0f}, {hermiteKernel, 1.0f}, {bellKernel, 1.5f},
    {bSplineKernel, 2.0f}, {lanczos3Kernel, 3.0f}, {mitchellKernel, 2.0f},
};

// The index is already held inside the source, so the passes read through it without a check. A
// weight of 65536 stands for 1.0.
struct Contributor {
    int index;
    int weight;  // signed 16.16
};

// One list of contributors per target position.
using ContributorLists = std::vector<std::vector<Contributor>>;

// Shrinking stretches the kernel over more source pixels and scales its weights down to match.
// Four to two with the triangle: scale 0.5, width 2, and target 1 is centred on source 2 with
// weights 0.25, 0.5, 0.25 for pixels 1 to 3. Weights are not normalised afterwards.
bool buildContributors(ContributorLists& lists, int source, int target, const Filter& filter) {
    const float scale = static_cast<float>(target) / static_cast<float>(source);
    try {
        lists.assign(static_cast<std::size_t>(target), {});
        for (int i = 0; i < target; ++i) {
            const float centre = static_cast<float>(i) / scale;
            const bool enlarging = scale >= 1.0f;
            const float width = enlarging ? filter.support : filter.support / scale;
            const int left = static_cast<int>(std::ceil(centre - width));
            const int right = static_cast<int>(std::floor(centre + width));
            auto& list = lists[static_cast<std::size_t>(i)];
            list.reserve(static_cast<std::size_t>(2 * width + 1) + 1);
            for (int j = left; j <= right; ++j) {
                const float weight = enlarging ? filter.kernel(centre - static_cast<float>(j))
                                               : filter.kernel((centre - static_cast<float>(j)) * scale) * scale;
                // Positions outside are mirrored. With four source pixels, -1 reads pixel 1, while
                // 4 reads pixel 3 and 5 reads pixel 2.
                int n = j < 0 ? -j : (j >= source ? 2 * source - j - 1 : j);
                // Mirroring alone leaves a narrow source with a wide kernel outside; hold the edge.
                n = std::clamp(n, 0, source - 1);
                // The cast drops the fraction: a weight of 1/3 becomes 21845, and three of them
                // make 65535, so a flat 255 comes out as 254.
                list.push_back({n, static_cast<int>(weight * 65536.0f)});
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Clamping comes before the narrowing cast; otherwise an overshoot of 270 would wrap round to 14.
std::uint8_t clampResult(std::int64_t sum) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(sum / 65536, 0, 255)); }

} // namespace

// Half the divisor is added in the direction of the product's sign, so halves round away from
// zero: -3 × 1 / 2 becomes (-3 - 1) / 2 = -2.
int MulDiv(int a, int b, int c) {
    if (c == 0)
        return -1;
    const std::int64_t p = static_cast<std::int64_t>(a) * b;
    const std::int64_t half = (c < 0 ? -c : c) / 2;
    const std::int64_t q = ((p < 0) != (c < 0) ? p - (c < 0 ? -half : half) : p + (c < 0 ? -half : half)) / c;
    return static_cast<int>(q);
}

bool FilterKernel(int type, float x, float* value) {
    if (type < 0 || type >= FILTER_TYPE_COUNT)
        return false;
    *value = FILTERS[type].kernel(x);
    return true;
}

float FilterSupport(int type) { return type >= 0 && type < FILTER_TYPE_COUNT ? FILTERS[type].support : 0.0f; }

bool ResampleImage(const DibInfo& source, const std::uint8_t* sourceBits, DibInfo& target, std::uint8_t* targetBits,
                   int filterType, ProgressCallback progress, void* user) {
    const BITMAPINFOHEADER& sh = source.header;
    const int depth = sh.biBitCount;
    if (sh.biCompression != BI_RGB || filterType < 0 || filterType >= FILTER_TYPE_COUNT || sourceBits == nullptr || targetBits == nullptr)
        return false;
    if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24)
        return false;
    const int outDepth = target.header.biBitCount;
    if (outDepth != 8 && outDepth != 24)
        return false;
    // The table is written before any allocation, so it stays changed even if the call fails
    // later.
    if (outDepth == 8)
        for (int i = 0; i < 256; ++i) {
            const auto v = static_cast<std::uint8_t>(i);
            target.colors[i] = {v, v, v, 0};
        }
    const int w = DibWidth(sh), h = DibHeight(sh);
    const int W = DibWidth(target.header), H = DibHeight(target.header);
    const std::size_t sStride = DibStride(sh), tStride = DibStride(target.header);
    const int comps = outDepth / 8;
    const Filter& filter = FILTERS[filterType];

    ContributorLists columns, rows;
    std::vector<std::uint8_t> temp;
    std::vector<std::uint8_t> column;
    try {
        // Widening h first keeps the whole product in size_t. The buffer has the source's height,
        // because only the width has been resampled at that point.
        temp.resize(static_cast<std::size_t>(h) * W * comps);
        column.resize(static_cast<std::size_t>(h) * comps);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!buildContributors(columns, w, W, filter) || !buildContributors(rows, h, H, filter))
        return false;

    // Sample component c (0 blue, 1 green, 2 red; grey targets take green) of source pixel x.
    const auto sample = [&](const std::uint8_t* row, int x, int c) -> int {
        switch (depth) {
        case 1:
        case 4:
        case 8: {
            const RGBQUAD& q = source.colors[PixelIndex(row, x, depth)];
            return c == 0 ? q.rgbBlue : c == 1 ? q.rgbGreen : q.rgbRed;
        }
        case 16: {
            const unsigned p = load16(row + 2 * x);
            // Five-bit fields move to the top of a byte, so 0x7FFF reads as 248 for each
            // component.
            return c == 0 ? static_cast<int>((p & 0x1F) * 8) : c == 1 ? static_cast<int>((p >> 2) & 0xF8) : static_cast<int>((p >> 7) & 0xF8);
        }
        default:
            return row[3 * x + c];
        }
    };

    // Work is counted in pixels written by both passes. With W, H and h all 10 the total is 200,
    // and five finished rows make 25 percent.
    const std::int64_t total = static_cast<std::int64_t>(W) * H + static_cast<std::int64_t>(W) * h;
    const auto percent = [&](std::int64_t done) { return static_cast<int>((done * 100 + total / 2) / total); };
    // Starting at -1 makes the first report, 0 percent, go out; later ones go out only when the
    // number changes.
    int previous = -1;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = sourceBits + static_cast<std::size_t>(y) * sStride;
        std::uint8_t* out = temp.data() + static_cast<std::size_t>(y) * W * comps;
        for (int i = 0; i < W; ++i) {
            for (int c = 0; c < comps; ++c) {
                std::int64_t sum = 0;
                for (const Contributor& k : columns[static_cast<std::size_t>(i)])
                    sum += static_cast<std::int64_t>(k.weight) * sample(row, k.index, comps == 1 ? 1 : c);
                // Results are rounded down to bytes between the passes, so overshoot along a row
                // is lost before the columns are filtered.
                out[i * comps + c] = clampResult(sum);
            }
        }
        const int p = percent(static_cast<std::int64_t>(y) * W);
        if (p != previous) {
            previous = p;
            if (!reportProgress(progress, user, p, 100))
                return false;
        }
    }
    // Target rows run in the same picture order as the source's.
    const bool flip = (sh.biHeight < 0) != (target.header.biHeight < 0);
    // Copying one column into a compact buffer lets the inner loop avoid striding through the
    // whole temporary picture for each tap.
    for (int i = 0; i < W; ++i) {
        for (int y = 0; y < h; ++y)
            for (int c = 0; c < comps; ++c)
                column[static_cast<std::size_t>(y) * comps + c] = temp[(static_cast<std::size_t>(y) * W + i) * comps + c];
        for (int r = 0; r < H; ++r) {
            std::uint8_t* out = targetBits + static_cast<std::size_t>(flip ? H - 1 - r : r) * tStride + static_cast<std::size_t>(i) * comps;
            for (int c = 0; c < comps; ++c) {
                std::int64_t sum = 0;
                for (const Contributor& k : rows[static_cast<std::size_t>(r)])
                    sum += static_cast<std::int64_t>(k.weight) * column[static_cast<std::size_t>(k.index) * comps + c];
                out[c] = clampResult(sum);
            }
        }
        // Counted before the current column is added, so the last report may stay below 100. A
        // cancel here leaves the columns already written in the target.
        const int p = percent(static_cast<std::int64_t>(W) * h + static_cast<std::int64_t>(i) * H);
        if (p != previous) {
            previous = p;
            if (!reportProgress(progress, user, p, 100))
                return false;
        }
    }
    return true;
}

} // namespace imaging
