#pragma once
// Places a window centred over another (its owner), as the picture library's dialogs open.

#include "platform/ui/window.h"

namespace imaging {

// Centres `window` over `over`; over the screen's middle when `over` is null or not loaded.
void CenterWindowOver(platform::ui::Form& window, platform::ui::Form* over);

} // namespace imaging
