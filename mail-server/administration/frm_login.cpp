/*
 * Checks the administrator's name and password and opens the control panel when they match.
 * Failures are counted in forms.loginFailures, which lives outside the window, so closing and
 * reopening the login does not reset the count. A start without a display is caught in Form_Load,
 * before anyone would be asked for input.
 */
#include "mail-server/administration/frm_login.h"

#include "mail-server/administration/admin_account.h"
#include "mail-server/administration/frm_admin.h"
#include "mail-server/administration/settings_window.h"
#include "mail-server/core/frm_main.h"
#include "mail-server/core/mail_forms.h"
#include "mail-server/core/mail_main.h"
#include "mail-server/core/server_context.h"
#include "platform/core/text.h"
#include "platform/ui/message_box.h"

#include <cstdio>

namespace mail {

namespace ui = platform::ui;

// The count starts at 1, not 0: the first failure makes it 2, the second 3, and the third 4, which
// is above MAX_LOGIN_FAILURES (3) and returns true. A change to the starting value would shift the
// number of tries.
bool addLoginFailure(MailForms& forms) {
    auto& failures = forms.loginFailures.count;
    if (failures == 0) {
        failures = 1;
    }
    ++failures;
    return failures > MAX_LOGIN_FAILURES;
}

void quitAfterRetries() {
    ui::MsgBox(RETRIES_EXCEEDED_TEXT, ui::vbInformation);
    EndProgram(1);
}

bool endWhenNobodyCanConfigure(MailForms& forms) {
    // With a display, or once the main window is loaded, there is nothing to stop and the caller
    // goes on.
    if (!forms.ctx.headless || (forms.main && forms.main->Loaded())) {
        return false;
    }
    std::fputs(HEADLESS_SETUP_TEXT, stderr);
    // The databases are closed before the program is ended, while their context is still at hand.
    CloseDatabases(forms.ctx.dbs);
    EndProgram(1);
    return true;
}

frmLogin::frmLogin(MailForms& forms) : m_forms(forms) {
    setCaption(LOGIN_CAPTION);
    setMaxButton(false);
    setSize(6600, 3150);
    (void)Picture1.setPicture(WINDOW_PICTURE);
    Picture1.Move(120, 120, 960, 960);
    Label3.Move(1200, 120, 5300, 255);
    Label3.setCaption("Please Enter Your UserName and Password to Login");
    Label1.Move(1200, 540, 1200, 255);
    Label1.setCaption("User Name");
    txtUserName.Move(2520, 500, 2760, 315);
    txtUserName.setMaxLength(50);
    txtUserName.setToolTipText(LOGIN_HINT);
    Label2.Move(1200, 960, 1200, 255);
    Label2.setCaption("Password");
    txtPassword.Move(2520, 920, 2760, 315);
    txtPassword.setPasswordChar("*");
    txtPassword.setToolTipText(LOGIN_HINT);
    cmdLogin.Move(2520, 1440, 1260, 375);
    cmdLogin.setCaption("Login");
    cmdLogin.setDefault(true);
    cmdQuit.Move(4020, 1440, 1260, 375);
    cmdQuit.setCaption("Quit");
    Label4.Move(120, 2000, 6300, 600);
    Label4.setWordWrap(true);
    Label4.setFontBold(true);
    Label4.setCaption(LOGIN_HINT);

    // Typed letters a to z become capitals, for example 'a' (97) becomes 'A' (65); other keys pass
    // unchanged.
    txtUserName.onKeyPress = [](int& key) {
        if (key >= 'a' && key <= 'z') {
            key = key - 'a' + 'A';
        }
    };
    cmdLogin.onClick = [this] { cmdLogin_Click(); };
    cmdQuit.onClick = [this] { cmdQuit_Click(); };
    centerOnScreen();
}

void frmLogin::Form_Load() {
    if (endWhenNobodyCanConfigure(m_forms)) {
        Unload();
    }
}

void frmLogin::cmdLogin_Click() {
    // The same starting value that addLoginFailure sets. Empty boxes return below without reaching
    // it, so they do not use up a try.
    if (m_forms.loginFailures.count == 0) {
        m_forms.loginFailures.count = 1;
    }
    if (txtUserName.Text().empty()) {
        ui::MsgBox(" Please enter a valid username", ui::vbInformation);
        txtUserName.SetFocus();
        return;
    }
    if (txtPassword.Text().empty()) {
        ui::MsgBox("Please enter a valid password", ui::vbInformation);
        txtPassword.SetFocus();
        return;
    }
    if (checkAdminLogin(m_forms.ctx, txtUserName.Text(), txtPassword.Text())) {
        // The code goes on using m_forms after this call, so unloading must not destroy the form
        // object.
        Unload();
        // Opened while the server runs, the panel only closes itself; before the server runs
        // (a start that is not configured yet) closing it ends the program.
        m_forms.admin->CallMode = m_forms.main && m_forms.main->Loaded() ? 1 : 0;
        m_forms.admin->Show();
        return;
    }
    // Counted before the message but acted on after it, so the third failure also gets the
    // ordinary login message before the program ends.
    const bool last = addLoginFailure(m_forms);
    ui::MsgBox(LOGIN_FAILED_TEXT, ui::vbCritical, LOGIN_FAILED_CAPTION);
    txtPassword.SetFocus();
    txtPassword.setSelStart(0);
    // Selects the whole rejected password, so the next typed character replaces it.
    txtPassword.setSelLength(static_cast<int>(txtPassword.Text().size()));
    if (last) {
        quitAfterRetries();
    }
}

// Ends the whole program with status 0, where used-up retries end it with 1.
void frmLogin::cmdQuit_Click() { EndProgram(0); }

} // namespace mail
