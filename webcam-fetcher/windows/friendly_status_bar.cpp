/*
 * Lays out and paints a row of sunken text panels, with a download gauge that can take the place
 * of panel 1's text. The setters store widths, texts and progress and ask for a repaint; OnPaint
 * draws from those fields. Both painting and panelRect take their geometry from statusPanelEdges
 * with the bar's current width, so a resized bar needs no stored positions. Until setPanelWidths
 * has run there are no panels, and setPanelText has nothing to change.
 */
#include "webcam-fetcher/windows/friendly_status_bar.h"

#include <algorithm>

namespace snapwell {

namespace gfx = platform::gfx;

std::vector<int> statusPanelEdges(const std::vector<int>& widths, int barWidth) {
    std::vector<int> w = widths;
    int total = 0;
    for (int width : w) {
        total += width;
    }
    // With widths 30, 180, 145, 75 (430 together) and a bar of 381, 49 pixels are missing and
    // panel 1 shrinks to 131. In a bar of 250 it gives 140, down to its minimum of 40, and the
    // total stays at 290, past the bar's end.
    if (total > barWidth && w.size() > 1 && w[1] > STATUS_PANEL_MIN_WIDTH) {
        const int given = std::min(total - barWidth, w[1] - STATUS_PANEL_MIN_WIDTH);
        w[1] -= given;
        total -= given;
    }
    if (!w.empty() && total < barWidth) {
        w.back() += barWidth - total;
    }
    // Edges: the left edge of each panel, then the right edge of the last.
    std::vector<int> edges{0};
    for (int width : w) {
        edges.push_back(edges.back() + width);
    }
    return edges;
}

TFriendlyStatusBar::TFriendlyStatusBar(platform::ui::Form& form) : CustomControl(form) {}

void TFriendlyStatusBar::setPanelWidths(std::vector<int> widths) {
    m_widths = std::move(widths);
    // One text per width: OnPaint indexes m_texts by the panel's number without a check of its
    // own. Texts of panels that remain are kept, new ones start empty.
    m_texts.resize(m_widths.size());
    Invalidate();
}

void TFriendlyStatusBar::setPanelText(int panel, std::string text) {
    // The sign is tested before the cast, which would turn -1 into a huge index. An unchanged text
    // causes no repaint.
    if (panel >= 0 && static_cast<std::size_t>(panel) < m_texts.size() && m_texts[panel] != text) {
        m_texts[panel] = std::move(text);
        Invalidate();
    }
}

std::string TFriendlyStatusBar::panelText(int panel) const {
    return panel >= 0 && static_cast<std::size_t>(panel) < m_texts.size() ? m_texts[panel] : std::string();
}

gfx::Rect TFriendlyStatusBar::panelRect(int panel) const {
    const gfx::Point size = clientSize();
    const std::vector<int> edges = statusPanelEdges(m_widths, size.x);
    // There is one edge more than there are panels, so panel + 1 must still be a valid index.
    // Without panels the edges are just {0} and the result is an empty rectangle.
    if (panel < 0 || static_cast<std::size_t>(panel) + 1 >= edges.size()) {
        return {};
    }
    return {edges[panel], 0, edges[panel + 1], size.y};
}

void TFriendlyStatusBar::showProgress(bool shown) {
    m_progressShown = shown;
    Invalidate();
}
void TFriendlyStatusBar::setProgressMax(std::size_t max) {
    m_max = max;
    Invalidate();
}
void TFriendlyStatusBar::setProgress(std::size_t position, std::string label) {
    m_position = position;
    m_label = std::move(label);
    Invalidate();
}

void TFriendlyStatusBar::OnPaint(gfx::Painter& painter, const gfx::Rect&) {
    const gfx::Point size = clientSize();
    painter.fillRect({0, 0, size.x, size.y}, gfx::GetSysColor(gfx::COLOR_BTNFACE));
    // Narrow letters: "Last: " and a whole date and time fit the panel's 145 pixels.
    painter.setFont("DejaVu Sans Condensed", 8);
    painter.setTextColor(gfx::GetSysColor(gfx::COLOR_BTNTEXT));
    for (std::size_t i = 0; i < m_widths.size(); ++i) {
        const gfx::Rect rect = panelRect(static_cast<int>(i));
        const gfx::Rect inside = painter.drawEdge(rect.deflated(1, 1), gfx::BDR_SUNKENOUTER);
        painter.setClip(inside);
        if (i == 1 && m_progressShown) {
            // Panel 1 while receiving: the label on the left, the gauge on the right.
            const int split = inside.left + inside.width() * 3 / 5;
            painter.drawText({inside.left + 2, inside.top, split, inside.bottom}, m_label,
                             gfx::DT_LEFT | gfx::DT_VCENTER | gfx::DT_SINGLELINE);
            const gfx::Rect gauge{split + 2, inside.top + 2, inside.right - 2, inside.bottom - 2};
            painter.fillRect(gauge, gfx::RGB(255, 255, 255));
            // Taking the larger value keeps the gauge within its frame when more arrives than
            // announced: position 5000 of 20000 fills a quarter, 5000 with a maximum of 0 fills it
            // whole. Both at 0 would divide by zero, hence the test below.
            const std::size_t max = std::max<std::size_t>(m_max, m_position);
            const int filled =
                max == 0 ? 0 : static_cast<int>(gauge.width() * static_cast<double>(m_position) / max);
            painter.fillRect({gauge.left, gauge.top, gauge.left + filled, gauge.bottom},
                             gfx::RGB(255, 255, 0));
        } else {
            painter.drawText(inside.left + 2, inside.top + 2, m_texts[i]);
        }
        painter.clearClip();
    }
}

} // namespace snapwell
