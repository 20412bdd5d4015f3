#pragma once
// TFrmAbout: the program's name, version and a few lines in three-dimensional text on black.

#include "platform/ui/controls.h"
#include "platform/ui/window.h"
#include "webcam-fetcher/windows/scroll_text.h"

namespace snapwell {

class TFrmAbout final : public platform::ui::Dialog {
public:
    // Shown centred over the owner (the main window) when there is one.
    explicit TFrmAbout(platform::ui::Form* owner = nullptr);
    TScrollText ScrollText1{*this};
    TScrollText ScrollText2{*this};
    TScrollText ScrollText3{*this};
    platform::ui::CommandButton OKButton{*this};

protected:
    void OnInitDialog() override;

private:
    platform::ui::Form* m_owner;
};

} // namespace snapwell
