// Colour kernels: hue/lightness/saturation, colour balance, colourise, levels, histograms and
// automatic levels.

#include "news-scanner/imaging/effect_kernels.h"

#include "news-scanner/imaging/kernel_support.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace imaging {

// Takes channels in 0..1 and gives hue, lightness and saturation in 0..1. Greys have no hue: they
// leave early with h and s at 0 and hasHue false, which also keeps the divisions below away from a
// zero spread.
void RgbToHls(double r, double g, double b, double& h, double& l, double& s, bool& hasHue) {
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    l = (mx + mn) / 2;
    h = 0;
    s = 0;
    hasHue = mx != mn;
    if (!hasHue)
        return;
    const double d = mx - mn;
    s = l <= 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
    // The largest channel picks the third of the circle, and the difference of the other two gives
    // the place in it. Red 1, green 0, blue 0.5 gives -0.5, then -0.083 after the division by 6,
    // and wraps to 0.917.
    if (r == mx)
        h = (g - b) / d;
    else if (g == mx)
        h = 2 + (b - r) / d;
    else
        h = 4 + (r - g) / d;
    h /= 6;
    if (h < 0)
        h += 1;
}

namespace {

// One channel's value at its place on the hue circle: it climbs from m1 to m2 over the first
// sixth, stays at m2 up to a half, falls back by two thirds and rests at m1. The floor wraps h, so
// HlsToRgb can pass h plus or minus a third as it is.
double hueValue(double m1, double m2, double h) {
    h -= std::floor(h);
    if (h < 1.0 / 6)
        return m1 + (m2 - m1) * h * 6;
    if (h < 0.5)
        return m2;
    if (h < 2.0 / 3)
        return m1 + (m2 - m1) * (2.0 / 3 - h) * 6;
    return m1;
}

// Clamping comes before the cast, since converting an out-of-range double to a byte is undefined.
// 0.5 gives 128.
std::uint8_t toByte(double v) { return static_cast<std::uint8_t>(std::clamp(v * 255 + 0.5, 0.0, 255.0)); }

// The weights add up to 1000, so white stays exactly 255 and the result fits a 256-entry table.
int luma1000(int r, int g, int b) { return (299 * r + 587 * g + 114 * b) / 1000; }

} // namespace

void HlsToRgb(double h, double l, double s, double& r, double& g, double& b) {
    if (s == 0) {
        r = g = b = l;
        return;
    }
    // m2 is the value of the strongest channel and m1 of the weakest, with l midway between them.
    // For l = 0.5 and s = 1 they are 1 and 0.
    const double m2 = l <= 0.5 ? l * (1 + s) : l + s - l * s;
    const double m1 = 2 * l - m2;
    r = hueValue(m1, m2, h + 1.0 / 3);
    g = hueValue(m1, m2, h);
    b = hueValue(m1, m2, h - 1.0 / 3);
}

int AdjustHlsPixels(const Dib& src, Dib& dst, int hue, int saturation, int lightness, ProgressCallback progress, void* user) {
    if (!samePlain(src, dst, 24))
        return 0;
    // Pixels are stored blue, green, red, hence the reversed indices on reading and writing.
    return forEachPixel24(src, dst, progress, user, [&](const std::uint8_t* in, std::uint8_t* out) {
        double h, l, s;
        bool hasHue;
        RgbToHls(in[2] / 255.0, in[1] / 255.0, in[0] / 255.0, h, l, s, hasHue);
        // Greys skip the hue and saturation changes. Their hue is a placeholder 0, so adding
        // saturation would tint them red.
        if (hasHue) {
            // A hue of 100 is a full turn. The single wrap suffices for shifts of -100..100.
            h += hue / 100.0;
            if (h < 0)
                h += 1;
            else if (h > 1)
                h -= 1;
            s = std::clamp(s + saturation / 100.0, 0.0, 1.0);
        }
        l = std::clamp(l + lightness / 100.0, 0.0, 1.0);
        double r, g, b;
        if (hasHue)
            HlsToRgb(h, l, s, r, g, b);
        else
            r = g = b = l;
        out[0] = toByte(b);
        out[1] = toByte(g);
        out[2] = toByte(r);
    });
}

int BalanceColorPixels(const Dib& src, Dib& dst, int red, int green, int blue, ProgressCallback progress, void* user) {
    if (!samePlain(src, dst, 24))
        return 0;
    // In stored byte order, blue first. Each value is a percentage change: red = 20 turns 200 into
    // 240, and -100 removes the channel.
    const double factor[3] = {1 + blue / 100.0, 1 + green / 100.0, 1 + red / 100.0};
    return forEachPixel24(src, dst, progress, user, [&](const std::uint8_t* in, std::uint8_t* out) {
        for (int c = 0; c < 3; ++c)
            out[c] = static_cast<std::uint8_t>(std::clamp(in[c] * factor[c], 0.0, 255.0) + 0.5);
    });
}

