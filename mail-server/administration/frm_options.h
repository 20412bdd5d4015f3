#pragma once
// The administrator options window: which mail user is the administrator. The password typed
// must be that user's; the user's stored hash becomes the administrator's password.

#include "mail-server/administration/settings_window.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"

namespace mail {

struct MailForms;

class frmOptions final : public platform::ui::Form {
public:
    explicit frmOptions(MailForms& forms);

    platform::ui::PictureBox Picture1{*this};
    platform::ui::Label Label2{*this};
    platform::ui::TextBox txtAdminName{*this};
    platform::ui::Label Label3{*this};
    platform::ui::TextBox txtPassword{*this};
    platform::ui::CommandButton cmdApply{*this};
    platform::ui::CommandButton cmdSave{*this};
    platform::ui::CommandButton cmdCancel{*this};

    void InitBoxes();
    bool ApplyChange();

protected:
    void Form_Load() override;

private:
    MailForms& m_forms;
    ApplyButtons m_buttons;
};

} // namespace mail
