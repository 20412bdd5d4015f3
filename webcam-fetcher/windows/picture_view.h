#pragma once
// The picture panel of the main window: the fetched picture at its own size, centred (never
// above or left of the panel's corner), or stretched over the panel; or, instead of it, the
// answer's header lines. Double clicks and the right mouse button are handed to the window.

#include "platform/gfx/painter.h"
#include "platform/ui/custom_control.h"

#include <functional>
#include <string>

namespace snapwell {

// Where the picture goes in the panel.
platform::gfx::Rect pictureLayout(int panelWidth, int panelHeight, int pictureWidth, int pictureHeight,
                                  bool stretch);

class PictureView final : public platform::ui::CustomControl {
public:
    explicit PictureView(platform::ui::Form& form);

    void setPicture(platform::gfx::Picture picture);
    const platform::gfx::Picture& picture() const { return m_picture; }
    void setStretch(bool stretch);
    bool stretch() const { return m_stretch; }
    // The header lines, and whether they are shown instead of the picture.
    void setHeaderText(std::string text);
    const std::string& headerText() const { return m_header; }
    void setHeaderShown(bool shown);
    bool headerShown() const { return m_headerShown; }

    std::function<void()> onDblClick;
    std::function<void()> onRightClick;

protected:
    void OnPaint(platform::gfx::Painter& painter, const platform::gfx::Rect& dirty) override;
    void OnDoubleClick(platform::ui::MouseButton button, int keys, int x, int y) override;
    void OnMouseUp(platform::ui::MouseButton button, int keys, int x, int y) override;

private:
    platform::gfx::Picture m_picture;
    bool m_stretch = false;
    std::string m_header;
    bool m_headerShown = false;
};

} // namespace snapwell
