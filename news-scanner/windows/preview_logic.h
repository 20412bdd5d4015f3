#pragma once
// The preview window's arithmetic, without windows: the zoom steps, fitting a picture to the
// screen or to the window, the window's place for a zoomed picture, and the zoom and scroll
// position that show a selection as large as the screen allows.

#include "platform/gfx/painter.h"

#include <array>

namespace pixhaul {

// Zoom steps of Enlarge and Reduce, in percent.
inline constexpr std::array<int, 20> ZOOM_STEPS = {5,   10,  15,   20,   30,   50,   70,   100,  150,  200,
                                                   300, 500, 700, 1000, 1500, 2000, 3000, 5000, 7000, 10000};
constexpr int ZOOM_PERCENT_MIN = 1;
constexpr int ZOOM_PERCENT_MAX = 10000;
// A selection is enlarged at most this many times.
constexpr double SELECTION_SCALE_MAX = 100.0;
// Longest side of a zoomed picture the window is sized for.
constexpr int ZOOMED_SIDE_MAX = 32000;
// The window's smallest size, and its size for a picture without a size.
constexpr int PREVIEW_MIN_WIDTH = 120;
constexpr int PREVIEW_MIN_HEIGHT = 20;
constexpr int PREVIEW_EMPTY_WIDTH = 500;
constexpr int PREVIEW_EMPTY_HEIGHT = 100;

// The step above or below a zoom (1.0 = 100 %), taken in whole percent.
int ZoomStepAbove(double zoom);
int ZoomStepBelow(double zoom);

// The desktop's numbers the sizes are computed from.
struct PreviewMetrics {
    platform::gfx::Rect workArea;
    int frameWidth = 4;
    int frameHeight = 4;
    int captionHeight = 20;
};

// The zoom that shows the whole picture on the work area less four frames each way and the
// caption; 0 for a picture without a size.
int FitToScreenPercent(int nativeWidth, int nativeHeight, const PreviewMetrics& metrics);
// The zoom that fits the picture into the client area; 0 for a picture without a size.
int FitToWindowPercent(int clientWidth, int clientHeight, int nativeWidth, int nativeHeight);

// The window rectangle (outer, screen pixels) for a picture of native size shown at zoom: the
// zoomed picture with the frame around it, kept within the work area, centred where the window's
// centre was (`current` is its rectangle now).
platform::gfx::Rect LayoutWindowRect(int nativeWidth, int nativeHeight, double zoom, const platform::gfx::Rect& current,
                                     const PreviewMetrics& metrics);

// Zooming to a selection (picture pixels, edges inclusive): the zoom in percent and the factor
// the scroll position is computed with.
struct SelectionZoom {
    int percent = 0;
    double scale = 0;
};
SelectionZoom ZoomForSelection(const platform::gfx::Rect& selection, const PreviewMetrics& metrics);
// The scroll position that puts the selection's centre in the middle of the client area.
platform::gfx::Point ScrollForSelection(const platform::gfx::Rect& selection, double scale,
                                        platform::gfx::Point client, platform::gfx::Point range);

} // namespace pixhaul
