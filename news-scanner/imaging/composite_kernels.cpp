// Kernels that look at neighbourhoods or a second picture: emboss, overlay and red-eye removal.

#include "news-scanner/imaging/effect_kernels.h"

#include "news-scanner/imaging/kernel_support.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstring>
#include <new>
#include <vector>

namespace imaging {

namespace {

double radians(int degrees) { return degrees * std::numbers::pi / 180.0; }

std::uint8_t saturate(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

} // namespace

// Treats grey values as heights and lights the surface from one direction. Each inner pixel gets
// the dot product of the light vector and the unit normal, which comes from the brightness slopes
// across its 3 x 3 neighbourhood.
int EmbossPixels(const Dib& src, Dib& dst, int azimuth, int elevation, int depth, ProgressCallback progress, void* user) {
    if (!samePlain(src, dst, 8) || !IsGreyPalette(*src.Info()) || depth == 0)
        return 0;
    const double az = radians(azimuth), el = radians(elevation);
    // The light vector has a length of about 255, so its dot product with a unit normal is already
    // a grey value.
    const int lx = static_cast<int>(std::cos(el) * std::cos(az) * 255.9);
    const int ly = static_cast<int>(std::cos(el) * std::sin(az) * 255.9);
    const int lz = static_cast<int>(std::sin(el) * 255.9);
    // The normal's upright part: a greater depth makes it smaller and the slopes count for more.
    // It is an integer division, hence the refusal of depth 0 above.
    const int nz = 1530 / depth;
    // A flat area faces straight up and receives just lz; at elevation 30 that is 127. The
    // outermost pixels lack neighbours and get the same grey.
    const std::uint8_t background = saturate(lz);
    setGreyRamp(dst);
    const int w = src.Width(), h = src.Height();
    const RGBQUAD* table = src.Colors();
    const int rowsUp = src.Header()->biHeight > 0 ? 1 : -1;
    const auto value = [&](int x, int y) { return static_cast<int>(table[rowOf(src, y)[x]].rgbGreen); };
    for (int y = 0; y < h; ++y) {
        std::uint8_t* out = rowOf(dst, y);
        if (y == 0 || y == h - 1) {
            std::memset(out, background, static_cast<std::size_t>(w));
        } else {
            out[0] = background;
            out[w - 1] = background;
            for (int x = 1; x + 1 < w; ++x) {
                // Left column minus right column: brightness that falls to the right gives a
                // positive nx, which a light with positive lx brightens.
                const int nx = value(x - 1, y - 1) + value(x - 1, y) + value(x - 1, y + 1) - value(x + 1, y - 1) -
                               value(x + 1, y) - value(x + 1, y + 1);
                // The row above in the picture is the next stored row (of a bottom-up picture).
                const int ny = rowsUp * (value(x - 1, y + 1) + value(x, y + 1) + value(x + 1, y + 1) - value(x - 1, y - 1) -
                               value(x, y - 1) - value(x + 1, y - 1));
                // Besides saving work, this keeps the square root below from being zero when a
                // depth above 1530 has made nz 0.
                if (nx == 0 && ny == 0) {
                    out[x] = background;
                    continue;
                }
                const double dot = static_cast<double>(nx) * lx + static_cast<double>(ny) * ly + static_cast<double>(nz) * lz;
                // A negative product means the slope faces away from the light, and it turns
                // black.
                out[x] = dot < 0 ? 0 : saturate(static_cast<int>(dot / std::sqrt(double(nx) * nx + double(ny) * ny + double(nz) * nz)));
            }
        }
        if (!reportProgress(progress, user, y + 1, h))
            return 0;
    }
    return 1;
}

int OverlayPixels(const Dib& src, const Dib& overlay, Dib& dst, const OverlayOptions& o, ProgressCallback progress, void* user) {
    const int bits = src.BitCount();
    if ((bits != 8 && bits != 24) || !samePlain(src, dst, bits) || overlay.IsEmpty() || overlay.BitCount() != bits ||
        overlay.Header()->biCompression != BI_RGB)
        return 0;
    const int bytes = bits / 8;
    const int w = src.Width(), h = src.Height(), ow = overlay.Width(), oh = overlay.Height();
    std::uint8_t key[3] = {saturate(o.blue), saturate(o.green), saturate(o.red)};
    // The key colour is the first pixel of the overlay's last stored row, replacing the one given
    // in the options.
    if (o.takeColor)
        std::memcpy(key, rowOf(overlay, oh - 1), static_cast<std::size_t>(bytes));
    if (bits == 8 && !o.takeColor)
        key[0] = saturate(o.green);  // an 8-bit picture compares its one grey byte
    const int strength = o.strength;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = rowOf(src, y);
        std::uint8_t* out = rowOf(dst, y);
        // The whole row is copied first, so pixels outside the overlay or equal to the key can
        // simply be skipped.
        std::memcpy(out, in, src.Stride());
        // Tiling repeats the overlay from the first stored row and column and ignores the offsets.
        // Otherwise the subtraction is made in 64 bits, so that extreme offsets cannot overflow.
        const std::int64_t oy = o.tile ? y % oh : static_cast<std::int64_t>(y) - o.y;
        if (oy >= 0 && oy < oh) {
            const std::uint8_t* over = rowOf(overlay, static_cast<int>(oy));
            for (int x = 0; x < w; ++x) {
                const std::int64_t ox = o.tile ? x % ow : static_cast<std::int64_t>(x) - o.x;
                if (ox < 0 || ox >= ow)
                    continue;
                const std::uint8_t* ov = over + ox * bytes;
                if (o.transparent && std::memcmp(ov, key, static_cast<std::size_t>(bytes)) == 0)
                    continue;
                // strength is the overlay's percentage: 200 under 100 at strength 25 gives (75 *
                // 200 + 25 * 100) / 100 = 175. With 8 bits the stored bytes are mixed, without
                // regard to either palette.
                for (int c = 0; c < bytes; ++c)
                    out[x * bytes + c] = saturate(((100 - strength) * in[x * bytes + c] + strength * ov[c]) / 100);
            }
        }
        if (!reportProgress(progress, user, y + 1, h))
            return 0;
    }
    return 1;
}

// Works in passes over an ellipse inside the given region: score each pixel's redness, derive a
// threshold from the scores, mark what lies above it, drop isolated marks, then recolour what is
// left according to type.
int RedEyePixels(const Dib& src, Dib& dst, int sensitivity, double left, double top, double right, double bottom, int type,
                 std::uint32_t color, ProgressCallback progress, void* user) {
    if (!samePlain(src, dst, 24))
        return 0;
    const int w = src.Width(), h = src.Height();
    // dst starts as a full copy; the last pass then changes only the kept pixels.
    std::memcpy(dst.Bits(), src.Bits(), src.BitsSize());
    // The region in stored columns and rows, held inside the picture.
    const auto cut = [](double v, int limit) { return v > 0 ? static_cast<int>(std::min(v, static_cast<double>(limit))) : 0; };
    const int x0 = cut(w * left, w), x1 = cut(w * right, w);
    // The edges are fractions of the picture measured from the top, but rows are counted from the
    // bottom, so they swap: with 100 rows, top 0.2 and bottom 0.5 give y0 = 50 and y1 = 80.
    const int y0 = cut(h * (1 - bottom), h), y1 = cut(h * (1 - top), h);
    const int cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, rx = (x1 - x0) / 2, ry = (y1 - y0) / 2;
    // Too small for an ellipse, and ry is a divisor below. The plain copy counts as success.
    if (rx <= 0 || ry <= 0)
        return reportProgress(progress, user, h, h) ? 1 : 0;
    // Columns of row y strictly inside the ellipse: (from, to) exclusive.
    const auto span = [&](int y, double& from, double& to) {
        // Ellipse equation solved for x: with rx 20 and ry 10, a row 6 from the centre has t =
        // 0.64 and reaches 16 columns to each side.
        const double t = 1.0 - double(y - cy) * (y - cy) / (double(ry) * ry);
        const double half = rx * std::sqrt(std::max(t, 0.0));
        from = cx - half;
        to = cx + half;
    };
    std::vector<double> values;
    std::vector<std::uint8_t> marks, kept;
    try {
        values.assign(static_cast<std::size_t>(w) * h, 0.0);
        marks.assign(static_cast<std::size_t>(w) * h, 0);
        kept.assign(static_cast<std::size_t>(w) * h, 0);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    const auto inArea = [&](int x, int y, double from, double to) { return y > y0 && y < y1 && x > from && x < to; };
    double sum = 0, maximum = 0, minimum = 1.0;
    // Starting at 1 keeps the mean's divisor above zero; n pixels are thus averaged over n + 1.
    int count = 1;
    for (int y = y0 + 1; y < y1; ++y) {
        double from, to;
        span(y, from, to);
        const std::uint8_t* in = rowOf(src, y);
        for (int x = std::max(0, static_cast<int>(from)); x < w && x < to; ++x) {
            if (!inArea(x, y, from, to))
                continue;
            // The three weights cancel out, so a grey scores about 0, pure red 0.596, and greenish
            // or bluish pixels fall below zero.
            const double i = 0.596 * std::cbrt(in[3 * x + 2] / 255.0) - 0.275 * std::cbrt(in[3 * x + 1] / 255.0) -
                             0.321 * std::cbrt(in[3 * x] / 255.0);
            values[static_cast<std::size_t>(y) * w + x] = i;
            sum += i;
            ++count;
            maximum = std::max(maximum, i);
            minimum = std::min(minimum, i);
        }
    }
    // Higher sensitivity lowers the threshold and marks more: the factor runs from about 2 at 0
    // through 1 at 128 to 0.25 at 255.
    const double factor = sensitivity < 128 ? (255 - sensitivity) / 127.0 : (255 - sensitivity) * 1.5 / 254 + 0.25;
    const double threshold = factor * (sum / count + (maximum - minimum) * 0.2);
    for (int y = y0 + 1; y < y1; ++y) {
        double from, to;
        span(y, from, to);
        for (int x = std::max(0, static_cast<int>(from)); x < w && x < to; ++x)
            if (inArea(x, y, from, to) && values[static_cast<std::size_t>(y) * w + x] > threshold)
                marks[static_cast<std::size_t>(y) * w + x] = 1;
    }
    // A mark stays when at least 3 of its 3 × 3 block are marked; border pixels keep their own.
    kept = marks;
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x) {
            if (!marks[static_cast<std::size_t>(y) * w + x])
                continue;
            int n = 0;
            // Counts from marks while writing to kept, so that a mark dropped earlier does not
            // affect its neighbours. The pixel counts itself, which means two marked neighbours
            // are enough.
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    n += marks[static_cast<std::size_t>(y + dy) * w + x + dx];
            kept[static_cast<std::size_t>(y) * w + x] = n >= 3;
        }
    double colourH = 0, colourL = 0, colourS = 0;
    bool colourHue = false;
    // color holds red in bits 16 to 23, green in 8 to 15 and blue in the lowest byte. The result
    // matters just to the default case below.
    RgbToHls(((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0, colourH, colourL, colourS, colourHue);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* out = rowOf(dst, y);
        for (int x = 0; x < w; ++x) {
            if (!kept[static_cast<std::size_t>(y) * w + x])
                continue;
            std::uint8_t* p = out + 3 * x;
            // Read before the switch, because the cases overwrite channels that later lines still
            // need.
            const int b = p[0], g = p[1], r = p[2];
            switch (type) {
            case 0:
                // Pulls red towards the other two: with red 200, green 50 and blue 40 it becomes
                // (200 + 180) / 5 = 76. Blue rises to 50 and green is kept.
                p[2] = saturate((r + (b + g) * 2) / 5);
                p[0] = saturate(std::max(b + 10, g));
                break;
            case 1:
                p[2] = saturate((r + (b + g) * 2) / 5);
                p[0] = p[1] = static_cast<std::uint8_t>(std::min(b, g));
                break;
            case 2:
                p[2] = static_cast<std::uint8_t>(std::max(b, g));
                p[1] = saturate(g + 10);
                break;
            case 3: {
                // A neutral grey at 80 percent of the pixel's lightness: the same example gives
                // 120 * 0.8 = 96.
                const double l = (std::max({r, g, b}) + std::min({r, g, b})) / 2.0 / 255.0 * 0.8;
                p[0] = p[1] = p[2] = static_cast<std::uint8_t>(std::clamp(l * 255 + 0.5, 0.0, 255.0));
                break;
            }
            // Every other type takes hue and saturation from color and scales the pixel's own
            // lightness by that of color, so highlights stay lighter than their surroundings. A
            // grey color yields a grey pixel.
            default: {
                const double l = (std::max({r, g, b}) + std::min({r, g, b})) / 2.0 / 255.0 * colourL;
                double nr, ng, nb;
                HlsToRgb(colourH, l, colourHue ? colourS : 0.0, nr, ng, nb);
                p[0] = static_cast<std::uint8_t>(std::clamp(nb * 255 + 0.5, 0.0, 255.0));
                p[1] = static_cast<std::uint8_t>(std::clamp(ng * 255 + 0.5, 0.0, 255.0));
                p[2] = static_cast<std::uint8_t>(std::clamp(nr * 255 + 0.5, 0.0, 255.0));
                break;
            }
            }
        }
        if (!reportProgress(progress, user, y + 1, h))
            return 0;
    }
    return 1;
}

int RemoveRedEyePixels(const Dib& src, Dib& dst, int sensitivity, double left, double top, double right, double bottom,
                       int type, std::uint32_t color, ProgressCallback progress, void* user) {
    const int bits = src.BitCount();
    if (bits == 24)
        return RedEyePixels(src, dst, sensitivity, left, top, right, bottom, type, color, progress, user);
    // These depths are accepted but only copied, palette included, and the call still reports
    // success; the region, type and color have no effect on them. Other depths return 0.
    if ((bits != 4 && bits != 8 && bits != 16) || !samePlain(src, dst, bits))
        return 0;
    std::memcpy(dst.Bits(), src.Bits(), src.BitsSize());
    std::memcpy(dst.Colors(), src.Colors(), sizeof(RGBQUAD) * 256);
    return reportProgress(progress, user, src.Height(), src.Height()) ? 1 : 0;
}

} // namespace imaging
