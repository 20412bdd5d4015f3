#pragma once
// The watcher's mark on its sheets: the wizard's and the configuration's side picture and header
// picture, drawn from the program's embedded drawings (pictures/).

#include "platform/gfx/painter.h"

namespace watcher::windows {

platform::gfx::Picture SheetWatermark();     // 164 x 314
platform::gfx::Picture SheetHeaderPicture(); // 49 x 49

} // namespace watcher::windows
