#include "mail-server/administration/frm_about.h"

#include "mail-server/core/mail_forms.h"

namespace mail {

frmAbout::frmAbout(MailForms& forms) : m_forms(forms) {}

} // namespace mail
