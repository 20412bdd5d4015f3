/*
 * Lays out lines of text as one block and paints them with an optional raised, lowered or shadowed
 * look. The layout is plain arithmetic in two free functions that need no window; the control
 * measures its lines with a painter and hands the widths to them. The setters store a value and
 * invalidate, and OnPaint works the layout out again from the current lines, font, style and size.
 */
#include "webcam-fetcher/windows/scroll_text.h"

#include <algorithm>
#include <cmath>

namespace snapwell {

namespace gfx = platform::gfx;

ScrollTextMetrics scrollTextMetrics(const std::vector<int>& lineWidths, int fontHeight, TTextStyle style,
                                    int depth, int width, int height) {
    // Room the offset copies add to a line: with depth 2 a raised or lowered line grows by 4
    // pixels and a shadowed one by 2, in width and height alike.
    const int effect = style == tsRaised || style == tsLowered ? 2 * depth : style == tsShaddow ? depth : 0;
    ScrollTextMetrics m;
    m.lineHeight = fontHeight + effect;
    const int widestText = lineWidths.empty() ? 0 : *std::max_element(lineWidths.begin(), lineWidths.end());
    m.widest = widestText + effect;
    m.blockHeight = static_cast<int>(lineWidths.size()) * m.lineHeight;
    // A block as wide as the control or wider starts at 0, so a negative offset cannot push the
    // start of the text out of view.
    m.blockLeft = m.widest < width ? (width - m.widest) / 2 : 0;
    m.blockTop = m.blockHeight < height ? (height - m.blockHeight) / 2 : 0;
    return m;
}

int scrollTextLineX(const ScrollTextMetrics& m, int lineWidth, TAlignment alignment) {
    switch (alignment) {
    case taCenter:
        // A widest line of 104 and a line of 60 give 52 - 30 = 22 from the block's left; lround
        // takes a half away from zero.
        return m.blockLeft + static_cast<int>(std::lround(m.widest / 2.0 - lineWidth / 2.0));
    case taRightJustify:
        return m.blockLeft + m.widest - lineWidth;
    case taLeftJustify:
        break;
    }
    return m.blockLeft;
}

TScrollText::TScrollText(platform::ui::Form& form)
    : CustomControl(form), m_color(gfx::GetSysColor(gfx::COLOR_BTNFACE)) {
    Move(0, 0, 200 * platform::ui::TWIPS_PER_PIXEL, 20 * platform::ui::TWIPS_PER_PIXEL);
}

void TScrollText::setItems(std::vector<std::string> items) {
    if (items != m_items) {
        m_items = std::move(items);
        Invalidate();
    }
}

void TScrollText::setFont(std::string family, int pixelHeight, gfx::Color color) {
    m_family = std::move(family);
    m_pixelHeight = pixelHeight;
    m_fontColor = color;
    Invalidate();
}

void TScrollText::setColor(gfx::Color color) {
    m_color = color;
    Invalidate();
}
void TScrollText::setTextStyle(TTextStyle style) {
    m_style = style;
    Invalidate();
}
void TScrollText::setAlignment(TAlignment alignment) {
    m_alignment = alignment;
    Invalidate();
}
void TScrollText::setDepth(int depth) {
    m_depth = depth;
    Invalidate();
}

// Has to run before text is measured, since the widths and the height depend on the painter's
// font. Integer division turns 1 pixel into 0 points, hence the least of 1.
void TScrollText::applyFont(gfx::Painter& painter) const {
    // Character heights are given in pixels; the painter takes points (96 pixels an inch).
    painter.setFont(m_family, std::max(1, m_pixelHeight * 72 / 96));
}

ScrollTextMetrics TScrollText::metricsWith(const gfx::Painter& painter) const {
    std::vector<int> widths;
    for (const std::string& line : m_items) {
        widths.push_back(painter.textWidth(line));
    }
    const gfx::Point size = clientSize();
    return scrollTextMetrics(widths, painter.textHeight(), m_style, m_depth, size.x, size.y);
}

ScrollTextMetrics TScrollText::metrics() const {
    // Measuring needs a painter but draws nothing, so a picture of one pixel is enough outside
    // OnPaint.
    gfx::Picture scratch(1, 1);
    gfx::Painter painter(scratch);
    applyFont(painter);
    return metricsWith(painter);
}

void TScrollText::OnPaint(gfx::Painter& painter, const gfx::Rect&) {
    const gfx::Point size = clientSize();
    painter.fillRect({0, 0, size.x, size.y}, m_color);
    applyFont(painter);
    const ScrollTextMetrics m = metricsWith(painter);
    const gfx::Color highlight = gfx::GetSysColor(gfx::COLOR_BTNHIGHLIGHT);
    const gfx::Color shadow = gfx::GetSysColor(gfx::COLOR_BTNSHADOW);
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        const std::string& line = m_items[i];
        const int y = m.blockTop + static_cast<int>(i) * m.lineHeight;
        const int x = scrollTextLineX(m, painter.textWidth(line), m_alignment);
        const auto drawAt = [&](int dx, int dy, gfx::Color color) {
            painter.setTextColor(color);
            painter.drawText(x + dx, y + dy, line);
        };
        // The offset copies go first so that the text itself, drawn last without an offset, lies
        // on top. Raised and lowered differ only in which corner gets the highlight.
        if (m_style == tsRaised || m_style == tsLowered) {
            drawAt(-m_depth, -m_depth, m_style == tsRaised ? highlight : shadow);
            drawAt(m_depth, m_depth, m_style == tsRaised ? shadow : highlight);
        } else if (m_style == tsShaddow) {
            drawAt(m_depth, m_depth, shadow);
        }
        drawAt(0, 0, m_fontColor);
    }
}

} // namespace snapwell
