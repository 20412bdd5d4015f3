/*
 * Draws a tiny palette picture onto canvases through a Painter, once at its own size away from the
 * corner and once enlarged, then reads single pixels back to check colour, position and
 * orientation.
 */
#include "news-scanner/imaging/dib.h"
#include "platform/gfx/painter.h"

#include <gtest/gtest.h>

namespace imaging {
namespace {

using platform::gfx::Painter;
using platform::gfx::Picture;
using platform::gfx::Rect;

// A 2 x 2 palette picture: top row red, green; bottom row blue, white.
DibPtr SmallPalettePicture() {
    // RGBQUAD stores blue first, so {0, 0, 255, 0} is red; indices 0 to 3 mean red, green, blue
    // and white.
    const RGBQUAD colors[4] = {{0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}, {255, 255, 255, 0}};
    const std::uint8_t rows[8] = {2, 3, 0, 0, /* top: */ 0, 1, 0, 0}; // bottom row first
    return Dib::Create(2, 2, 8, 4, colors, rows);
}

TEST(DibDraw, DrawsAtTheCornerOrStretched) {
    DibPtr dib = SmallPalettePicture();
    ASSERT_TRUE(dib);
    Picture canvas(6, 6, platform::gfx::RGB(0, 0, 0));
    {
        // The painter's scope ends before the pixels are read, so nothing is still drawing on the
        // canvas.
        Painter painter(canvas);
        ASSERT_TRUE(dib->Draw(painter, Rect {1, 1, 3, 3}));
    }
    EXPECT_EQ(canvas.pixel(1, 1), platform::gfx::RGB(255, 0, 0));
    EXPECT_EQ(canvas.pixel(2, 1), platform::gfx::RGB(0, 255, 0));
    EXPECT_EQ(canvas.pixel(1, 2), platform::gfx::RGB(0, 0, 255));
    EXPECT_EQ(canvas.pixel(2, 2), platform::gfx::RGB(255, 255, 255));
    EXPECT_EQ(canvas.pixel(0, 0), platform::gfx::RGB(0, 0, 0));

    Picture big(4, 4, platform::gfx::RGB(0, 0, 0));
    {
        Painter painter(big);
        ASSERT_TRUE(dib->Draw(painter, Rect {0, 0, 4, 4}));
    }
    EXPECT_EQ(big.pixel(0, 0), platform::gfx::RGB(255, 0, 0));
    EXPECT_EQ(big.pixel(3, 3), platform::gfx::RGB(255, 255, 255));

    Painter painter(big);
    // A default-constructed Dib has no picture, and Draw reports that as false.
    EXPECT_FALSE(Dib().Draw(painter, Rect {0, 0, 1, 1}));
}

} // namespace
} // namespace imaging