int ColorizePixels(const Dib& src, Dib& dst, int hue, int saturation, ProgressCallback progress, void* user) {
    if (src.IsEmpty() || dst.IsEmpty() || src.Header()->biCompression != BI_RGB || dst.BitCount() != 24 ||
        (src.BitCount() != 8 && src.BitCount() != 24) || !sameSize(src, dst))
        return 0;
    // The colour depends only on a pixel's grey value, so 256 conversions serve the whole picture.
    // Lightness is i / 256 and stops just short of 1: without saturation, grey 128 stays 128 but
    // 255 becomes 254.
    std::uint8_t table[256][3];
    for (int i = 0; i < 256; ++i) {
        double r, g, b;
        const double l = i / 256.0;
        if (saturation == 0 || hue == -100)
            r = g = b = l;
        else
            HlsToRgb(hue / 100.0, l, saturation / 100.0, r, g, b);
        table[i][0] = toByte(b);
        table[i][1] = toByte(g);
        table[i][2] = toByte(r);
    }
    const int w = src.Width();
    for (int y = 0; y < src.Height(); ++y) {
        const std::uint8_t* in = rowOf(src, y);
        std::uint8_t* out = rowOf(dst, y);
        for (int x = 0; x < w; ++x) {
            // For 8-bit input the stored byte itself is the table index; the palette is not
            // consulted.
            const int v = src.BitCount() == 8 ? in[x] : luma1000(in[3 * x + 2], in[3 * x + 1], in[3 * x]) ;
            std::copy_n(table[std::min(v, 255)], 3, out + 3 * x);
        }
        // A false answer from the progress report ends the work with 0, leaving the rows done so
        // far in dst.
        if (!reportProgress(progress, user, y + 1, src.Height()))
            return 0;
    }
    return 1;
}

namespace {

// Maps every byte of an 8-bit or 24-bit picture through a table (one per channel for 24 bits).
int mapThroughTables(const Dib& src, Dib& dst, const std::uint8_t (*tables)[256], ProgressCallback progress, void* user) {
    const int w = src.Width();
    const int bytes = src.BitCount() / 8;
    for (int y = 0; y < src.Height(); ++y) {
        const std::uint8_t* in = rowOf(src, y);
        std::uint8_t* out = rowOf(dst, y);
        // The remainder selects the channel table: blue, green, red for 24 bits, and table 0
        // throughout for 8 bits.
        for (int x = 0; x < w * bytes; ++x)
            out[x] = tables[x % bytes][in[x]];
        if (!reportProgress(progress, user, y + 1, src.Height()))
            return 0;
    }
    return 1;
}

// Negative values are raised to 0 first, because pow of a negative base with a fractional exponent
// is NaN. A gamma above 1 brightens: 0.25 at gamma 2 becomes 0.5, stored as 128.
std::uint8_t levelsEntry(double v, double gamma) {
    return toByte(std::pow(std::max(v, 0.0), 1.0 / gamma));
}

} // namespace

int LevelsPixels(const Dib& src, Dib& dst, const LevelsOptions& o, ProgressCallback progress, void* user) {
    const int bits = src.BitCount();
    // low must be below high, as their difference is a divisor. Writing the gamma test as a
    // negation also rejects NaN.
    if (o.low >= o.high || !(o.gamma > 0) || !samePlain(src, dst, bits) || (bits != 8 && bits != 24))
        return 0;
    const int count = bits == 8 ? src.ColorCount() : 256;
    std::uint8_t tables[3][256] = {};
    for (int i = 0; i < count; ++i) {
        // An 8-bit table runs from palette index to new grey, so the input is the entry's green
        // value rather than the index.
        const double value = bits == 8 ? src.Colors()[i].rgbGreen : i;
        // Stretches low..high to 0..255: with 50 and 200, a value of 125 becomes 127.5.
        const double r = (value - o.low) * 255.0 / (o.high - o.low);
        const double s = (std::sin((i - 127.5) * std::numbers::pi / 255) + 1) * 127.5;
        // Contrast blends the straight line r towards the sine curve s, reaching it fully at 50.
        // Brightness shifts by percent of the full range.
        const double v = (r + (s - r) * o.contrast * 0.02 + o.brightness * 2.55) / 255;
        tables[0][i] = tables[1][i] = tables[2][i] = levelsEntry(v, o.gamma);
    }
    // The mapped bytes are grey values now, no longer indices into the source palette.
    if (bits == 8)
        setGreyRamp(dst);
    return mapThroughTables(src, dst, tables, progress, user);
}

