#include "mail-server/administration/frm_about.h"

#include "mail-server/core/mail_forms.h"
#include "mail-server/core/mail_main.h"

namespace mail {

frmAbout::frmAbout(MailForms& forms) : m_forms(forms) {
    setCaption(std::string("About ") + PROGRAM_TITLE);
    setMaxButton(false);
    setSize(4200, 1800);
    lblTitle.Move(240, 240, 3720, 375);
    lblTitle.setCaption(PROGRAM_TITLE);
    lblTitle.setFontBold(true);
    lblTitle.setFontSize(12);
    lblVersion.Move(240, 660, 3720, 300);
    lblVersion.setCaption(PROGRAM_VERSION_TEXT);
    cmdOK.Move(2760, 1200, 1200, 375);
    cmdOK.setCaption("OK");
    cmdOK.setDefault(true);
    cmdOK.setCancel(true);
    cmdOK.onClick = [this] { Unload(); };
}

} // namespace mail
