// The picture view's answers to the mouse: panning, the rubber band and its selection, the
// auto-scroll at the edge, the cursor; all on the user-interface thread.

#include "news-scanner/imageview/image_view_internal.h"
#include "platform/ui/window.h"

#include <cmath>
#include <cstdlib>

namespace imaging {

using platform::gfx::Point;
using platform::ui::CursorShape;
using platform::ui::MK_CONTROL;
using platform::ui::MK_LBUTTON;
using platform::ui::MK_MBUTTON;
using platform::ui::MK_RBUTTON;
using platform::ui::MK_SHIFT;
using platform::ui::MouseButton;

// ---- Selection ----

platform::gfx::Rect ImageView::GetSelectionRect(int mode) const {
    // An empty selection comes back empty in every mode, so callers can test the result instead of
    // checking for a selection first.
    if (m_selection.Empty() || !m_document) {
        return ToGfx(m_selection);
    }
    if (mode == SELECTION_PICTURE) {
        return ToGfx(m_selection);
    }
    // Zoom first, then subtract the scroll position, which is in zoomed pixels: at zoom 2.0 a left
    // edge of 100 becomes 200, and with the picture scrolled by 50 it lies at window x 150.
    Rect r = ZoomRect(m_selection, m_zoom);
    if (mode == SELECTION_WINDOW) {
        r = {r.left - m_scroll.x, r.top - m_scroll.y, r.right - m_scroll.x, r.bottom - m_scroll.y};
    }
    return ToGfx(r);
}

bool ImageView::IsInSelection(int x, int y) const {
    if (m_selection.Empty()) {
        return false;
    }
    return GetSelectionRect(SELECTION_WINDOW).contains({x, y});
}

// Repaints only the four one-pixel edges, not the inside. Works from m_selection, so a caller that
// drops the selection must call this before clearing it.
void ImageView::InvalidateSelection(bool erase) {
    if (!m_document || m_selection.Empty()) {
        return;
    }
    const platform::gfx::Rect r = GetSelectionRect(SELECTION_WINDOW);
    m_hideSelection = erase;
    Invalidate({r.left, r.top, r.right, r.top + 1});
    Invalidate({r.left, r.bottom - 1, r.right, r.bottom});
    Invalidate({r.left, r.top, r.left + 1, r.bottom});
    Invalidate({r.right - 1, r.top, r.right, r.bottom});
    // Paints at once, while m_hideSelection still holds the value this repaint needs; the flag is
    // reset right after.
    UpdateWindow();
    m_hideSelection = false;
}

platform::gfx::Rect ImageView::GetDragRect(int mode) const {
    // Testing x alone is enough, because NO_POINT is stored in both coordinates together.
    if (m_anchor.x == NO_POINT || m_lastMouse.x == NO_POINT) {
        return {};
    }
    const PageFacts facts = Facts();
    Rect band = NormalizedRect(m_anchor.x, m_anchor.y, m_lastMouse.x, m_lastMouse.y);
    band = {band.left + m_scroll.x, band.top + m_scroll.y, band.right + m_scroll.x, band.bottom + m_scroll.y};
    // The band is clipped in zoomed pixels, so a drag past the picture ends at its edge. Adding
    // 0.5 rounds the size: 333 pixels at zoom 0.5 give 166.5, hence 167.
    band = IntersectRect(band, {0, 0, static_cast<int>(facts.nativeWidth * m_zoom + 0.5),
                                static_cast<int>(facts.nativeHeight * m_zoom + 0.5)});
    if (mode == SELECTION_WINDOW) {
        return {band.left - m_scroll.x, band.top - m_scroll.y, band.right - m_scroll.x, band.bottom - m_scroll.y};
    }
    if (mode == SELECTION_PICTURE && m_zoom > 0.0) {
        // Rounds to the nearest picture pixel: at zoom 2.0 a band edge at 101 gives 50.5, hence
        // 51.
        auto r = [this](int v) { return static_cast<int>(std::floor(v / m_zoom + 0.5)); };
        return {r(band.left), r(band.top), r(band.right), r(band.bottom)};
    }
    return ToGfx(band);
}

void ImageView::DrawDragRect(int x, int y) {
    // Must be read before m_lastMouse moves, or the old outline would stay on the screen. On a
    // band's first step m_lastMouse is NO_POINT and this is empty.
    const platform::gfx::Rect before = GetDragRect(SELECTION_WINDOW);
    m_lastMouse = {x, y};
    const platform::gfx::Rect after = GetDragRect(SELECTION_WINDOW);
    // Both outlines: the old one disappears, the new one appears.
    for (const platform::gfx::Rect& r : {before, after}) {
        if (!r.empty()) {
            Invalidate({r.left, r.top, r.right, r.bottom});
        }
    }
}

void ImageView::CancelSelection() {
    if (m_drawingBand || selectionMode) {
        // Needs the anchor, which is cleared further down.
        const platform::gfx::Rect band = GetDragRect(SELECTION_WINDOW);
        if (!band.empty()) {
            Invalidate(band);
        }
        m_drawingBand = false;
        selectionMode = false;
    }
    if (!m_selection.Empty()) {
        InvalidateSelection(true);
    }
    m_selection = {};
    m_anchor = {NO_POINT, NO_POINT};
    StopAutoScroll();
    ReleaseCapture();
}

// ---- Mouse ----

void ImageView::SetCapture() {
    m_captured = true;
    CustomControl::SetCapture();
}

void ImageView::ReleaseCapture() {
    if (m_captured) {
        // The flag makes a second release harmless, so callers need not know whether a drag took
        // the capture.
        m_captured = false;
        CustomControl::ReleaseCapture();
    }
}

void ImageView::OnMouseDown(MouseButton button, int keys, int x, int y) {
    switch (button) {
    case MouseButton::Left: OnLButtonDown(x, y, keys); break;
    case MouseButton::Right:
        if (onRightClick) {
            onRightClick();
        }
        OnMouseMove(keys, x, y);
        break;
    case MouseButton::Middle: OnMouseMove(keys, x, y); break;
    }
}

void ImageView::OnMouseUp(MouseButton button, int keys, int x, int y) {
    switch (button) {
    case MouseButton::Left: OnLButtonUp(x, y, keys); break;
    case MouseButton::Right:
        if (onContextMenu) {
            const Point screen = clientToScreen({x, y});
            onContextMenu(screen.x, screen.y);
        }
        OnMouseMove(keys, x, y);
        break;
    case MouseButton::Middle: OnMouseMove(keys, x, y); break;
    }
}

void ImageView::OnDoubleClick(MouseButton button, int keys, int x, int y) {
    (void)keys, (void)x, (void)y;
    if (button == MouseButton::Left && onDoubleClick) {
        onDoubleClick();
    }
}

void ImageView::OnLButtonDown(int x, int y, int keys) {
    // Set on every left press, since it is not yet known whether a click, a pan or a band will
    // follow; OnMouseMove measures the drag from here.
    m_anchor = {x, y};
    if (CanScroll() && !selectionMode && !(keys & MK_SHIFT)) {
        m_lastMouse = {x, y};
        m_panning = true;
        SetCapture();
    }
    // The button bit is added so that the move handler sees the button held whatever the keys say.
    // The distance from the anchor is still 0, so no band starts here.
    OnMouseMove(keys | MK_LBUTTON, x, y);
}

void ImageView::OnMouseMove(int keys, int x, int y) {
    m_cursorPos = {x, y};
    m_lastKeys = keys;
    if (selectionEnabled && m_document && (keys & MK_LBUTTON) && m_anchor.x != NO_POINT) {
        // With the anchor at x 100, moving to 101 is still a click; 102 starts a band.
        if (std::abs(x - m_anchor.x) >= DRAG_START || std::abs(y - m_anchor.y) >= DRAG_START) {
            if (!m_drawingBand && (selectionMode || !CanScroll() || (keys & MK_SHIFT))) {
                // Erase before clearing: with an empty selection this call would do nothing.
                InvalidateSelection(true);
                m_selection = {};
                selectionMode = false;
                m_drawingBand = true;
                m_panning = false;
                // Forgets the position before the band, so that DrawDragRect finds no earlier
                // outline to repaint.
                m_lastMouse = {NO_POINT, NO_POINT};
                SetCapture();
            }
            if (m_drawingBand) {
                DrawDragRect(x, y);
            }
        }
    }
    if (m_panning && m_lastMouse.x != NO_POINT && (x != m_lastMouse.x || y != m_lastMouse.y)) {
        // The picture follows the pointer: moving from x 100 to 90 scrolls by +10.
        ScrollBy(m_lastMouse.x - x, m_lastMouse.y - y);
    }
    if (CanScroll() && m_drawingBand && !m_timers->isActive(VIEW_TIMER_AUTOSCROLL)) {
        const Point client = clientSize();
        // In a window 200 pixels wide the right-hand zone starts at x 198. A timer already running
        // is left alone, so further moves don't restart its period.
        if (x <= 1 || y <= 1 || x >= client.x - 2 || y >= client.y - 2) {
            m_timers->SetTimer(VIEW_TIMER_AUTOSCROLL, AUTOSCROLL_PERIOD_MS);
        }
    }
    const Point client = clientSize();
    // Captured moves can arrive from outside the window; the cursor is left alone there.
    if (x >= 0 && y >= 0 && x < client.x && y < client.y) {
        m_cursor = ChooseCursor(keys, x, y);
        setCursor(m_cursor);
    }
    // Stored last, because the pan step above needs the previous position.
    m_lastMouse = {x, y};
}

CursorShape ImageView::ChooseCursor(int keys, int x, int y) {
    bool decoding = false;
    if (m_document) {
        // The decode thread works on the document under this lock; it is held only for this one
        // question.
        std::lock_guard lock(m_slot->lock);
        decoding = m_document->IsDecoding();
    }
    const bool held = (keys & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON | MK_CONTROL)) != 0;
    // The order of these tests is the priority: a band outranks the selection, and a hidden idle
    // cursor outranks the busy one, so decoding shows only while something is held or selected.
    if (m_drawingBand || selectionMode || (selectionEnabled && (keys & MK_SHIFT))) {
        return CursorShape::Cross;
    }
    if (IsInSelection(x, y)) {
        return CursorShape::SizeAll;
    }
    if (hideIdleCursor && m_selection.Empty() && !held) {
        return CursorShape::Blank;
    }
    if (CanScroll() && m_panning) {
        return CursorShape::ClosedHand;
    }
    if (decoding) {
        return CursorShape::Busy;
    }
    return CanScroll() ? CursorShape::OpenHand : CursorShape::Arrow;
}

