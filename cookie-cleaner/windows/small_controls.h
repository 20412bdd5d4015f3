#pragma once
// The cleaner's self-drawn controls: a push button that shows an icon instead of its text, and a
// link button that draws its text in a colour the About box changes as the mouse passes over it.

#include "platform/gfx/painter.h"
#include "platform/ui/custom_control.h"

#include <functional>
#include <string>

namespace biscotel {

class IconButton final : public platform::ui::CustomControl {
public:
    IconButton(platform::ui::Form& form, const char* pictureName);
    std::function<void()> onClick;
    // Presses the button from code (raises onClick when enabled).
    void press();

protected:
    void OnPaint(platform::gfx::Painter& painter, const platform::gfx::Rect& dirty) override;
    void OnMouseDown(platform::ui::MouseButton button, int keys, int x, int y) override;
    void OnMouseUp(platform::ui::MouseButton button, int keys, int x, int y) override;

private:
    platform::gfx::Picture m_icon;
    bool m_down = false;
};

class LinkButton final : public platform::ui::CustomControl {
public:
    explicit LinkButton(platform::ui::Form& form);
    void setText(std::string text) { m_text = std::move(text); }
    const std::string& text() const { return m_text; }
    void setColor(platform::gfx::Color color);
    platform::gfx::Color color() const { return m_color; }
    // The width of the text in the control's font.
    int textWidth();

    std::function<void()> onClick;
    // The mouse is over the link (the hover procedure's WM_SETCURSOR).
    std::function<void()> onHover;

protected:
    void OnPaint(platform::gfx::Painter& painter, const platform::gfx::Rect& dirty) override;
    void OnMouseUp(platform::ui::MouseButton button, int keys, int x, int y) override;
    platform::ui::CursorShape OnSetCursor(int x, int y) override;

private:
    std::string m_text;
    platform::gfx::Color m_color = 0;
};

// A picture that knows whether it has been painted on the screen yet (a progress window waits
// for that before its work blocks the event loop).
class PaintedPicture final : public platform::ui::CustomControl {
public:
    PaintedPicture(platform::ui::Form& form, const char* pictureName);
    bool painted() const { return m_painted; }

protected:
    void OnPaint(platform::gfx::Painter& painter, const platform::gfx::Rect& dirty) override;

private:
    platform::gfx::Picture m_picture;
    bool m_painted = false;
};

// A control under every other one that reports the mouse over the window's background (the
// dialog's own WM_SETCURSOR).
class BackgroundArea final : public platform::ui::CustomControl {
public:
    explicit BackgroundArea(platform::ui::Form& form) : CustomControl(form) { setMouseTracking(true); }
    std::function<void()> onHover;

protected:
    platform::ui::CursorShape OnSetCursor(int x, int y) override;
};

} // namespace biscotel
