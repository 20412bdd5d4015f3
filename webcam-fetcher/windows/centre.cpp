#include "webcam-fetcher/windows/centre.h"

#include "platform/ui/window.h"

namespace snapwell {

void centreOver(platform::ui::Form& window, platform::ui::Form& owner) {
    constexpr int TPP = platform::ui::TWIPS_PER_PIXEL;
    const platform::gfx::Rect over = platform::ui::windowRect(owner);
    // The window's frame is not known before it shows: it is taken to be as wide as the owner's.
    const int width = window.Width() / TPP + over.width() - owner.Width() / TPP;
    const int height = window.Height() / TPP + over.height() - owner.Height() / TPP;
    window.Move((over.left + (over.width() - width) / 2) * TPP, (over.top + (over.height() - height) / 2) * TPP,
                window.Width(), window.Height());
}

} // namespace snapwell
