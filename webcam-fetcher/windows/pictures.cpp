#include "webcam-fetcher/windows/pictures.h"

#include "platform/resources/resources.h"

#include <string>

namespace snapwell {

namespace gfx = platform::gfx;
using gfx::RGB;

namespace {

// The drawing of each tool bar image, in index order.
constexpr const char* TOOLBAR_DRAWINGS[TOOLBAR_IMAGE_COUNT] = {
    "snapwell_exit.svg",            // 0
    "snapwell_setup.svg",           // 1
    "snapwell_get_image.svg",       // 2
    "snapwell_abort.svg",           // 3 abort, a fetch runs
    "snapwell_abort_idle.svg",      // 4 abort, idle
    "snapwell_sound.svg",           // 5
    "snapwell_save.svg",            // 6 save, down
    "snapwell_auto_update.svg",     // 7 auto update, down
    "snapwell_auto_update_off.svg", // 8 auto update, up
    "snapwell_shortcut.svg",        // 9 desktop shortcut
    "snapwell_about.svg",           // 10
    "snapwell_save_off.svg",        // 11 save, up
    "snapwell_stretch.svg",         // 12
    "snapwell_spawn.svg",           // 13 another copy
};

constexpr const char* MARK = "snapwell_logo.svg";
constexpr const char* MARK_LENS = "#5aa0ff";

// The mark at 32 x 32 with its lens in the colour ("#rrggbb"), on white.
gfx::Picture mark(const std::string& lens) {
    gfx::Picture icon(32, 32, RGB(255, 255, 255));
    auto bytes = platform::resources::picture(MARK);
    if (!bytes) {
        return icon;
    }
    std::string drawing(bytes->begin(), bytes->end());
    if (const std::size_t at = drawing.find(MARK_LENS); at != std::string::npos) {
        drawing.replace(at, std::string_view(MARK_LENS).size(), lens);
    }
    if (auto drawn = gfx::Picture::fromSvg(drawing, 32, 32)) {
        gfx::Painter painter(icon);
        painter.drawPicture(0, 0, *drawn);
    }
    return icon;
}

} // namespace

std::vector<gfx::Picture> toolbarImages() {
    std::vector<gfx::Picture> images;
    for (const char* name : TOOLBAR_DRAWINGS) {
        auto drawn = gfx::Picture::fromResource(name, TOOLBAR_IMAGE_SIZE, TOOLBAR_IMAGE_SIZE);
        images.push_back(drawn ? *drawn
                               : gfx::Picture(TOOLBAR_IMAGE_SIZE, TOOLBAR_IMAGE_SIZE, RGB(192, 192, 192)));
    }
    return images;
}

gfx::Picture appIcon() {
    return mark(MARK_LENS);
}

std::vector<gfx::Picture> trayAnimationFrames() {
    std::vector<gfx::Picture> frames;
    for (const char* lens : {"#ffdc00", "#ff7800", "#50a0ff"}) {
        frames.push_back(mark(lens));
    }
    frames.push_back(appIcon()); // the application's icon is one more frame
    return frames;
}

} // namespace snapwell
