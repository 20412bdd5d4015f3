#include "mail-server/administration/frm_login.h"

#include "mail-server/administration/frm_admin.h"
#include "mail-server/core/mail_forms.h"
#include "platform/ui/message_box.h"

namespace mail {

frmLogin::frmLogin(MailForms& forms) : m_forms(forms) { setCaption("Login"); }

void frmLogin::Form_Load() {
    platform::ui::MsgBox(CONTROL_PANEL_MISSING_TEXT, platform::ui::vbInformation);
    Unload();
}

} // namespace mail
