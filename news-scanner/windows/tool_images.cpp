/*
 * Builds the program's icons and pictures from embedded SVG drawings, painted lines and, for the
 * animation, SVG text put together at run time. The functions return new pictures by value and
 * share no state, so they can be called in any order. Named drawings are loaded through drawn(),
 * which puts a plain picture in place of an unreadable one, so its callers have no failure to
 * handle. Larger pictures build on smaller ones: aboutAnimationFrame uses animationFrame, which
 * starts from programIcon, and damagedIcon paints over fileIcon.
 */
#include "news-scanner/windows/tool_images.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

namespace pixhaul {

namespace gfx = platform::gfx;

namespace {

// An embedded drawing at its size; a picture of the background colour where it cannot be read.
gfx::Picture drawn(const char* name, int width, int height, gfx::Color background = gfx::RGB(255, 255, 255)) {
    // The background goes into the fallback alone. A caller that wants a colour behind the drawing
    // paints it first, as markOn does.
    auto picture = gfx::Picture::fromResource(name, width, height);
    return picture ? *picture : gfx::Picture(width, height, background);
}

// The mark on a background of its own.
gfx::Picture markOn(int size, gfx::Color background) {
    gfx::Picture picture(size, size, background);
    gfx::Painter p(picture);
    p.drawPicture(0, 0, drawn("pixhaul_logo.svg", size, size, background));
    return picture;
}

} // namespace

gfx::Picture groupIcon(int kind) {
    static constexpr std::array<const char*, 3> drawings{"pixhaul_group.svg", "pixhaul_group_subscribed.svg",
                                                         "pixhaul_group_new.svg"};
    // A kind outside 0 to 2 counts as a plain group: 7 and -1 both give index 0, so at() cannot
    // throw.
    return drawn(drawings.at(static_cast<std::size_t>(kind < 0 || kind > 2 ? 0 : kind)), 16, 16);
}

gfx::Picture programIcon(int size) { return markOn(size, gfx::RGB(255, 255, 255)); }

gfx::Picture animationFrame(int frame, int size) {
    gfx::Picture picture = programIcon(size);
    // Waves that leave the dish's feed towards the upper left, one more each frame (none, one,
    // two, three).
    const int waves = frame & 3;
    // The mask keeps the two low bits, so a running counter may be passed: frame 5 gives one wave,
    // frame 4 none.
    if (waves == 0) {
        return picture;
    }
    constexpr double FEED_X = 18.5;
    constexpr double FEED_Y = 8.6;
    constexpr double PI = 3.14159265358979;
    std::string drawing = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32">)";
    for (int wave = 1; wave <= waves; ++wave) {
        // Lengths are in the 32 x 32 view box, whatever the size asked for. Wave 1 has radius 5.5
        // and runs from (13.19, 7.18) to (17.08, 3.29).
        const double r = 3.0 + 2.5 * wave;
        // SVG's y axis points down, so 195 to 255 degrees is the sector centred on the upper left
        // diagonal.
        const double from = 195.0 * PI / 180.0;
        const double to = 255.0 * PI / 180.0;
        char arc[200];
        std::snprintf(arc, sizeof arc,
                      R"(<path d="M%.2f %.2fA%.2f %.2f 0 0 1 %.2f %.2f" fill="none" stroke="#f0a020" )"
                      R"(stroke-width="2" stroke-linecap="round"/>)",
                      FEED_X + r * std::cos(from), FEED_Y + r * std::sin(from), r, r, FEED_X + r * std::cos(to),
                      FEED_Y + r * std::sin(to));
        drawing += arc;
    }
    drawing += "</svg>";
    // If the text cannot be drawn, the bare mark is returned.
    if (auto overlay = gfx::Picture::fromSvg(drawing, size, size)) {
        gfx::Painter p(picture);
        p.drawPicture(0, 0, *overlay);
    }
    return picture;
}

std::vector<gfx::Picture> toolBarImages() {
    std::vector<gfx::Picture> images;
    for (const char* name : {"pixhaul_update_list.svg", "pixhaul_start_scan.svg", "pixhaul_stop_scan.svg",
                             "pixhaul_move_to.svg", "pixhaul_preview.svg", "pixhaul_delete.svg", "pixhaul_options.svg",
                             "pixhaul_help.svg"}) {
        images.push_back(drawn(name, 16, 16, gfx::GetSysColor(gfx::COLOR_BTNFACE)));
    }
    return images;
}

gfx::Picture splashPicture() {
    gfx::Picture picture(320, 160, gfx::RGB(30, 50, 110));
    gfx::Painter p(picture);
    p.fillRect({214, 24, 306, 116}, gfx::RGB(235, 242, 252));
    // The 84 pixel mark leaves a margin of 4 on each side of the 92 pixel card.
    p.drawPicture(218, 28, drawn("pixhaul_logo.svg", 84, 84, gfx::RGB(235, 242, 252)));
    p.setTextColor(gfx::RGB(255, 255, 255));
    p.setFont("DejaVu Sans", 28, true);
    p.drawText(24, 40, "Pixhaul");
    p.setFont("DejaVu Sans", 10);
    p.drawText(24, 100, "Newsgroup picture scanner");
    p.drawText(24, 120, "Orvik Systems");
    return picture;
}

} // namespace pixhaul

namespace pixhaul {

gfx::Picture fileIcon(int size) {
    gfx::Picture picture(size, size, gfx::GetSysColor(gfx::COLOR_BTNFACE));
    gfx::Painter p(picture);
    // For size 32 the fold is 8: its lines run from (19, 1) to (19, 9) and on to (26, 9).
    const int fold = size / 4;
    p.setPen(gfx::RGB(60, 60, 60));
    p.setBrush(gfx::RGB(255, 255, 255));
    p.drawRect({size / 6, 1, size - size / 6, size - 1});
    p.drawLine({size - size / 6 - fold, 1}, {size - size / 6 - fold, 1 + fold});
    p.drawLine({size - size / 6 - fold, 1 + fold}, {size - size / 6 - 1, 1 + fold});
    return picture;
}

gfx::Picture damagedIcon(int size) {
    gfx::Picture picture = fileIcon(size);
    gfx::Painter p(picture);
    // The pen never gets thinner than 2: size 16 would give 1, size 48 gives 4.
    p.setPen(gfx::RGB(200, 30, 30), std::max(2, size / 10));
    p.drawLine({size / 4, size / 3}, {size - size / 4, size - size / 6});
    p.drawLine({size - size / 4, size / 3}, {size / 4, size - size / 6});
    return picture;
}

gfx::Picture aboutBitmap() {
    // The mark on a light card at the top of a deep blue band, with a picture caught below it.
    gfx::Picture picture(96, 150, gfx::RGB(30, 50, 110));
    gfx::Painter p(picture);
    p.fillRect({8, 10, 88, 90}, gfx::RGB(235, 242, 252));
    p.drawPicture(12, 14, drawn("pixhaul_logo.svg", 72, 72, gfx::RGB(235, 242, 252)));
    p.drawPicture(28, 104, animationFrame(3, 40));
    return picture;
}

gfx::Picture aboutAnimationFrame(int frame) {
    gfx::Picture picture(80, 60, gfx::RGB(255, 255, 255));
    gfx::Painter p(picture);
    // Ten pixels on either side centre the 60 pixel frame in the width of 80.
    p.drawPicture(10, 0, animationFrame(frame, 60));
    return picture;
}

} // namespace pixhaul
