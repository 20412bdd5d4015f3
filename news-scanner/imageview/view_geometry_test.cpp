#include "news-scanner/imageview/view_geometry.h"

#include <gtest/gtest.h>

namespace imaging {
namespace {

TEST(ViewGeometry, FitZoomShrinksOnlyWhatDoesNotFit) {
    struct Case {
        int nw, nh, w, h;
        double zoom;
    } cases[] = {
        {2000, 1000, 800, 600, 0.4},   // the width decides
        {1000, 2000, 800, 600, 0.3},   // the height decides
        {300, 200, 800, 600, 1.0},     // smaller than the box: never enlarged
        {2000, 1000, 0, 0, 1.0},       // no box: native size
        {2000, 1000, 0, 500, 0.5},     // only the height is bounded
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nw << "x" << c.nh << " in " << c.w << "x" << c.h);
        EXPECT_DOUBLE_EQ(FitZoom(c.nw, c.nh, c.w, c.h), c.zoom);
    }
}

TEST(ViewGeometry, ScaledSizeRoundsAndTurnsWithThePage) {
    int w = 0, h = 0;
    ScaledSize(333, 101, 0.5, 0, w, h);
    EXPECT_EQ(w, 167);
    EXPECT_EQ(h, 51);
    ScaledSize(2000, 1000, 0.4, 90, w, h);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 800);
}

TEST(ViewGeometry, ZoomAgainstTheDecodedScale) {
    // A 2000-pixel-wide picture decoded at 1000 pixels (zoom-to-fit 0.5) shown at zoom 0.5 shows
    // one bitmap pixel per screen pixel.
    EXPECT_EQ(ScaleFactor(0.5, 0.5), FACTOR_UNIT);
    EXPECT_EQ(ScaleFactor(1.0, 0.5), 2 * FACTOR_UNIT);
    EXPECT_EQ(ScaleFactor(0.4, 1.0), 4000);
}

TEST(ViewGeometry, BandsScaleToWindowPixels) {
    struct Case {
        const char* name;
        Rect band;
        int factor;
        ScrollPoint scroll;
        Rect window;
    } cases[] = {
        {"one to one", {0, 10, 800, 11}, 10000, {0, 0}, {0, 10, 800, 11}},
        {"scrolled", {0, 10, 800, 11}, 10000, {30, 4}, {-30, 6, 770, 7}},
        // Shrinking: left and top cut, right and bottom rounded up, so no row is lost.
        {"shrunk", {0, 3, 7, 4}, 4000, {0, 0}, {0, 1, 3, 2}},
        // Enlarging: one pixel more on the right and bottom, so neighbouring bands meet.
        {"enlarged", {0, 3, 7, 4}, 25000, {0, 0}, {0, 7, 20, 12}},
        {"enlarged and scrolled", {2, 3, 7, 4}, 20000, {5, 5}, {-1, 1, 11, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScaleBandRect(c.band, c.factor, c.scroll), c.window);
    }
}

TEST(ViewGeometry, PaintCopiesOnlyTheBlockUnderTheDirtyArea) {
    // Zoom 2 over a 100 x 50 bitmap scrolled by (10, 6): window (0, 0)-(21, 9) covers bitmap
    // columns 5..15 (the last half covered) and rows 3..7.
    PaintBlock block = PaintBlockFor({0, 0, 21, 9}, 20000, {10, 6}, 100, 50);
    EXPECT_EQ(block.source, (Rect {5, 3, 16, 8}));
    EXPECT_EQ(block.target, (Rect {0, 0, 22, 10}));
    // A dirty area beyond the picture is cut to the bitmap.
    block = PaintBlockFor({150, 0, 300, 10}, 10000, {0, 0}, 200, 50);
    EXPECT_EQ(block.source, (Rect {150, 0, 200, 10}));
    EXPECT_EQ(block.target, (Rect {150, 0, 200, 10}));
    // Shrunk to a third: the source block covers every bitmap pixel of the window area.
    block = PaintBlockFor({0, 0, 10, 10}, 3333, {0, 0}, 300, 300);
    EXPECT_EQ(block.source, (Rect {0, 0, 31, 31}));
}

TEST(ViewGeometry, RubberBandSelection) {
    struct Case {
        const char* name;
        ScrollPoint anchor, point, scroll;
        double zoom;
        Rect selection;
    } cases[] = {
        {"drawn backwards", {60, 40}, {10, 10}, {0, 0}, 1.0, {10, 10, 60, 40}},
        {"zoomed out: picture pixels", {10, 10}, {50, 30}, {0, 0}, 0.4, {25, 25, 125, 75}},
        {"scrolled", {10, 10}, {50, 30}, {100, 20}, 1.0, {110, 30, 150, 50}},
        {"clipped to the picture", {150, 80}, {400, 300}, {0, 0}, 1.0, {150, 80, 200, 100}},
        {"two pixels is a click", {10, 10}, {12, 12}, {0, 0}, 1.0, {}},
        {"three pixels wide is a band", {10, 10}, {13, 11}, {0, 0}, 1.0, {10, 10, 13, 11}},
        {"outside the picture", {250, 150}, {300, 200}, {0, 0}, 1.0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SelectionFromBand(c.anchor, c.point, c.scroll, c.zoom, 200, 100, 2), c.selection);
    }
}

TEST(ViewGeometry, FirstStepRowsFollowTheWidth) {
    EXPECT_EQ(FirstStepRows(400, 400), 18);
    EXPECT_EQ(FirstStepRows(2000, 800), 4);    // 10 rows of the native width, scaled to 800
    EXPECT_EQ(FirstStepRows(5000, 5000), 1);   // wide pictures: at least one row
    EXPECT_EQ(FirstStepRows(400, 0), 18);      // not decoded yet: the native width
}

} // namespace
} // namespace imaging
