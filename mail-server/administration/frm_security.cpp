/*
 * Locks and unlocks the main window's menu by the administrator's password, and shows the timed
 * splash picture. The right password enables the menu and closes the window, Cancel disables it
 * and closes, and a wrong password disables it and leaves the window open for another try.
 * Failures are counted through the shared MailForms, and the last permitted one ends in
 * quitAfterRetries.
 */
#include "mail-server/administration/frm_security.h"

#include "mail-server/administration/admin_account.h"
#include "mail-server/administration/frm_login.h"
#include "mail-server/administration/settings_window.h"
#include "mail-server/core/frm_main.h"
#include "mail-server/core/mail_forms.h"
#include "platform/core/text.h"
#include "platform/ui/message_box.h"

namespace mail {

namespace ui = platform::ui;

namespace {
// The splash shows the server's large picture, as the main window does.
constexpr const char* SPLASH_PICTURE = "server_picture.png";
// Red, green and blue are each 0xC0 (192 of 255), which gives a light grey.
constexpr ui::OleColor ACTIVE_BORDER = 0x00C0C0C0;
}

frmSecurity::frmSecurity(MailForms& forms) : m_forms(forms) {
    setCaption("Enter Admin Password");
    setMaxButton(false);
    setSize(3015, 1035);
    setBackColor(ACTIVE_BORDER);
    Frame1.Move(0, 0, 3015, 1035);
    Frame1.setBackColor(ACTIVE_BORDER);
    Label1.setContainer(Frame1);
    Label1.Move(60, 60, 1300, 255);
    Label1.setCaption("Enter Password");
    txtPassword.setContainer(Frame1);
    txtPassword.Move(1500, 40, 1440, 315);
    txtPassword.setPasswordChar("*");
    cmdOk.setContainer(Frame1);
    cmdOk.Move(420, 540, 1000, 375);
    cmdOk.setCaption("&OK");
    cmdOk.setDefault(true);
    cmdCancel.setContainer(Frame1);
    cmdCancel.Move(1560, 540, 1000, 375);
    cmdCancel.setCaption("&Cancel");
    cmdOk.onClick = [this] { cmdOk_Click(); };
    cmdCancel.onClick = [this] { cmdCancel_Click(); };
    centerOnScreen();
}

void frmSecurity::setMenu(bool enabled) {
    auto* main = m_forms.main.existing();
    if (main == nullptr) {
        return; // no main window: there is no menu to lock
    }
    main->mnuPOP.setEnabled(enabled);
    main->mnuDialNow.setEnabled(enabled);
    main->mnuDisconnect.setEnabled(enabled);
    // About stays usable in both states, while Quit is locked along with the other items.
    main->mnuAbout.setEnabled(true);
    main->mnuQuit.setEnabled(enabled);
}

void frmSecurity::EnableMenu() { setMenu(true); }
void frmSecurity::DisableMenu() { setMenu(false); }

void frmSecurity::cmdOk_Click() {
    // An empty box is not counted as a failed try. The test comes before trimming, so a box
    // holding only spaces does go on to the password check.
    if (txtPassword.Text().empty()) {
        ui::MsgBox("Enter the password ", ui::vbOKOnly);
        txtPassword.SetFocus();
        return;
    }
    if (checkAdminPassword(m_forms.ctx, platform::trim(txtPassword.Text()))) {
        EnableMenu();
        Unload();
        return;
    }
    // A wrong password counts with the failed logins of this run.
    const bool last = addLoginFailure(m_forms);
    // The failure is already counted, but quitting waits until the message has been shown and the
    // menu locked.
    ui::MsgBox("Invalid Password!", ui::vbOKOnly);
    DisableMenu();
    txtPassword.SetFocus();
    // Selects the whole entry, so that the next typing replaces it.
    txtPassword.setSelStart(0);
    txtPassword.setSelLength(static_cast<int>(txtPassword.Text().size()));
    if (last) {
        quitAfterRetries();
    }
}

// Cancel locks the menu even if it was unlocked when the window opened.
void frmSecurity::cmdCancel_Click() {
    DisableMenu();
    Unload();
}

frmSplash::frmSplash(MailForms&) {
    setBorderStyle(ui::BorderStyle::FixedSingle);
    // With no control box or buttons, the timer below is what closes the splash.
    setControlBox(false);
    setMaxButton(false);
    setMinButton(false);
    setSize(5310, 3585);
    (void)Picture1.setPicture(SPLASH_PICTURE);
    Picture1.Move(0, 0, 5310, 3585);
    Timer1.setInterval(SPLASH_MS);
    Timer1.setEnabled(true);
    Timer1.onTimer = [this] { Unload(); };
    centerOnScreen();
}

} // namespace mail
