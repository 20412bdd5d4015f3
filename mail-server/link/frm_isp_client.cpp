#include "mail-server/link/frm_isp_client.h"

#include "mail-server/core/mail_forms.h"

namespace mail {

frmISPClient::frmISPClient(MailForms& forms) : m_forms(forms) {}

} // namespace mail
