#pragma once
// The arithmetic of the picture view, apart from its window: the zoom of a fit box, the scaled
// size, the scale factor between the decoded bitmap and the window, band and paint rectangles
// scaled by it, and the selection a rubber band makes. Window pixels are zoomed picture pixels
// minus the scroll position. Products are taken in 64 bits (a zoom of 100 on a 32767-pixel side).

#include "news-scanner/documents/page_decoder.h"

namespace imaging {

// The scale factor's unit: f = FACTOR_UNIT means one window pixel per bitmap pixel.
constexpr int FACTOR_UNIT = 10000;

struct ScrollPoint {
    int x = 0;
    int y = 0;
};

// Zoom that fits a picture of native size nw × nh into a box of w × h (0: that side is free):
// 1.0 when it fits already, else 1 / the larger ratio.
double FitZoom(int nw, int nh, int w, int h);
// The native size × zoom, each rounded; exchanged for pages turned by 90 or 270 degrees.
void ScaledSize(int nw, int nh, double zoom, int rotation, int& width, int& height);
// Window pixels per FACTOR_UNIT bitmap pixels: zoom / the page's zoom-to-fit ratio, rounded.
int ScaleFactor(double zoom, double zoomToFit);
// A changed band of the bitmap in window pixels: left and top cut; right and bottom rounded up
// (one pixel more when enlarging, so neighbouring bands leave no seam), minus the scroll position.
Rect ScaleBandRect(const Rect& band, int factor, ScrollPoint scroll);
// A part of the bitmap in window pixels, rounded outwards, minus the scroll position.
Rect ScaleAreaRect(const Rect& area, int factor, ScrollPoint scroll);

// What a paint of the window rectangle `paint` copies: the block of the bitmap under it (within
// the bitmap's width × height) and where that block goes in the window.
struct PaintBlock {
    Rect source;
    Rect target;
};
PaintBlock PaintBlockFor(const Rect& paint, int factor, ScrollPoint scroll, int width, int height);

// Corners in any order to a rectangle with left <= right and top <= bottom.
Rect NormalizedRect(int x1, int y1, int x2, int y2);
Rect IntersectRect(const Rect& a, const Rect& b);
// The picture rectangle a rubber band from `anchor` to `point` (window pixels) selects: moved by
// the scroll position, clipped to the zoomed page, each edge divided by the zoom (rounded). Empty
// when the clipped band is no more than `minimum` pixels wide and high.
Rect SelectionFromBand(ScrollPoint anchor, ScrollPoint point, ScrollPoint scroll, double zoom, int nw, int nh,
                       int minimum);
// Selection (picture pixels) to zoomed picture pixels: each edge × zoom, rounded.
Rect ZoomRect(const Rect& picture, double zoom);
// Rows of the first decode step of a page: fewer for wide pictures, scaled to the decoded width.
int FirstStepRows(int nativeWidth, int decodedWidth);

} // namespace imaging
