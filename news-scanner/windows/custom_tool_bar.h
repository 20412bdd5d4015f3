#pragma once
// The main frame's tool bar: its buttons come from a table of command strings
// ("status prompt\ntool tip\noptions\nlabel"; options "H" hidden at load, "D" drop-down,
// "R" check group; a missing label is the tool tip), labels below the images, and the
// customise dialog in which a person rearranges them.

#include "platform/ui/frame_window.h"
#include "platform/ui/list_view.h"
#include "platform/ui/tool_bar.h"

#include <string>
#include <vector>

namespace pixhaul {

struct ToolButtonSource {
    int id;             // 0: a separator
    const char* text;   // the command's string
    // The desktop icon theme's picture for the command; "" keeps the bar's own drawing, nullptr
    // lets the bar choose one by the button's words.
    const char* themeIcon = nullptr;
};

// One button from its string; the image index is the number of buttons before it.
platform::ui::ToolButton parseToolButton(int id, int image, const std::string& text);

class CCustomToolBar final {
public:
    CCustomToolBar(platform::ui::FrameWindow& frame, std::vector<ToolButtonSource> source);

    // Builds the buttons from the table again (what Reset of the customise dialog brings back).
    void LoadFromResource();
    void SetTextMode(platform::ui::ToolTextMode mode) { bar.setTextMode(mode); }
    void Customize() { bar.customize(); }

    platform::ui::ToolBar bar;

private:
    std::vector<ToolButtonSource> m_source;
    platform::ui::ImageList m_images;
};

// The scanner's tool bar table.
std::vector<ToolButtonSource> scannerToolButtons();

} // namespace pixhaul
