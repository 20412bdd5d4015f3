#include "webcam-fetcher/windows/pictures.h"

#include <functional>

namespace snapwell {

namespace gfx = platform::gfx;
using gfx::RGB;

namespace {

constexpr gfx::Color TRANSPARENT_FILL = RGB(192, 192, 192);

void camera(gfx::Painter& p, int size, gfx::Color lens) {
    const int u = size / 16;
    p.setPen(RGB(40, 40, 40), u);
    p.setBrush(RGB(90, 90, 110));
    p.drawRect({2 * u, 4 * u, 14 * u, 13 * u});
    p.setBrush(lens);
    p.drawEllipse({5 * u, 6 * u, 11 * u, 12 * u});
    p.fillRect({4 * u, 2 * u, 8 * u, 4 * u}, RGB(90, 90, 110));
}

// One drawing per tool bar image, in index order.
const std::function<void(gfx::Painter&)> GLYPHS[TOOLBAR_IMAGE_COUNT] = {
    [](gfx::Painter& p) { // 0 exit
        p.setPen(RGB(200, 0, 0), 2);
        p.drawLine({3, 3}, {12, 12});
        p.drawLine({12, 3}, {3, 12});
    },
    [](gfx::Painter& p) { // 1 setup
        p.setPen(RGB(60, 60, 60), 2);
        p.setBrush(RGB(170, 170, 170));
        p.drawEllipse({3, 3, 13, 13});
        p.fillRect({7, 7, 9, 9}, RGB(60, 60, 60));
    },
    [](gfx::Painter& p) { camera(p, 16, RGB(0, 170, 0)); }, // 2 get image
    [](gfx::Painter& p) {
        p.fillRect({3, 3, 13, 13}, RGB(210, 0, 0));
    }, // 3 abort, running
    [](gfx::Painter& p) {
        p.fillRect({3, 3, 13, 13}, RGB(150, 150, 150));
    },                    // 4 abort, idle
    [](gfx::Painter& p) { // 5 sound
        p.fillRect({2, 6, 6, 10}, RGB(30, 30, 30));
        p.setPen(RGB(30, 30, 30), 1);
        p.drawLine({6, 6}, {10, 2});
        p.drawLine({6, 10}, {10, 14});
        p.drawLine({10, 2}, {10, 14});
    },
    [](gfx::Painter& p) {
        p.fillRect({2, 2, 14, 14}, RGB(0, 0, 170));
        p.fillRect({4, 2, 12, 7}, RGB(230, 230, 230));
    },                    // 6 save, down
    [](gfx::Painter& p) { // 7 auto update, down
        p.setPen(RGB(0, 120, 0), 2);
        p.drawEllipse({2, 2, 14, 14});
        p.drawLine({8, 8}, {8, 4});
        p.drawLine({8, 8}, {11, 8});
    },
    [](gfx::Painter& p) { // 8 auto update, up
        p.setPen(RGB(120, 120, 120), 2);
        p.drawEllipse({2, 2, 14, 14});
        p.drawLine({8, 8}, {8, 4});
    },
    [](gfx::Painter& p) { // 9 desktop shortcut
        p.setPen(RGB(0, 0, 160), 2);
        p.drawLine({3, 13}, {12, 4});
        p.drawLine({12, 4}, {7, 4});
        p.drawLine({12, 4}, {12, 9});
    },
    [](gfx::Painter& p) { // 10 about
        p.setPen(RGB(0, 0, 160), 1);
        p.setBrush(RGB(255, 255, 255));
        p.drawEllipse({2, 2, 14, 14});
        p.fillRect({7, 4, 9, 6}, RGB(0, 0, 160));
        p.fillRect({7, 7, 9, 12}, RGB(0, 0, 160));
    },
    [](gfx::Painter& p) {
        p.fillRect({2, 2, 14, 14}, RGB(130, 130, 130));
        p.fillRect({4, 2, 12, 7}, RGB(230, 230, 230));
    },                    // 11 save, up
    [](gfx::Painter& p) { // 12 stretch
        p.setPen(RGB(0, 0, 0), 1);
        p.drawRect({2, 2, 14, 14});
        p.drawLine({4, 4}, {11, 11});
        p.drawLine({11, 4}, {4, 11});
    },
    [](gfx::Painter& p) { // 13 another copy
        p.setPen(RGB(0, 0, 0), 1);
        p.setBrush(RGB(255, 255, 255));
        p.drawRect({1, 1, 10, 10});
        p.drawRect({5, 5, 15, 15});
    },
};

} // namespace

gfx::Picture toolbarStrip() {
    gfx::Picture strip(TOOLBAR_IMAGE_SIZE * TOOLBAR_IMAGE_COUNT, TOOLBAR_IMAGE_SIZE, TRANSPARENT_FILL);
    for (int i = 0; i < TOOLBAR_IMAGE_COUNT; ++i) {
        gfx::Picture image(TOOLBAR_IMAGE_SIZE, TOOLBAR_IMAGE_SIZE, TRANSPARENT_FILL);
        {
            gfx::Painter painter(image);
            GLYPHS[i](painter);
        }
        gfx::Painter painter(strip);
        painter.drawPicture(i * TOOLBAR_IMAGE_SIZE, 0, image);
    }
    return strip;
}

gfx::Picture appIcon() {
    gfx::Picture icon(32, 32, RGB(255, 255, 255));
    gfx::Painter painter(icon);
    camera(painter, 32, RGB(80, 160, 255));
    return icon;
}

std::vector<gfx::Picture> trayAnimationFrames() {
    std::vector<gfx::Picture> frames;
    for (const gfx::Color lens : {RGB(255, 220, 0), RGB(255, 120, 0), RGB(80, 160, 255)}) {
        gfx::Picture frame(32, 32, RGB(255, 255, 255));
        gfx::Painter painter(frame);
        camera(painter, 32, lens);
        frames.push_back(std::move(frame));
    }
    frames.push_back(appIcon()); // the application's icon is one more frame
    return frames;
}

} // namespace snapwell
