#pragma once
// TScrollText: lines of text drawn as one block, centred in the control, each line aligned within
// the widest one, with a raised, lowered or shadowed three-dimensional effect. Every instance of
// the program is static, so the lines are painted in place (no scrolling).

#include "platform/gfx/painter.h"
#include "platform/ui/custom_control.h"

#include <string>
#include <vector>

namespace snapwell {

enum TTextStyle { tsNormal, tsRaised, tsLowered, tsShaddow };
enum TAlignment { taCenter = 0, taLeftJustify = 1, taRightJustify = 2 };

// What the control derives from its lines, font and size.
struct ScrollTextMetrics {
    int lineHeight = 0;
    int widest = 0;
    int blockHeight = 0;
    int blockLeft = 0;
    int blockTop = 0;
};

// fontHeight is the font's height with its internal leading; widths are the lines' text widths.
ScrollTextMetrics scrollTextMetrics(const std::vector<int>& lineWidths, int fontHeight, TTextStyle style,
                                    int depth, int width, int height);
// The x of a line of the given width inside the block.
int scrollTextLineX(const ScrollTextMetrics& metrics, int lineWidth, TAlignment alignment);

class TScrollText final : public platform::ui::CustomControl {
public:
    explicit TScrollText(platform::ui::Form& form);

    void setItems(std::vector<std::string> items);
    const std::vector<std::string>& Items() const { return m_items; }
    // Font height in pixels, as the forms give it.
    void setFont(std::string family, int pixelHeight, platform::gfx::Color color);
    void setColor(platform::gfx::Color color);
    void setTextStyle(TTextStyle style);
    void setAlignment(TAlignment alignment);
    void setDepth(int depth);

    // The metrics for the control's size now.
    ScrollTextMetrics metrics() const;

protected:
    void OnPaint(platform::gfx::Painter& painter, const platform::gfx::Rect& dirty) override;

private:
    void applyFont(platform::gfx::Painter& painter) const;
    ScrollTextMetrics metricsWith(const platform::gfx::Painter& painter) const;

    std::vector<std::string> m_items{"ScrollText"};
    std::string m_family = "Arial";
    int m_pixelHeight = 13; // 10 points
    platform::gfx::Color m_fontColor = platform::gfx::RGB(0, 0, 0);
    platform::gfx::Color m_color;
    TTextStyle m_style = tsNormal;
    TAlignment m_alignment = taCenter;
    int m_depth = 1;
};

} // namespace snapwell
