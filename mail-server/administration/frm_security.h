#pragma once
// The menu lock window (the administrator's password unlocks the main window's menu; a wrong
// one or Cancel locks it) and the splash window (a picture that closes itself after 750 ms).

#include "platform/ui/controls.h"
#include "platform/ui/form.h"

namespace mail {

struct MailForms;

inline constexpr int SPLASH_MS = 750;

class frmSecurity final : public platform::ui::Form {
public:
    explicit frmSecurity(MailForms& forms);

    platform::ui::Frame Frame1{*this};
    platform::ui::Label Label1{*this};
    platform::ui::TextBox txtPassword{*this};
    platform::ui::CommandButton cmdOk{*this};
    platform::ui::CommandButton cmdCancel{*this};

    void EnableMenu();
    void DisableMenu();
    void cmdOk_Click();
    void cmdCancel_Click();

private:
    void setMenu(bool enabled);
    MailForms& m_forms;
};

class frmSplash final : public platform::ui::Form {
public:
    explicit frmSplash(MailForms& forms);

    platform::ui::PictureBox Picture1{*this};
    platform::ui::Timer Timer1{*this};
};

} // namespace mail
