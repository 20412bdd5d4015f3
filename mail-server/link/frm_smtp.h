#pragma once
// The provider SMTP server window: the host (and optional ":port") the outbox is sent to.

#include "mail-server/administration/settings_window.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"

namespace mail {

struct MailForms;

class frmSMTP final : public platform::ui::Form {
public:
    explicit frmSMTP(MailForms& forms);

    platform::ui::PictureBox Picture1{*this};
    platform::ui::Label Label2{*this};
    platform::ui::Label Label3{*this};
    platform::ui::Label Label1{*this};
    platform::ui::TextBox txtSMTP{*this};
    platform::ui::CommandButton cmdApply{*this};
    platform::ui::CommandButton cmdSave{*this};
    platform::ui::CommandButton cmdCancel{*this};

    bool ApplyChange();

protected:
    void Form_Load() override;

private:
    MailForms& m_forms;
    ApplyButtons m_buttons;
};

} // namespace mail
