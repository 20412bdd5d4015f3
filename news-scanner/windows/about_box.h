#pragma once
// The About box: the program's picture, name, an icon that changes every second, the version, a
// legal notice and a small animation.

#include "platform/gfx/painter.h"
#include "platform/ui/controls.h"
#include "platform/ui/custom_control.h"
#include "platform/ui/list_view.h"
#include "platform/ui/small_controls.h"
#include "platform/ui/window.h"

#include <string>
#include <vector>

namespace pixhaul {

// Shows one picture, scaled to the control.
class PictureControl final : public platform::ui::CustomControl {
public:
    explicit PictureControl(platform::ui::Form& form) : CustomControl(form) {}
    void setPicture(platform::gfx::Picture picture);
    const platform::gfx::Picture& picture() const { return m_picture; }

protected:
    void OnPaint(platform::gfx::Painter& painter, const platform::gfx::Rect& dirty) override;

private:
    platform::gfx::Picture m_picture;
};

class CAboutBox final : public platform::ui::Dialog {
public:
    // Without an owner the box stands on its own: a title, always on top.
    explicit CAboutBox(bool hasOwner);
    ~CAboutBox() override;

    // The icon shown now, 0..4.
    int iconShown() const { return m_icon; }
    platform::ui::TimerSet& timers() { return m_timers; }

    PictureControl bitmap;
    platform::ui::Label name;
    PictureControl icon;
    platform::ui::Label version;
    platform::ui::Label legal;
    platform::ui::AnimationControl animation;
    platform::ui::CommandButton ok;

protected:
    void OnInitDialog() override;
    void OnDestroy() override;

private:
    void nextIcon();

    bool m_hasOwner;
    std::vector<platform::gfx::Picture> m_icons;
    platform::ui::ImageList m_frames;
    platform::ui::TimerSet m_timers;
    int m_icon = 0;
};

} // namespace pixhaul
