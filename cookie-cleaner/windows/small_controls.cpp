/*
 * Draws the controls and turns mouse events into onClick and onHover calls. Owners set those
 * handlers after construction; an unset one is skipped. IconButton keeps a pressed state between
 * mouse down and up, while the link acts on the release alone. Hover is reported through the
 * cursor query, which can come many times over one control, so handlers must bear repeated calls.
 */
#include "cookie-cleaner/windows/small_controls.h"

namespace biscotel {

using namespace platform::gfx;
using platform::ui::CursorShape;
using platform::ui::MouseButton;

// A picture that cannot be loaded leaves m_icon empty, and the button is then painted as a bare
// face with its edge.
IconButton::IconButton(platform::ui::Form& form, const char* pictureName) : CustomControl(form) {
    if (auto icon = Picture::fromResource(pictureName)) {
        m_icon = std::move(*icon);
    }
}

void IconButton::press() {
    if (Enabled() && onClick) {
        onClick();
    }
}

void IconButton::OnPaint(Painter& painter, const Rect&) {
    const Point size = clientSize();
    const Rect all{0, 0, size.x, size.y};
    painter.fillRect(all, GetSysColor(COLOR_BTNFACE));
    painter.drawEdge(all, m_down ? EDGE_SUNKEN : EDGE_RAISED);
    if (!m_icon.empty()) {
        if (!Enabled()) {
            painter.setOpacity(0.4);
        }
        const int shift = m_down ? 1 : 0;
        // A 16-pixel icon in a 24-pixel client area goes to 4, or to 5 while pressed.
        painter.drawPicture((size.x - m_icon.width()) / 2 + shift, (size.y - m_icon.height()) / 2 + shift, m_icon);
    }
}

void IconButton::OnMouseDown(MouseButton button, int, int, int) {
    if (button == MouseButton::Left && Enabled()) {
        m_down = true;
        Invalidate();
    }
}

void IconButton::OnMouseUp(MouseButton button, int, int x, int y) {
    if (button != MouseButton::Left || !m_down) {
        return;
    }
    // Cleared before press(), whose handler may open a message box: the button would otherwise
    // stay sunken behind it. A release outside the client area clears the state and does not
    // click.
    m_down = false;
    Invalidate();
    const Point size = clientSize();
    if (x >= 0 && y >= 0 && x < size.x && y < size.y) {
        press();
    }
}

LinkButton::LinkButton(platform::ui::Form& form) : CustomControl(form) {
    m_color = GetSysColor(COLOR_WINDOWTEXT);
    // The pointer passing over the link, no button held, is what turns it blue.
    setMouseTracking(true);
}

void LinkButton::setColor(Color color) {
    if (color != m_color) {
        m_color = color;
        Invalidate();
    }
}

int LinkButton::textWidth() {
    // A one-pixel picture gives the painter something to measure on outside a paint.
    Picture scratch(1, 1);
    Painter painter(scratch);
    return painter.textWidth(m_text);
}

void LinkButton::OnPaint(Painter& painter, const Rect&) {
    const Point size = clientSize();
    painter.fillRect({0, 0, size.x, size.y}, GetSysColor(COLOR_BTNFACE));
    painter.setTextColor(m_color);
    painter.drawText(0, 0, m_text);
    // The link is underlined, as its font is.
    painter.setPen(m_color);
    const int base = painter.textHeight() - 2;
    painter.drawLine({0, base}, {painter.textWidth(m_text), base});
}

void LinkButton::OnMouseUp(MouseButton button, int, int, int) {
    if (button == MouseButton::Left && Enabled() && onClick) {
        onClick();
    }
}

CursorShape LinkButton::OnSetCursor(int, int) {
    if (onHover) {
        onHover();
    }
    return CursorShape::Hand;
}

PaintedPicture::PaintedPicture(platform::ui::Form& form, const char* pictureName) : CustomControl(form) {
    if (auto picture = Picture::fromResource(pictureName)) {
        m_picture = std::move(*picture);
    }
}

void PaintedPicture::OnPaint(Painter& painter, const Rect&) {
    const Point size = clientSize();
    painter.fillRect({0, 0, size.x, size.y}, GetSysColor(COLOR_BTNFACE));
    if (!m_picture.empty()) {
        painter.drawPicture((size.x - m_picture.width()) / 2, (size.y - m_picture.height()) / 2, m_picture);
    }
    // Set even when no picture was loaded, so that code waiting for painted() does not wait for
    // ever.
    m_painted = true;
}

CursorShape BackgroundArea::OnSetCursor(int, int) {
    if (onHover) {
        onHover();
    }
    return CursorShape::Arrow;
}

} // namespace biscotel