void ImageView::OnLButtonUp(int x, int y, int keys) {
    if (!m_document) {
        return;
    }
    if (m_panning) {
        // Cleared before the move is handled, so the release itself does not scroll the picture.
        m_panning = false;
        ReleaseCapture();
        OnMouseMove(keys, x, y);
    }
    if (!m_drawingBand) {
        if (m_selection.Empty()) {
            return;
        }
        // A release without a band is a click. Outside the selection it removes the selection only
        // with Shift or when nothing can scroll; otherwise a pan keeps it.
        if (IsInSelection(x, y)) {
            OnSelectionClick();
        } else if ((keys & MK_SHIFT) || !CanScroll()) {
            InvalidateSelection(true);
            m_selection = {};
        }
        return;
    }
    ReleaseCapture();
    StopAutoScroll();
    const platform::gfx::Rect shown = GetDragRect(SELECTION_WINDOW);
    // Must precede RefreshCursor, which would otherwise choose the cross again.
    m_drawingBand = false;
    RefreshCursor();
    if (!shown.empty()) {
        Invalidate(shown);
    }
    const PageFacts facts = Facts();
    // Uses the release point rather than the last move. An empty result means the drag was too
    // small or missed the picture, and leaves no selection.
    const Rect selection = SelectionFromBand(ToScroll(m_anchor), {x, y}, ToScroll(m_scroll), m_zoom, facts.nativeWidth,
                                             facts.nativeHeight, BAND_MINIMUM);
    if (!selection.Empty()) {
        m_selection = selection;
        InvalidateSelection(false);
        OnSelectionChanged();
    } else {
        selectionMode = false;
        m_selection = {};
        UpdateWindow();
    }
    // Ends the drag: without an anchor, later moves cannot start a band.
    m_anchor = {NO_POINT, NO_POINT};
}

CursorShape ImageView::OnSetCursor(int x, int y) {
    (void)x, (void)y;
    return m_cursor;
}

// Chooses the cursor again from the last known position and keys, for changes that come without a
// mouse move.
void ImageView::RefreshCursor() {
    const Point at = m_cursorPos;
    const Point client = clientSize();
    if (at.x == NO_POINT || at.x < 0 || at.y < 0 || at.x >= client.x || at.y >= client.y) {
        return;
    }
    m_cursor = ChooseCursor(m_lastKeys, at.x, at.y);
    setCursor(m_cursor);
}

} // namespace imaging
