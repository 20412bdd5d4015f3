/*
 * Builds the account window, fills it and saves it through the account functions. EditMode selects
 * adding or editing, and with UserName it must be set before the window loads, because loading
 * runs InitBoxes, which reads both. Saving goes through empty boxes, then checkAccount, then a
 * confirmation, then addAccount or updateAccount. A refusal at any of these steps leaves the
 * window open with the typed text; only a completed save or Exit unloads it.
 */
#include "mail-server/administration/frm_user_maint.h"

#include "mail-server/administration/admin_support.h"
#include "mail-server/administration/admin_windows.h"
#include "mail-server/administration/user_accounts.h"
#include "mail-server/core/mail_database.h"
#include "mail-server/core/user_rules.h"
#include "platform/ui/message_box.h"

namespace mail {

namespace ui = platform::ui;

frmUserMaint::frmUserMaint(AdminWindows& windows)
    : imgPicture(*this), lblLoginName(*this), txtLoginName(*this), lblFullName(*this), txtFullName(*this),
      lblEMail(*this), txtEMail(*this), lblPassword(*this), txtPassword(*this), cmdSave(*this), cmdExit(*this),
      m_windows(windows) {
    setCaption("User Maintenance");
    setMaxButton(false);
    setBorderStyle(ui::BorderStyle::FixedSingle);
    setSize(6300, 3000);
    imgPicture.Move(120, 120, 1200, 2400);
    imgPicture.setStretch(true);
    (void)imgPicture.setPicture(ADMIN_PICTURE);
    struct Row {
        ui::Label* label;
        const char* caption;
        ui::TextBox* box;
        int maxLength;
    };
    const Row rows[] = {{&lblLoginName, "Login Name", &txtLoginName, LOGIN_NAME_LIMIT},
                        {&lblFullName, "Full Name", &txtFullName, 30},
                        {&lblEMail, "E-Mail Address", &txtEMail, 50},
                        {&lblPassword, "Password", &txtPassword, 10}};
    // Rows are 480 apart, so the boxes start at 180, 660, 1140 and 1620; the last ends at 1950,
    // above the buttons at 2160. A fifth row would need the buttons moved down.
    int top = 180;
    for (const auto& [label, caption, box, maxLength] : rows) {
        label->setCaption(caption);
        label->Move(1440, top + 40, 1400, 300);
        box->Move(2880, top, 3240, 330);
        box->setMaxLength(maxLength);
        top += 480;
    }
    txtLoginName.setToolTipText("Should be 8 characters long and cannot contain spaces");
    txtPassword.setPasswordChar("*");
    txtLoginName.onKeyPress = lowerCaseKey;
    txtEMail.onKeyPress = lowerCaseKey;
    cmdSave.setCaption("Save");
    cmdSave.Move(2880, 2160, 1500, 420);
    cmdExit.setCaption("Exit");
    cmdExit.Move(4620, 2160, 1500, 420);
    cmdSave.onClick = [this] { cmdSave_Click(); };
    cmdExit.onClick = [this] { Unload(); };
}

void frmUserMaint::Form_Load() {
    centerOnScreen();
    InitBoxes();
}

void frmUserMaint::InitBoxes() {
    for (ui::TextBox* box : {&txtLoginName, &txtFullName, &txtEMail, &txtPassword}) {
        box->setText("");
    }
    // Undoes the lock that an earlier edit leaves at the end of this method; the return for "A"
    // below relies on it.
    txtLoginName.setEnabled(true);
    if (EditMode == "A") {
        return;
    }
    auto row = readUserRow(m_windows.ctx, UserName);
    if (row) {
        txtLoginName.setText((*row)["User_Name"]);
        txtFullName.setText((*row)["User_FullName"]);
        txtEMail.setText((*row)["User_Email"]);
    } else if (row.error().code != platform::data::jet::NO_CURRENT_RECORD) {
        // A row that is not found is not logged: the boxes just stay empty. Other read errors are
        // logged.
        LogError(row.error().code, row.error().message, "frmUserMaint", "InitBoxes");
    }
    // An existing account's login name is never changed.
    txtLoginName.setEnabled(false);
}

void frmUserMaint::cmdSave_Click() {
    const bool adding = EditMode == "A";
    struct Required {
        ui::TextBox* box;
        const char* text;
        bool applies;
    };
    // Checked in the order of the boxes, and the first empty one ends the save. An empty password
    // is refused only when adding, since in an edit it means that the stored one is kept.
    const Required required[] = {{&txtLoginName, BAD_LOGIN_NAME_TEXT, true},
                                 {&txtFullName, "Please enter a valid full name", true},
                                 {&txtEMail, BAD_ADDRESS_TEXT, true},
                                 {&txtPassword, BAD_PASSWORD_TEXT, adding}};
    for (const auto& [box, text, applies] : required) {
        if (applies && box->Text().empty()) {
            ui::MsgBox(text, ui::vbStop, "Cannot Save");
            box->SetFocus();
            return;
        }
    }
    const AccountInput input{txtLoginName.Text(), txtFullName.Text(), txtEMail.Text(), txtPassword.Text()};
    const struct {
        AccountField field;
        ui::TextBox* box;
    } boxes[] = {{AccountField::LoginName, &txtLoginName},
                 {AccountField::FullName, &txtFullName},
                 {AccountField::EMail, &txtEMail},
                 {AccountField::Password, &txtPassword}};
    // Shows the message and focuses the box that belongs to the field. AccountField::None matches
    // no entry, so an error that concerns no single box, such as a failed write, moves no focus.
    auto refuse = [&](const platform::Error& error, AccountField field) {
        ui::MsgBox(error.message, ui::vbStop, "Cannot Save");
        for (const auto& [f, box] : boxes) {
            if (f == field) {
                box->SetFocus();
            }
        }
    };
    AccountField field = AccountField::None;
    // Run before the confirmation, so the user is not asked to confirm input that would be
    // refused.
    if (auto s = checkAccount(m_windows.ctx, input, adding, field); !s) {
        refuse(s.error(), field);
        return;
    }
    if (ui::MsgBox("Save user details?", ui::vbYesNo, "Please confirm") != ui::vbYes) {
        return;
    }
    // Both functions repeat the checks, so a login name taken while the confirmation was open is
    // still refused here, with field naming its box.
    auto saved = adding ? addAccount(m_windows.ctx, input, field) : updateAccount(m_windows.ctx, input, field);
    if (!saved) {
        refuse(saved.error(), field);
        return;
    }
    Unload();
}

} // namespace mail
