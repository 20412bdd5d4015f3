#include "platform/gfx/palette.h"

#include "platform/gfx/screen.h"

#include <algorithm>

namespace platform::gfx {

int RealizePalette(const Palette& palette) {
    if (ScreenBitsPerPixel() > 8)
        return 0;
    return std::min(static_cast<int>(palette.entries.size()), Palette::MAX_ENTRIES);
}

} // namespace platform::gfx
