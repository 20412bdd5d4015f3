#pragma once
// One icon of the desktop's notification area (tray): icon, tip (at most 127 characters, as the
// programs' records hold), an animation of icons, and left, right and double clicks. Where there
// is no tray (offscreen, or a desktop without one) nothing is shown but the state is kept, so
// programs and tests can read it; such programs minimise instead of hiding into the tray.

#include "platform/gfx/painter.h"
#include "platform/ui/form.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ui {

class CommandMenu;

constexpr std::size_t TRAY_TIP_MAX = 127;

class TrayIcon final {
public:
    TrayIcon();
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // True when the desktop shows tray icons.
    static bool isAvailable();

    // Puts the icon into the tray; adding twice adds it once.
    void Add();
    void Remove();
    bool isAdded() const;
    void SetIcon(const gfx::Picture& icon);
    const gfx::Picture& icon() const;
    // Cut to TRAY_TIP_MAX characters.
    void SetTip(std::string_view tip);
    std::string tip() const;

    // Shows the frames in turn, one per interval, until stopped; stopping shows the plain icon.
    void setAnimation(std::vector<gfx::Picture> frames, int milliseconds);
    void startAnimation();
    void stopAnimation();
    bool isAnimating() const;
    // The frame shown, -1 when the plain icon is.
    int animationFrame() const;
    // Shows the next frame now (what the timer does).
    void stepAnimation();

    // The icon's pop-up menu (not owned): a right click shows it unless onRightClick is set,
    // which then decides itself (removing items first, say).
    void setMenu(CommandMenu* menu);

    std::function<void()> onLeftClick;
    std::function<void()> onRightClick;
    std::function<void()> onDoubleClick;

    enum class Click { Left, Right, Double };
    // A click as the tray would deliver it.
    void click(Click which);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Hides the window when the desktop has a tray to bring it back from, else minimises it.
void hideToTray(Form& window);

} // namespace platform::ui
