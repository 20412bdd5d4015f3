#include "service-watcher/windows/pictures.h"

namespace watcher::windows {

namespace gfx = platform::gfx;

namespace {

// The drawing at its size; the mark's blue where it cannot be read.
gfx::Picture drawn(const char* name, int width, int height) {
    auto picture = gfx::Picture::fromResource(name, width, height);
    return picture ? *picture : gfx::Picture(width, height, gfx::RGB(30, 70, 140));
}

} // namespace

gfx::Picture SheetWatermark() {
    return drawn("pingrel_watermark.svg", 164, 314);
}
gfx::Picture SheetHeaderPicture() {
    return drawn("pingrel_logo.svg", 49, 49);
}

} // namespace watcher::windows
