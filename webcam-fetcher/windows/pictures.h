#pragma once
// The fetcher's own pictures, drawn at start: the tool bar's strip of 16 x 16 images (indexes as
// the buttons use them), the program's icon and the frames of the tray animation.

#include "platform/gfx/painter.h"

#include <vector>

namespace snapwell {

constexpr int TOOLBAR_IMAGE_SIZE = 16;
constexpr int TOOLBAR_IMAGE_COUNT = 14;

platform::gfx::Picture toolbarStrip();
platform::gfx::Picture appIcon();
std::vector<platform::gfx::Picture> trayAnimationFrames();

} // namespace snapwell
