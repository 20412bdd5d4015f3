#pragma once
// The calls the rest of the program makes to change a Dib as a whole: convert its pixel format,
// reduce its colours for an 8- or 16-bit display, crop, turn, flip and adjust it, and build the
// halftone palette of 8-bit screens. None changes its source; each returns a new Dib, none on
// failure, or (ConvertDibFormat, AdaptDibToDisplay) the source itself when nothing needs doing.

#include "news-scanner/imaging/dib.h"
#include "news-scanner/imaging/effect_kernels.h"
#include "news-scanner/imaging/pixel_format.h"
#include "platform/gfx/palette.h"

namespace imaging {

DibPtr ConvertDibFormat(const DibPtr& source, PixelFormat target, ProgressCallback progress, void* user);
// Mode 0 no dither, 1 ordered, 2 Floyd-Steinberg, 3 median cut (8 bits only); depth 8 with 2-256
// colours, or depth 16 with colours 0 and mode 0 or 1. The callback is accepted and not called.
DibPtr ReduceDibColors(const Dib& source, int mode, int depth, int colors, ProgressCallback progress, void* user);
// Fits a picture to the screen's depth (see platform::gfx::ScreenBitsPerPixel).
DibPtr AdaptDibToDisplay(const DibPtr& source, bool fine, ProgressCallback progress, void* user);
// The 240-colour halftone palette whose indices the one-pass quantiser produces for 240 colours.
platform::gfx::Palette CreateHalftonePalette(double gamma);
// The rectangle is clipped to the picture; none when nothing of it is inside.
DibPtr CropDib(const Dib& source, int left, int top, int right, int bottom, ProgressCallback progress, void* user);
DibPtr RotateDib(const Dib& source, int angle, ProgressCallback progress, void* user);
DibPtr FlipDib(const Dib& source, bool horizontal, bool vertical, ProgressCallback progress, void* user);
DibPtr AdjustDibHsl(const Dib& source, int hue, int saturation, int lightness, ProgressCallback progress, void* user);
DibPtr AdjustDibChannels(const Dib& source, int red, int green, int blue, ProgressCallback progress, void* user);
DibPtr EmbossDib(const Dib& source, int azimuth, int elevation, int depth, ProgressCallback progress, void* user);
DibPtr AdjustDibContrast(const Dib& source, int contrast, int brightness, ProgressCallback progress, void* user);
DibPtr ApplyDibLevels(const Dib& source, const LevelsOptions& levels, ProgressCallback progress, void* user);
DibPtr ApplyDibChannelLevels(const Dib& source, const LevelsOptions& blue, const LevelsOptions& green,
                             const LevelsOptions& red, ProgressCallback progress, void* user);
DibPtr AutoLevelDib(const Dib& source, double lowClip, double highClip, ProgressCallback progress, void* user);
DibPtr CombineDibs(const Dib& first, const Dib& second, const OverlayOptions& options, ProgressCallback progress, void* user);
// Red-eye removal: the mode is the sensitivity, the doubles the region (left, top, right, bottom
// as fractions), then the recolour type and the colour (0xRRGGBB).
DibPtr TransformDibColors(const Dib& source, int mode, double left, double top, double right, double bottom, int type,
                          int color, ProgressCallback progress, void* user);

} // namespace imaging
