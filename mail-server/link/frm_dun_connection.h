#pragma once
// The connection choice window: the dial-up phonebook entry the server dials, or "proxy" for a
// link through the local network.

#include "mail-server/administration/settings_window.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"

namespace mail {

struct MailForms;

inline constexpr const char* DUN_NAME_REFUSED_TEXT = "Please select a valid Dial-up networking entry";

class frmDUNConnection final : public platform::ui::Form {
public:
    explicit frmDUNConnection(MailForms& forms);

    platform::ui::PictureBox Picture1{*this};
    platform::ui::Label Label1{*this};
    platform::ui::ComboBox cboDUNName{*this};
    platform::ui::Label Label2{*this};
    platform::ui::CommandButton cmdApply{*this};
    platform::ui::CommandButton cmdSave{*this};
    platform::ui::CommandButton cmdCancel{*this};

    void LoadNames();
    bool ApplyChange();

protected:
    void Form_Load() override;

private:
    MailForms& m_forms;
    ApplyButtons m_buttons;
};

} // namespace mail
