#include "news-scanner/windows/tool_images.h"

#include <algorithm>
#include <array>

namespace pixhaul {

namespace gfx = platform::gfx;

namespace {

void drawDish(gfx::Painter& p, int x, int size, gfx::Color dish) {
    p.setPen(gfx::RGB(0, 0, 0));
    p.setBrush(dish);
    p.drawEllipse({x + 1, size / 4, x + size - 1, size - 1});
}

} // namespace

gfx::Picture groupIcon(int kind) {
    gfx::Picture picture(16, 16, gfx::RGB(255, 255, 255));
    gfx::Painter p(picture);
    const std::array<gfx::Color, 3> colours{gfx::RGB(255, 230, 120), gfx::RGB(40, 160, 40), gfx::RGB(220, 60, 40)};
    p.setPen(gfx::RGB(80, 80, 80));
    p.setBrush(colours.at(static_cast<std::size_t>(kind < 0 || kind > 2 ? 0 : kind)));
    p.drawRect({2, 3, 14, 13});
    return picture;
}

gfx::Picture programIcon(int size) {
    gfx::Picture picture(size, size, gfx::RGB(255, 255, 255));
    gfx::Painter p(picture);
    drawDish(p, 0, size, gfx::RGB(60, 90, 200));
    return picture;
}

gfx::Picture animationFrame(int frame, int size) {
    gfx::Picture picture(size, size, gfx::RGB(255, 255, 255));
    gfx::Painter p(picture);
    drawDish(p, 0, size, gfx::RGB(60, 90, 200));
    // A beam that turns a quarter each frame.
    const int c = size / 2;
    const std::array<gfx::Point, 4> ends{{{c, 0}, {size - 1, c}, {c, size - 1}, {0, c}}};
    p.setPen(gfx::RGB(250, 200, 0), 2);
    p.drawLine({c, c}, ends.at(static_cast<std::size_t>(frame & 3)));
    return picture;
}

gfx::Picture toolBarStrip() {
    const std::array<gfx::Color, 8> colours{gfx::RGB(60, 120, 200), gfx::RGB(40, 170, 60),  gfx::RGB(210, 50, 40),
                                            gfx::RGB(200, 160, 40), gfx::RGB(120, 80, 200), gfx::RGB(90, 90, 90),
                                            gfx::RGB(40, 150, 150), gfx::RGB(230, 200, 60)};
    gfx::Picture strip(16 * static_cast<int>(colours.size()), 16, gfx::RGB(192, 192, 192));
    gfx::Painter p(strip);
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const int x = static_cast<int>(i) * 16;
        p.setPen(gfx::RGB(0, 0, 0));
        p.setBrush(colours[i]);
        p.drawEllipse({x + 2, 2, x + 14, 14});
    }
    return strip;
}

gfx::Picture splashPicture() {
    gfx::Picture picture(320, 160, gfx::RGB(30, 50, 110));
    gfx::Painter p(picture);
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
    p.setPen(gfx::RGB(200, 30, 30), std::max(2, size / 10));
    p.drawLine({size / 4, size / 3}, {size - size / 4, size - size / 6});
    p.drawLine({size - size / 4, size / 3}, {size / 4, size - size / 6});
    return picture;
}

gfx::Picture aboutBitmap() {
    gfx::Picture picture(96, 150, gfx::RGB(30, 50, 110));
    gfx::Painter p(picture);
    for (int i = 0; i < 4; ++i) {
        p.drawPicture(24, 10 + 36 * i, animationFrame(i, 32));
    }
    return picture;
}

gfx::Picture aboutAnimationFrame(int frame) {
    gfx::Picture picture(80, 60, gfx::RGB(255, 255, 255));
    gfx::Painter p(picture);
    p.drawPicture(10, 0, animationFrame(frame, 60));
    return picture;
}

} // namespace pixhaul
