#include "mail-server/administration/frm_admin.h"

#include "mail-server/core/mail_forms.h"
#include "mail-server/core/mail_main.h"
#include "mail-server/core/server_context.h"
#include "platform/ui/message_box.h"

namespace mail {

frmAdmin::frmAdmin(MailForms& forms) : m_forms(forms) { setCaption("Control Panel"); }

void frmAdmin::Form_Load() {
    platform::ui::MsgBox(CONTROL_PANEL_MISSING_TEXT, platform::ui::vbInformation);
    Unload();
}

void frmAdmin::Form_Unload(int&) {
    if (CallMode == 0) {
        CloseDatabases(m_forms.ctx.dbs);
        // Head-less, nobody could configure the server: the start has failed.
        EndProgram(m_forms.ctx.headless ? 1 : 0);
    }
}

} // namespace mail
