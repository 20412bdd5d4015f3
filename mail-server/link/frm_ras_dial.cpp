#include "mail-server/link/frm_ras_dial.h"

#include "mail-server/core/mail_forms.h"

namespace mail {

frmRASDial::frmRASDial(MailForms& forms) : m_forms(forms) {}

} // namespace mail
