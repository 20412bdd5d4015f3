#include "mail-server/administration/frm_login.h"

#include "mail-server/core/mail_forms.h"

namespace mail {

frmLogin::frmLogin(MailForms& forms) : m_forms(forms) {}

} // namespace mail
