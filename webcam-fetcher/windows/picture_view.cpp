/*
 * Draws the panel and passes its clicks on. The setters store a value and invalidate the control,
 * and OnPaint later draws from the stored state. The picture is kept while the header is shown, so
 * switching back needs no new fetch.
 */
#include "webcam-fetcher/windows/picture_view.h"

#include <algorithm>

namespace snapwell {

namespace gfx = platform::gfx;
using platform::ui::MouseButton;

// A 320x240 picture in a 400x300 panel gets {40, 30, 360, 270}. One of 640x480 would start at
// -120, -90; max makes that 0, 0, so it runs past the right and bottom edges only.
gfx::Rect pictureLayout(int panelWidth, int panelHeight, int pictureWidth, int pictureHeight, bool stretch) {
    if (stretch) {
        return {0, 0, panelWidth, panelHeight};
    }
    const int left = std::max(0, (panelWidth - pictureWidth) / 2);
    const int top = std::max(0, (panelHeight - pictureHeight) / 2);
    return {left, top, left + pictureWidth, top + pictureHeight};
}

PictureView::PictureView(platform::ui::Form& form) : CustomControl(form) {}

void PictureView::setPicture(gfx::Picture picture) {
    m_picture = std::move(picture);
    Invalidate();
}
void PictureView::setStretch(bool stretch) {
    m_stretch = stretch;
    Invalidate();
}
void PictureView::setHeaderText(std::string text) {
    m_header = std::move(text);
    Invalidate();
}
void PictureView::setHeaderShown(bool shown) {
    m_headerShown = shown;
    Invalidate();
}

void PictureView::OnPaint(gfx::Painter& painter, const gfx::Rect&) {
    const gfx::Point size = clientSize();
    const gfx::Rect all{0, 0, size.x, size.y};
    if (m_headerShown) {
        painter.fillRect(all, gfx::GetSysColor(gfx::COLOR_WINDOW));
        painter.setTextColor(gfx::GetSysColor(gfx::COLOR_WINDOWTEXT));
        painter.setFont("DejaVu Sans Mono", 8);
        painter.drawText(all.deflated(4, 2), m_header, gfx::DT_LEFT | gfx::DT_WORDBREAK);
    } else {
        // Filled first, as the picture may leave part of the panel uncovered.
        painter.fillRect(all, gfx::GetSysColor(gfx::COLOR_BTNFACE));
        if (!m_picture.empty()) {
            painter.drawPicture(
                pictureLayout(size.x, size.y, m_picture.width(), m_picture.height(), m_stretch), m_picture);
        }
    }
    // Drawn last, so the picture cannot cover the edge.
    painter.drawEdge(all, gfx::BDR_SUNKENOUTER);
}

void PictureView::OnDoubleClick(MouseButton button, int, int, int) {
    // Calling an empty std::function throws, hence the test.
    if (button == MouseButton::Left && onDblClick) {
        onDblClick();
    }
}

void PictureView::OnMouseUp(MouseButton button, int, int, int) {
    if (button == MouseButton::Right && onRightClick) {
        onRightClick();
    }
}

} // namespace snapwell
