#pragma once
// The fetcher's own pictures, drawn from its embedded drawings (pictures/*.svg): the tool bar's
// 16 x 16 images (indexes as the buttons use them), the program's mark (a web camera) and the
// frames of the tray animation.

#include "platform/gfx/painter.h"

#include <vector>

namespace snapwell {

constexpr int TOOLBAR_IMAGE_SIZE = 16;
constexpr int TOOLBAR_IMAGE_COUNT = 14;

std::vector<platform::gfx::Picture> toolbarImages();
platform::gfx::Picture appIcon();
std::vector<platform::gfx::Picture> trayAnimationFrames();

} // namespace snapwell
