/*
 * Converts between three pixel scales: native picture pixels, pixels of the decoded bitmap, and
 * window pixels, which are zoomed and then scrolled. FitZoom and ScaledSize work from the native
 * size, and ScaleFactor turns a zoom into the integer factor that the band and paint functions
 * take. ScaleBandRect and ScaleAreaRect go from bitmap to window, while PaintBlockFor goes back
 * from window to bitmap and then forward again for its target. The functions keep no state, so the
 * caller must pass the same factor and scroll position to calls whose results have to line up.
 */
#include "news-scanner/imageview/view_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace imaging {

namespace {

// Halves go up, also below zero: 166.5 gives 167 and -2.5 gives -2.
int Round(double value) { return static_cast<int>(std::floor(value + 0.5)); }
int CutDown(std::int64_t f, int edge) { return static_cast<int>(f * edge / FACTOR_UNIT); }
int RoundUp(std::int64_t f, int edge) { return static_cast<int>((f * edge + FACTOR_UNIT - 1) / FACTOR_UNIT); }
// Bitmap pixels of a window edge: the opposite of CutDown and RoundUp.
int ToBitmapDown(std::int64_t f, int edge) { return static_cast<int>(std::int64_t{edge} * FACTOR_UNIT / f); }
int ToBitmapUp(std::int64_t f, int edge) { return static_cast<int>((std::int64_t{edge} * FACTOR_UNIT + f - 1) / f); }

} // namespace

double FitZoom(int nw, int nh, int w, int h) {
    const double sx = w == 0 ? 1.0 : static_cast<double>(nw) / w;
    const double sy = h == 0 ? 1.0 : static_cast<double>(nh) / h;
    // The ratios are picture over box, so the larger one belongs to the tighter side: 2000 x 1000
    // in 800 x 600 gives 2.5 and 1.67, hence 1 / 2.5 = 0.4.
    if (sx > 1.0 || sy > 1.0) {
        return 1.0 / std::max(sx, sy);
    }
    return 1.0;
}

void ScaledSize(int nw, int nh, double zoom, int rotation, int& width, int& height) {
    width = Round(nw * zoom);
    height = Round(nh * zoom);
    if (rotation != 0 && rotation != 180) {
        std::swap(width, height);
    }
}

int ScaleFactor(double zoom, double zoomToFit) {
    if (zoomToFit <= 0.0) {
        return FACTOR_UNIT;
    }
    // Held at 1 or more because the factor is later a divisor in the way back to bitmap pixels.
    return std::max(1, Round(zoom / zoomToFit * FACTOR_UNIT));
}

Rect ScaleBandRect(const Rect& band, int factor, ScrollPoint scroll) {
    const std::int64_t f = factor;
    Rect r;
    r.left = CutDown(f, band.left) - scroll.x;
    r.top = CutDown(f, band.top) - scroll.y;
    if (factor <= FACTOR_UNIT) {
        r.right = RoundUp(f, band.right) - scroll.x;
        r.bottom = RoundUp(f, band.bottom) - scroll.y;
    } else {
        // At factor 25000 a right edge of 7 becomes 8 * 2.5 = 20, while the next band starts at
        // 17, so the two overlap.
        r.right = CutDown(f, band.right + 1) - scroll.x;
        r.bottom = CutDown(f, band.bottom + 1) - scroll.y;
    }
    return r;
}

Rect ScaleAreaRect(const Rect& area, int factor, ScrollPoint scroll) {
    const std::int64_t f = factor;
    return {CutDown(f, area.left) - scroll.x, CutDown(f, area.top) - scroll.y, RoundUp(f, area.right) - scroll.x,
            RoundUp(f, area.bottom) - scroll.y};
}

PaintBlock PaintBlockFor(const Rect& paint, int factor, ScrollPoint scroll, int width, int height) {
    const std::int64_t f = std::max(factor, 1);
    PaintBlock block;
    block.source.left = std::max(0, ToBitmapDown(f, paint.left + scroll.x));
    block.source.top = std::max(0, ToBitmapDown(f, paint.top + scroll.y));
    block.source.right = std::min(width, ToBitmapUp(f, paint.right + scroll.x));
    block.source.bottom = std::min(height, ToBitmapUp(f, paint.bottom + scroll.y));
    // Scaled from the widened source, so the target may overhang the paint: at zoom 2 and scroll
    // 10, window edge 21 needs bitmap edge 16, which lands on 22.
    block.target = ScaleAreaRect(block.source, factor, scroll);
    return block;
}

Rect NormalizedRect(int x1, int y1, int x2, int y2) {
    return {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

Rect IntersectRect(const Rect& a, const Rect& b) {
    Rect r {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    if (r.Empty()) {
        return {};
    }
    return r;
}

Rect SelectionFromBand(ScrollPoint anchor, ScrollPoint point, ScrollPoint scroll, double zoom, int nw, int nh,
                       int minimum) {
    Rect band = NormalizedRect(anchor.x, anchor.y, point.x, point.y);
    band = {band.left + scroll.x, band.top + scroll.y, band.right + scroll.x, band.bottom + scroll.y};
    band = IntersectRect(band, {0, 0, Round(nw * zoom), Round(nh * zoom)});
    // Measured in zoomed pixels after clipping; a band that exceeds the minimum in just one
    // direction still counts.
    if (band.right - band.left <= minimum && band.bottom - band.top <= minimum) {
        return {};
    }
    if (zoom <= 0.0) {
        return {};
    }
    return {Round(band.left / zoom), Round(band.top / zoom), Round(band.right / zoom), Round(band.bottom / zoom)};
}

Rect ZoomRect(const Rect& picture, double zoom) {
    return {Round(picture.left * zoom), Round(picture.top * zoom), Round(picture.right * zoom),
            Round(picture.bottom * zoom)};
}

int FirstStepRows(int nativeWidth, int decodedWidth) {
    if (nativeWidth <= 0) {
        return 20;
    }
    // Turns negative from a width of 4200 on, which the clamp below lifts to one row.
    const int rows = 20 - nativeWidth / 200;
    const std::int64_t scaled = std::int64_t{rows} * (decodedWidth > 0 ? decodedWidth : nativeWidth) / nativeWidth;
    return static_cast<int>(std::clamp<std::int64_t>(scaled, 1, 100));
}

} // namespace imaging
