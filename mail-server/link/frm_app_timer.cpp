#include "mail-server/link/frm_app_timer.h"

#include "mail-server/core/mail_forms.h"

namespace mail {

frmAppTimer::frmAppTimer(MailForms& forms) : m_forms(forms) {
    Timer1.setInterval(0);
}

} // namespace mail
