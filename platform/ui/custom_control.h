#pragma once
// The base of controls that draw themselves (picture views, thumbnail cells, labelled progress
// bars): paint on a gfx::Painter, mouse buttons, moves and wheel, scroll bars, key presses and the
// cursor shape per point. Coordinates are pixels of the control's drawing area. A derived class
// overrides the hooks it needs; the defaults do nothing.

#include "platform/gfx/painter.h"
#include "platform/ui/form.h"

#include <memory>

namespace platform::ui {

// Mouse buttons and modifier keys as the programs test them (MK_* bits).
enum MouseKeys : int { MK_LBUTTON = 1, MK_RBUTTON = 2, MK_SHIFT = 4, MK_CONTROL = 8, MK_MBUTTON = 16 };
enum class MouseButton { Left, Right, Middle };
// OpenHand: something can be dragged; ClosedHand: it is being dragged; Busy: an arrow with a busy
// sign (work goes on, input is taken); Blank: no cursor at all.
enum class CursorShape { Arrow, Cross, Hand, Wait, IBeam, SizeAll, SizeWE, SizeNS, Forbidden, OpenHand, ClosedHand, Busy, Blank };
enum class ScrollBar { Horizontal, Vertical };

class CustomControl : public Control {
public:
    explicit CustomControl(Form& form);
    ~CustomControl() override;

    // Asks for a repaint (all or part); UpdateWindow paints what is pending now.
    void Invalidate();
    void Invalidate(const gfx::Rect& area);
    void UpdateWindow();
    gfx::Point clientSize() const;
    // A point of the drawing area in screen pixels.
    gfx::Point clientToScreen(gfx::Point point) const;
    // Mouse moves arrive without a button held too (on from the start; false: only while a
    // button is held).
    void setMouseTracking(bool on);
    // Shows the cursor over the control now (OnSetCursor decides it again at the next move).
    void setCursor(CursorShape shape);
    // Mouse capture: moves and the release reach the control wherever the pointer goes. A button
    // pressed on the control captures the mouse until it is released anyway.
    void SetCapture();
    void ReleaseCapture();
    // Moves what the control shows by (dx, dy) pixels and repaints only the uncovered strips.
    void ScrollWindow(int dx, int dy);

    // Scroll bars: positions run from min to max - page + 1 (page is the visible part); a bar
    // shows while there is somewhere to scroll.
    void setScrollRange(ScrollBar bar, int min, int max, int page);
    void setScrollPos(ScrollBar bar, int position);
    int scrollPos(ScrollBar bar) const;

    // Draws the control into a picture as it would paint now (tests, printing).
    gfx::Picture render();

    // Layer internals: the hooks are called from the widget.
    struct Hooks;

protected:
    virtual void OnPaint(gfx::Painter& painter, const gfx::Rect& dirty) {
        (void)painter;
        (void)dirty;
    }
    virtual void OnMouseDown(MouseButton button, int keys, int x, int y) {
        (void)button, (void)keys, (void)x, (void)y;
    }
    virtual void OnMouseUp(MouseButton button, int keys, int x, int y) {
        (void)button, (void)keys, (void)x, (void)y;
    }
    virtual void OnDoubleClick(MouseButton button, int keys, int x, int y) {
        (void)button, (void)keys, (void)x, (void)y;
    }
    virtual void OnMouseMove(int keys, int x, int y) { (void)keys, (void)x, (void)y; }
    // delta in wheel units (120 per notch, positive away from the user); true when handled.
    virtual bool OnMouseWheel(int delta, int keys, int x, int y) {
        (void)delta, (void)keys, (void)x, (void)y;
        return false;
    }
    virtual void OnScroll(ScrollBar bar, int position) { (void)bar, (void)position; }
    virtual void OnSize(int width, int height) { (void)width, (void)height; }
    // key: virtual-key numbers (letters and digits as their upper-case characters, 46 Delete,
    // 33/34 Page Up/Down, 35/36 End/Home, 37-40 arrows ...).
    virtual void OnKeyDown(int key, int keys) { (void)key, (void)keys; }
    virtual CursorShape OnSetCursor(int x, int y) {
        (void)x, (void)y;
        return CursorShape::Arrow;
    }

private:
    friend struct Hooks;
};

} // namespace platform::ui
