/*
 * Edits the SMTP_Server field of the Options row in a single text box. Form_Load fills the box and
 * marks the window unchanged, typing marks it changed, and the shared buttons call ApplyChange to
 * check and store the text.
 */
#include "mail-server/link/frm_smtp.h"

#include "mail-server/core/mail_forms.h"
#include "mail-server/core/server_context.h"
#include "mail-server/link/link_settings.h"
#include "platform/ui/message_box.h"

namespace mail {

namespace ui = platform::ui;

frmSMTP::frmSMTP(MailForms& forms)
    : m_forms(forms), m_buttons(*this, cmdApply, cmdSave, cmdCancel, [this] { return ApplyChange(); }) {
    setCaption("Tarvex Mail - SMTP Server setting");
    setMaxButton(false);
    setSize(7200, 2700);
    (void)Picture1.setPicture(WINDOW_PICTURE);
    Picture1.Move(120, 120, 960, 960);
    Label2.Move(1200, 120, 5200, 450);
    Label2.setWordWrap(true);
    Label2.setCaption("Your SMTP server is the server that is used by Tarvex Mail for sending messages.");
    Label3.Move(1200, 600, 5200, 450);
    Label3.setWordWrap(true);
    Label3.setCaption("If you are not sure of the server name or the IP address, contact your ISP");
    // The label takes its whole text before the box begins.
    Label1.Move(1200, 1140, 3300, 255);
    Label1.setCaption("SMTP server name or IP address:");
    txtSMTP.Move(4560, 1100, 2520, 315);
    txtSMTP.setMaxLength(50);
    cmdApply.Move(3060, 1800, 1200, 375);
    cmdSave.Move(4440, 1800, 1200, 375);
    cmdSave.setDefault(true);
    cmdCancel.Move(5820, 1800, 1200, 375);
    cmdCancel.setCancel(true);
    txtSMTP.onChange = [this] { m_buttons.changed(); };
    centerOnScreen();
}

// A Null server is read as empty text and opens a blank box. A failed read, such as a missing
// Options row, closes the window before it can be used.
void frmSMTP::Form_Load() {
    auto server = optionsText(m_forms.ctx.dbs.mailDb, "SMTP_Server");
    if (!server) {
        ui::MsgBox(NOT_SET_UP_TEXT, ui::vbCritical, CANNOT_CONTINUE_CAPTION);
        Unload();
        return;
    }
    txtSMTP.setText(*server);
    // Must follow setText, whose change event would otherwise leave the window marked as changed.
    m_buttons.clean();
}

// The check ignores surrounding blanks, but the text is stored exactly as typed, blanks included.
bool frmSMTP::ApplyChange() {
    if (!acceptableSmtpServer(txtSMTP.Text())) {
        return refuse("Please enter a valid SMTP server name or address", txtSMTP);
    }
    if (auto saved = saveSmtpServer(m_forms.ctx.dbs.mailDb, txtSMTP.Text()); !saved) {
        return refuseWrite(saved.error());
    }
    return true;
}

} // namespace mail
