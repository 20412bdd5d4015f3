/*
 * Checks the preview arithmetic with tables of worked cases, without opening a window. Screen
 * builds the metrics, and the work areas are mostly chosen so that a round number of pixels is
 * left after frames and caption. Each loop names its case through SCOPED_TRACE, so a failed
 * expectation tells which row it came from.
 */
#include "news-scanner/windows/preview_logic.h"

#include <gtest/gtest.h>

namespace pixhaul {
namespace {

TEST(PreviewLogic, ZoomStepsStopAtTheEndsOfTheTable) {
    struct Case {
        double zoom;
        int above, below;
    };
    // The rows at 0.01 and 150.0 lie outside the table of steps and get its first and last entry.
    const Case cases[] = {
        {0.15, 20, 10}, {0.10, 15, 5}, {0.05, 10, 5},   {0.01, 5, 5},       {1.20, 150, 100},
        {1.00, 150, 70}, {100.0, 10000, 7000}, {150.0, 10000, 10000}, {0.1499, 20, 10}, // 14.99 % counts as 15
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zoom);
        EXPECT_EQ(ZoomStepAbove(c.zoom), c.above);
        EXPECT_EQ(ZoomStepBelow(c.zoom), c.below);
    }
}

// Sets the frame and caption sizes itself, so the expected numbers below do not shift if the
// defaults in PreviewMetrics change.
PreviewMetrics Screen(int width, int height) {
    PreviewMetrics metrics;
    metrics.workArea = {0, 0, width, height};
    metrics.frameWidth = 4;
    metrics.frameHeight = 4;
    metrics.captionHeight = 20;
    return metrics;
}

TEST(PreviewLogic, FittingToTheScreenOrTheWindow) {
    // Available: the work area less four frames each way (16) and the caption (20).
    struct Case {
        const char* name;
        int width, height;
        PreviewMetrics metrics;
        int percent;
    };
    // Screen(816, 636) leaves 800 x 600. For 100 x 1000 the sides give 800 and 60, so the height
    // decides.
    const Case cases[] = {
        {"10 x 10 on room for 1000 x 1000", 10, 10, Screen(1016, 1036), 10000},
        {"10 x 10 on room for 999 x 1000", 10, 10, Screen(1015, 1036), 9990},
        {"2000 x 1000 on 800 x 600", 2000, 1000, Screen(816, 636), 40},
        {"taller than wide", 100, 1000, Screen(816, 636), 60},
        {"a huge picture stays at 1 %", 32767, 32767, Screen(116, 136), 1},
        {"no size", 0, 10, Screen(816, 636), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FitToScreenPercent(c.width, c.height, c.metrics), c.percent);
    }
    EXPECT_EQ(FitToWindowPercent(399, 299, 800, 600), 50);
    // The width gives 100, the height 101 * 100 / 600 = 16 after the cut.
    EXPECT_EQ(FitToWindowPercent(799, 100, 800, 600), 16);
    EXPECT_EQ(FitToWindowPercent(100000, 100000, 1, 1), 10000);
    // 1 * 100 / 5000 is 0 and is raised to the least zoom, 1.
    EXPECT_EQ(FitToWindowPercent(0, 0, 5000, 5000), 1);
    EXPECT_EQ(FitToWindowPercent(10, 10, 0, 0), 0);
}

TEST(PreviewLogic, TheWindowKeepsItsCentreAndStaysInsideTheWorkArea) {
    const PreviewMetrics metrics = Screen(1000, 800);
    struct Case {
        const char* name;
        int width, height;
        double zoom;
        platform::gfx::Rect current, expected;
    };
    // First row: 200 x 100 becomes 208 x 128 with frame and caption, and around the centre (450,
    // 350) that starts at (346, 286). The tiny picture comes to 10 x 29, so just its width is
    // raised, to 120.
    const Case cases[] = {
        {"picture with its frame, centre kept", 200, 100, 1.0, {400, 300, 500, 400}, {346, 286, 554, 414}},
        {"zoomed", 100, 50, 2.0, {400, 300, 500, 400}, {346, 286, 554, 414}},
        {"near the right edge: moved left", 200, 100, 1.0, {900, 300, 1000, 400}, {792, 286, 1000, 414}},
        {"near the top: moved down", 200, 100, 1.0, {400, -50, 500, 0}, {346, 0, 554, 128}},
        {"larger than the work area: the work area", 4000, 3000, 1.0, {0, 0, 100, 100}, {0, 0, 1000, 800}},
        {"tiny: the least size", 2, 1, 1.0, {400, 300, 500, 400}, {390, 336, 510, 365}},
        {"no size: 500 x 100", 0, 0, 1.0, {400, 300, 500, 400}, {200, 300, 700, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::gfx::Rect r = LayoutWindowRect(c.width, c.height, c.zoom, c.current, metrics);
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.right, c.expected.right);
        EXPECT_EQ(r.bottom, c.expected.bottom);
    }
}

TEST(PreviewLogic, ZoomingToASelection) {
    // Room for 1000 x 800 pixels.
    const PreviewMetrics metrics = Screen(1016, 836);
    struct Case {
        const char* name;
        platform::gfx::Rect selection; // inclusive
        int percent;
    };
    // In the second row 100 x 400 pixels allow 10 times across but 2 times down, hence 200.
    const Case cases[] = {
        {"a twentieth of the width", {0, 0, 49, 9}, 2000},
        {"height decides", {10, 10, 109, 409}, 200},
        {"one pixel: at most 100 times", {5, 5, 5, 5}, 10000},
        {"larger than the screen", {0, 0, 1999, 99}, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ZoomForSelection(c.selection, metrics).percent, c.percent);
    }
    // The centre (24, 4) of the selection at 20 times lies in the middle of a 600 x 400 client area.
    const platform::gfx::Point scroll = ScrollForSelection({0, 0, 49, 9}, 20.0, {600, 400}, {10000, 10000});
    EXPECT_EQ(scroll.x, 24 * 20 - 300);
    EXPECT_EQ(scroll.y, 0); // 80 - 200 is before the start
    // The wanted position is 949 * 10 - 300 = 9190 across and 9290 down, both past the range.
    const platform::gfx::Point limited = ScrollForSelection({900, 900, 999, 999}, 10.0, {600, 400}, {5000, 3000});
    EXPECT_EQ(limited.x, 5000);
    EXPECT_EQ(limited.y, 3000);
}

} // namespace
} // namespace pixhaul
