#include "mail-server/administration/frm_admin.h"

#include "mail-server/core/mail_forms.h"

namespace mail {

frmAdmin::frmAdmin(MailForms& forms) : m_forms(forms) {}

} // namespace mail
