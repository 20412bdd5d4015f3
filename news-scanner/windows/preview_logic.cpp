/*
 * Turns picture sizes, work area and zoom into whole percentages, a window rectangle and scroll
 * offsets; no state is kept, so each result depends on the arguments alone. The fit functions
 * answer 0 for a picture without a size, which a caller must tell apart from a real zoom of at
 * least 1. ZoomForSelection and ScrollForSelection are used as a pair: the scale from the first
 * goes into the second after the window has its new size.
 */
#include "news-scanner/windows/preview_logic.h"

#include <algorithm>
#include <cmath>

namespace pixhaul {

namespace {

// Rounds to the nearest percent, so 0.1499 counts as 15 and the step above is 20, not 15.
int WholePercent(double zoom) { return static_cast<int>(std::lround(zoom * 100.0)); }

int AvailableWidth(const PreviewMetrics& m) { return m.workArea.width() - 4 * m.frameWidth; }
int AvailableHeight(const PreviewMetrics& m) { return m.workArea.height() - 4 * m.frameHeight - m.captionHeight; }

} // namespace

int ZoomStepAbove(double zoom) {
    const int z = WholePercent(zoom);
    // The first larger entry is the nearest one only while ZOOM_STEPS stays in ascending order.
    for (int step : ZOOM_STEPS) {
        if (step > z) {
            return step;
        }
    }
    return ZOOM_STEPS.back();
}

int ZoomStepBelow(double zoom) {
    const int z = WholePercent(zoom);
    for (auto step = ZOOM_STEPS.rbegin(); step != ZOOM_STEPS.rend(); ++step) {
        if (*step < z) {
            return *step;
        }
    }
    // At 5 % or less the answer stays 5, so from 1 % this step leads upwards.
    return ZOOM_STEPS.front();
}

int FitToScreenPercent(int nativeWidth, int nativeHeight, const PreviewMetrics& metrics) {
    if (nativeWidth <= 0 || nativeHeight <= 0) {
        return 0;
    }
    // The tighter side decides: 2000 x 1000 on 800 x 600 gives min(40, 60) = 40. Division cuts
    // down, so rounding cannot push the picture over the edge.
    const long long p = std::min(static_cast<long long>(AvailableWidth(metrics)) * 100 / nativeWidth,
                                 static_cast<long long>(AvailableHeight(metrics)) * 100 / nativeHeight);
    return static_cast<int>(std::clamp<long long>(p, ZOOM_PERCENT_MIN, ZOOM_PERCENT_MAX));
}

int FitToWindowPercent(int clientWidth, int clientHeight, int nativeWidth, int nativeHeight) {
    if (nativeWidth <= 0 || nativeHeight <= 0) {
        return 0;
    }
    // The extra pixel offsets the cut: 399 for 800 gives 40000 / 800 = 50 instead of 49.
    const long long p = std::min((static_cast<long long>(clientWidth) + 1) * 100 / nativeWidth,
                                 (static_cast<long long>(clientHeight) + 1) * 100 / nativeHeight);
    return static_cast<int>(std::clamp<long long>(p, ZOOM_PERCENT_MIN, ZOOM_PERCENT_MAX));
}

platform::gfx::Rect LayoutWindowRect(int nativeWidth, int nativeHeight, double zoom, const platform::gfx::Rect& current,
                                     const PreviewMetrics& metrics) {
    const platform::gfx::Rect& area = metrics.workArea;
    int width = PREVIEW_EMPTY_WIDTH;
    int height = PREVIEW_EMPTY_HEIGHT;
    if (nativeWidth > 0) {
        width = static_cast<int>(std::min<double>(std::lround(nativeWidth * zoom), ZOOMED_SIDE_MAX));
        height = static_cast<int>(std::min<double>(std::lround(nativeHeight * zoom), ZOOMED_SIDE_MAX));
        width += 2 * metrics.frameWidth;
        height += 2 * metrics.frameHeight + metrics.captionHeight;
    }
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow.
    width = std::clamp(width, PREVIEW_MIN_WIDTH, std::max(PREVIEW_MIN_WIDTH, area.width()));
    height = std::clamp(height, PREVIEW_MIN_HEIGHT, std::max(PREVIEW_MIN_HEIGHT, area.height()));
    const int centreX = (current.left + current.right) / 2;
    const int centreY = (current.top + current.bottom) / 2;
    int left = centreX - width / 2;
    int top = centreY - height / 2;
    // The left edge is applied last and wins if the window is wider than the area.
    left = std::max(std::min(left, area.right - width), area.left);
    top = std::max(std::min(top, area.bottom - height), area.top);
    return {left, top, left + width, top + height};
}

SelectionZoom ZoomForSelection(const platform::gfx::Rect& selection, const PreviewMetrics& metrics) {
    const int width = selection.right - selection.left + 1;
    const int height = selection.bottom - selection.top + 1;
    if (width <= 0 || height <= 0) {
        return {};
    }
    double scale = std::min(static_cast<double>(AvailableWidth(metrics)) / width,
                            static_cast<double>(AvailableHeight(metrics)) / height);
    // One pixel on 1000 x 800 would give 800; the cap makes it 100.
    scale = std::min(scale, SELECTION_SCALE_MAX);
    const int percent = std::clamp(static_cast<int>(scale * 100.0), ZOOM_PERCENT_MIN, ZOOM_PERCENT_MAX);
    return {percent, scale};
}

platform::gfx::Point ScrollForSelection(const platform::gfx::Rect& selection, double scale, platform::gfx::Point client,
                                        platform::gfx::Point range) {
    const double centreX = (selection.left + selection.right) / 2;
    const double centreY = (selection.top + selection.bottom) / 2;
    const int x = static_cast<int>(scale * centreX) - client.x / 2;
    const int y = static_cast<int>(scale * centreY) - client.y / 2;
    // A range of 0 or less pins the position to 0.
    return {std::clamp(x, 0, std::max(0, range.x)), std::clamp(y, 0, std::max(0, range.y))};
}

} // namespace pixhaul
