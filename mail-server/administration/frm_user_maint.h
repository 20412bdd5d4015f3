#pragma once
// The account window: adds a user (EditMode "A") or changes the full name, address and password
// of the user UserName (EditMode "E"). The password box starts empty; when editing, an empty box
// keeps the stored password.

#include "platform/ui/controls.h"
#include "platform/ui/form.h"

#include <string>

namespace mail {

class AdminWindows;

class frmUserMaint final : public platform::ui::Form {
public:
    explicit frmUserMaint(AdminWindows& windows);

    std::string EditMode = "A";
    std::string UserName;

    platform::ui::Image imgPicture;
    platform::ui::Label lblLoginName;
    platform::ui::TextBox txtLoginName;
    platform::ui::Label lblFullName;
    platform::ui::TextBox txtFullName;
    platform::ui::Label lblEMail;
    platform::ui::TextBox txtEMail;
    platform::ui::Label lblPassword;
    platform::ui::TextBox txtPassword;
    platform::ui::CommandButton cmdSave;
    platform::ui::CommandButton cmdExit;

protected:
    void Form_Load() override;

private:
    void InitBoxes();
    void cmdSave_Click();

    AdminWindows& m_windows;
};

} // namespace mail
