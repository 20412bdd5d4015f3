/*
 * Sets a new password for the user in UserName without asking for the old one. The opener fills in
 * UserName before the window loads, because the caption is built from it at that moment and the
 * change is made for it later. A click compares the two entries, rejects an empty one and hands
 * the rest to changePassword; a refusal with a message leaves the window open for another try.
 */
#include "mail-server/administration/frm_password.h"

#include "mail-server/administration/admin_windows.h"
#include "mail-server/administration/user_accounts.h"
#include "mail-server/core/mail_database.h"
#include "mail-server/core/user_rules.h"
#include "platform/ui/message_box.h"

namespace mail {

namespace ui = platform::ui;

frmPassword::frmPassword(AdminWindows& windows)
    : imgPicture(*this), lblPass1(*this), txtPass1(*this), lblPass2(*this), txtPass2(*this), cmdChange(*this),
      cmdExit(*this), m_windows(windows) {
    setMaxButton(false);
    setBorderStyle(ui::BorderStyle::FixedSingle);
    setSize(6000, 2100);
    imgPicture.Move(120, 120, 1100, 1600);
    imgPicture.setStretch(true);
    (void)imgPicture.setPicture(ADMIN_PICTURE);
    lblPass1.setCaption("Enter New Password");
    lblPass1.Move(1320, 160, 1900, 300);
    txtPass1.Move(3240, 120, 2600, 330);
    lblPass2.setCaption("Confirm Password");
    lblPass2.Move(1320, 640, 1900, 300);
    txtPass2.Move(3240, 600, 2600, 330);
    txtPass1.setPasswordChar("*");
    txtPass2.setPasswordChar("*");
    cmdChange.setCaption("Change Password");
    cmdChange.Move(2280, 1200, 1800, 420);
    cmdExit.setCaption("Exit");
    cmdExit.Move(4200, 1200, 1640, 420);
    cmdChange.onClick = [this] { cmdChange_Click(); };
    cmdExit.onClick = [this] { Unload(); };
}

void frmPassword::Form_Load() {
    centerOnScreen();
    setCaption("Change Password for User: " + UserName);
}

void frmPassword::cmdChange_Click() {
    // Compared exactly as typed: spaces are not trimmed and letter case counts.
    const std::string password = txtPass1.Text();
    if (password != txtPass2.Text()) {
        ui::MsgBox(PASSWORD_MISMATCH_TEXT, ui::vbStop, "Cannot Change Password");
        txtPass1.SetFocus();
        return;
    }
    // Two empty boxes match each other, so emptiness needs a test of its own.
    if (password.empty()) {
        ui::MsgBox(BAD_PASSWORD_TEXT, ui::vbStop, "Cannot Change Password");
        txtPass1.SetFocus();
        return;
    }
    auto s = changePassword(m_windows.ctx, UserName, password);
    // NO_CURRENT_RECORD is the one failure without a message: the window closes, but "Password
    // Changed" is not shown.
    if (s) {
        ui::MsgBox("Password Changed", ui::vbInformation);
    } else if (s.error().code != platform::data::jet::NO_CURRENT_RECORD) {
        ui::MsgBox(s.error().message, ui::vbStop, "Cannot Change Password");
        txtPass1.SetFocus();
        return;
    }
    Unload();
}

} // namespace mail
