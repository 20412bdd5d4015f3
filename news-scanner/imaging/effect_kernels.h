#pragma once
// The pixel kernels of the picture effects. Each reads a source Dib and writes a destination Dib
// that the front end has prepared (size, depth and table); it returns 1 on success and 0 when it
// refuses its input or the progress callback (rows) asks it to stop.

#include "news-scanner/imaging/dib.h"

#include <cstdint>

namespace imaging {

struct LevelsOptions {
    std::int32_t low = 0;
    std::int32_t high = 255;        // must be above low
    std::int32_t contrast = 0;      // × 0.02
    std::int32_t brightness = 0;    // × 2.55
    double gamma = 1.0;
};

struct OverlayOptions {
    std::int32_t strength = 100;    // percent of the overlay
    bool tile = false;
    bool transparent = false;       // overlay pixels of the transparent colour are skipped
    bool takeColor = false;         // the transparent colour is the overlay's top-left pixel
    std::int32_t red = 0, green = 0, blue = 0;
    std::int32_t x = 0, y = 0;      // the overlay's first stored pixel, in stored columns and rows
};

// Hue, saturation and lightness changes in percent; 24-bit.
int AdjustHlsPixels(const Dib& src, Dib& dst, int hue, int saturation, int lightness, ProgressCallback progress, void* user);
// Per-channel changes in percent; 24-bit.
int BalanceColorPixels(const Dib& src, Dib& dst, int red, int green, int blue, ProgressCallback progress, void* user);
// Light from azimuth and elevation (degrees) over an 8-bit grey picture; the result has a grey ramp.
int EmbossPixels(const Dib& src, Dib& dst, int azimuth, int elevation, int depth, ProgressCallback progress, void* user);
// 8-bit grey or 24-bit in, 24-bit out, coloured by hue and saturation (percent).
int ColorizePixels(const Dib& src, Dib& dst, int hue, int saturation, ProgressCallback progress, void* user);
int LevelsPixels(const Dib& src, Dib& dst, const LevelsOptions& options, ProgressCallback progress, void* user);
int ChannelLevelsPixels(const Dib& src, Dib& dst, const LevelsOptions& red, const LevelsOptions& green,
                        const LevelsOptions& blue, ProgressCallback progress, void* user);
// Input levels that clip `lowPercent` and `highPercent` of the pixels (8 or 24 bits).
int FindAutoLevels(const Dib& src, double lowPercent, double highPercent, int* low, int* high);
// The same per channel, in the order red, green, blue.
int FindChannelAutoLevels(const Dib& src, double lowPercent, double highPercent, int low[3], int high[3]);
// A multiple of 90 degrees (90 clockwise on screen); the destination has the turned size.
int RotatePixels(const Dib& src, Dib& dst, int angle, ProgressCallback progress, void* user);
int MirrorPixels(const Dib& src, Dib& dst, bool mirrorRows, bool turnOver, ProgressCallback progress, void* user);
// Rows counted from the picture's top; the rectangle must lie inside the picture.
int CropPixels(const Dib& src, Dib& dst, int left, int top, int right, int bottom, ProgressCallback progress, void* user);
int OverlayPixels(const Dib& src, const Dib& overlay, Dib& dst, const OverlayOptions& options, ProgressCallback progress,
                  void* user);
// 4-, 8- and 16-bit pictures are copied; 24-bit ones go through RedEyePixels.
int RemoveRedEyePixels(const Dib& src, Dib& dst, int sensitivity, double left, double top, double right, double bottom,
                       int type, std::uint32_t color, ProgressCallback progress, void* user);
int RedEyePixels(const Dib& src, Dib& dst, int sensitivity, double left, double top, double right, double bottom,
                 int type, std::uint32_t color, ProgressCallback progress, void* user);
int GreyHistogram(const Dib& src, std::uint32_t counts[256]);
// Any of the four sets may be null.
int ChannelHistograms(const Dib& src, std::uint32_t* red, std::uint32_t* green, std::uint32_t* blue, std::uint32_t* luma);

// Colour model helpers shared by the kernels: fractions 0..1, hue in turns.
void RgbToHls(double r, double g, double b, double& h, double& l, double& s, bool& hasHue);
void HlsToRgb(double h, double l, double s, double& r, double& g, double& b);

} // namespace imaging
