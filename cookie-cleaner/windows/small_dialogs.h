#pragma once
// The cleaner's small windows: the About box with its two hover links, the "Comment faire..."
// help window and the two progress windows that stand while cookies are gathered or deleted.

#include "cookie-cleaner/windows/small_controls.h"
#include "platform/ui/controls.h"
#include "platform/ui/window.h"

#include <vector>
#include <memory>

namespace biscotel {

class CAboutDlg final : public platform::ui::Dialog {
public:
    // First made, so every other control lies above it.
    BackgroundArea m_background;

    CAboutDlg();

    LinkButton m_mailLink; // 1005
    LinkButton m_webLink;  // 1006
    platform::ui::CommandButton m_ok;

    // The link under the mouse, nullptr for none.
    const LinkButton* hovered() const { return m_hovered; }
    void hoverLink(LinkButton& link); // the hover procedure
    void leaveLinks();                // the mouse over the dialog itself

protected:
    void OnInitDialog() override;

private:
    void openLink(int targetId);

    platform::ui::PictureBox m_icon;
    platform::ui::Label m_title; // 1018
    platform::ui::Label m_date;
    platform::ui::Label m_description;
    platform::ui::Label m_credit;
    platform::ui::PictureBox m_mailIcon;
    platform::ui::PictureBox m_webIcon;
    platform::ui::Line m_lineTop;
    platform::ui::Label m_terms;
    platform::ui::Line m_lineBottom;
    std::vector<std::unique_ptr<platform::ui::PictureBox>> m_cookies;
    LinkButton* m_hovered = nullptr;
};

class CHelpDlg final : public platform::ui::Dialog {
public:
    CHelpDlg();
    platform::ui::TextBox m_text; // 1017
    platform::ui::CommandButton m_ok;

protected:
    void OnInitDialog() override;

private:
    std::vector<std::unique_ptr<platform::ui::PictureBox>> m_cookies;
};

// Both progress windows: a message, an etched line and the tip on the Shift key.
class ProgressDlg : public platform::ui::Dialog {
public:
    explicit ProgressDlg(const char* message);
    platform::ui::Label m_message;
    platform::ui::Label m_tip;
    // True once the window has been painted on the screen.
    bool painted() const { return m_icon.painted(); }

private:
    PaintedPicture m_icon;
    platform::ui::Line m_line;
    platform::ui::PictureBox m_tipIcon;
};

class CScanProgressDlg final : public ProgressDlg {
public:
    CScanProgressDlg();
};

class CDeleteProgressDlg final : public ProgressDlg {
public:
    CDeleteProgressDlg();
};

// Places a control at dialog units (x, y, width, height) of the dialog font.
void placeDialogUnits(platform::ui::Control& control, int x, int y, int width, int height);
// Gives a dialog the application icon, sizes it to dialog units and centres it on the screen.
void sizeDialog(platform::ui::Form& dialog, int width, int height);

} // namespace biscotel
