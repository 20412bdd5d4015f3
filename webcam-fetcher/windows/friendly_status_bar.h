#pragma once
// TFriendlyStatusBar: the main window's status bar, drawn by itself: panels of fixed widths with
// their texts, and over panel 1 the download's label and yellow gauge while a document arrives
// (the controls that sit on that panel in the window's design).

#include "platform/gfx/painter.h"
#include "platform/ui/custom_control.h"

#include <cstddef>
#include <string>
#include <vector>

namespace snapwell {

// Where the panels of these widths lie in a bar as wide as barWidth: side by side; the last one
// takes the rest of a wider bar; in a narrower bar the status panel (1) gives up what is missing,
// down to STATUS_PANEL_MIN_WIDTH, so that the panels after it stay whole and on the bar.
inline constexpr int STATUS_PANEL_MIN_WIDTH = 40;
std::vector<int> statusPanelEdges(const std::vector<int>& widths, int barWidth);

class TFriendlyStatusBar final : public platform::ui::CustomControl {
public:
    explicit TFriendlyStatusBar(platform::ui::Form& form);

    void setPanelWidths(std::vector<int> widths);
    void setPanelText(int panel, std::string text);
    std::string panelText(int panel) const;
    // The rectangle of a panel in pixels of the bar, as the bar is wide now.
    platform::gfx::Rect panelRect(int panel) const;

    // The label and gauge over panel 1.
    void showProgress(bool shown);
    bool progressShown() const { return m_progressShown; }
    void setProgressMax(std::size_t max);
    void setProgress(std::size_t position, std::string label);
    std::string progressLabel() const { return m_label; }

protected:
    void OnPaint(platform::gfx::Painter& painter, const platform::gfx::Rect& dirty) override;

private:
    std::vector<int> m_widths;
    std::vector<std::string> m_texts;
    bool m_progressShown = false;
    std::size_t m_max = 0;
    std::size_t m_position = 0;
    std::string m_label;
};

} // namespace snapwell