int ChannelLevelsPixels(const Dib& src, Dib& dst, const LevelsOptions& red, const LevelsOptions& green,
                        const LevelsOptions& blue, ProgressCallback progress, void* user) {
    // Reordered to the stored byte order, so that index c matches the table mapThroughTables uses
    // for that byte. Of the options just low, high and gamma take effect here.
    const LevelsOptions* byByte[3] = {&blue, &green, &red};
    for (const LevelsOptions* o : byByte)
        if (o->low >= o->high || !(o->gamma > 0))
            return 0;
    if (!samePlain(src, dst, 24))
        return 0;
    std::uint8_t tables[3][256];
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i) {
            const LevelsOptions& o = *byByte[c];
            tables[c][i] = i < o.low ? 0 : levelsEntry((i - o.low) * 255.0 / (o.high - o.low) / 255, o.gamma);
        }
    return mapThroughTables(src, dst, tables, progress, user);
}

int GreyHistogram(const Dib& src, std::uint32_t counts[256]) {
    // Cleared before the checks, so a refused picture leaves zero counts.
    std::fill(counts, counts + 256, 0u);
    if (src.IsEmpty() || src.Header()->biCompression != BI_RGB || (src.BitCount() != 8 && src.BitCount() != 24))
        return 0;
    const int w = src.Width();
    for (int y = 0; y < src.Height(); ++y) {
        const std::uint8_t* in = rowOf(src, y);
        for (int x = 0; x < w; ++x)
            ++counts[src.BitCount() == 8 ? in[x] : luma1000(in[3 * x + 2], in[3 * x + 1], in[3 * x])];
    }
    return 1;
}

int ChannelHistograms(const Dib& src, std::uint32_t* red, std::uint32_t* green, std::uint32_t* blue, std::uint32_t* luma) {
    // A null pointer means that histogram is not wanted; the others are still filled.
    for (std::uint32_t* set : {red, green, blue, luma})
        if (set != nullptr)
            std::fill(set, set + 256, 0u);
    if (src.IsEmpty() || src.Header()->biCompression != BI_RGB || src.BitCount() != 24)
        return 0;
    const int w = src.Width();
    for (int y = 0; y < src.Height(); ++y) {
        const std::uint8_t* in = rowOf(src, y);
        for (int x = 0; x < w; ++x) {
            const int b = in[3 * x], g = in[3 * x + 1], r = in[3 * x + 2];
            if (red != nullptr)
                ++red[r];
            if (green != nullptr)
                ++green[g];
            if (blue != nullptr)
                ++blue[b];
            if (luma != nullptr)
                ++luma[luma1000(r, g, b)];
        }
    }
    return 1;
}

namespace {

// Walks the histogram from either end until more than the threshold's share has been added.
void clipLevels(const std::uint32_t counts[256], std::int64_t pixels, double lowPercent, double highPercent, int& low, int& high) {
    // The share is rounded to whole pixels and must be exceeded. For 1000 pixels at 1 percent the
    // limit is 10: counts of 8 and 5 in levels 0 and 1 pass it at level 1, so low becomes 2.
    const auto lowLimit = static_cast<std::int64_t>(pixels * lowPercent / 100 + 0.5);
    const auto highLimit = static_cast<std::int64_t>(pixels * highPercent / 100 + 0.5);
    std::int64_t sum = 0;
    // 256, and -1 for high, remain when the limit is never passed, as at 100 percent. The ends may
    // also cross: a picture of one grey 128 gives low 129 and high 127 at 0 percent, a pair
    // LevelsPixels refuses.
    low = 256;
    for (int i = 0; i < 256; ++i) {
        sum += counts[i];
        if (sum > lowLimit) {
            low = i + 1;
            break;
        }
    }
    sum = 0;
    high = -1;
    for (int i = 255; i >= 0; --i) {
        sum += counts[i];
        if (sum > highLimit) {
            high = i - 1;
            break;
        }
    }
}

} // namespace

int FindAutoLevels(const Dib& src, double lowPercent, double highPercent, int* low, int* high) {
    std::uint32_t counts[256];
    if (!GreyHistogram(src, counts))
        return 0;
    // low and high must not be null; they are written only when the histogram succeeded.
    clipLevels(counts, static_cast<std::int64_t>(src.Width()) * src.Height(), lowPercent, highPercent, *low, *high);
    return 1;
}

int FindChannelAutoLevels(const Dib& src, double lowPercent, double highPercent, int low[3], int high[3]) {
    std::uint32_t counts[3][256];
    if (!ChannelHistograms(src, counts[0], counts[1], counts[2], nullptr))
        return 0;
    const std::int64_t pixels = static_cast<std::int64_t>(src.Width()) * src.Height();
    // Results are ordered red, green, blue, the reverse of the stored bytes.
    for (int c = 0; c < 3; ++c)
        clipLevels(counts[c], pixels, lowPercent, highPercent, low[c], high[c]);
    return 1;
}

} // namespace imaging
