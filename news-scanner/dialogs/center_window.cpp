/*
 * Moves a window to the middle of its owner without changing its size.
 */
#include "news-scanner/dialogs/center_window.h"

namespace imaging {

namespace ui = platform::ui;

void CenterWindowOver(ui::Form& window, ui::Form* over) {
    if (!over || !over->Loaded()) {
        window.centerOnScreen();
        return;
    }
    const platform::gfx::Rect outer = ui::windowRect(*over);
    const platform::gfx::Rect own = ui::windowRect(window);
    // An owner spanning 100 to 500 and a window 200 wide give 100 + (400 - 200) / 2 = 200.
    const int left = outer.left + (outer.width() - own.width()) / 2;
    const int top = outer.top + (outer.height() - own.height()) / 2;
    ui::setWindowRect(window, {left, top, left + own.width(), top + own.height()});
}

} // namespace imaging
