/*
 * Shows the user list and starts the work on the selected user. The hidden datUsers feeds
 * lstUsers, which displays full names but yields login names, and those login names are what the
 * other windows and deleteUser receive. Each handler that needs a user gets it from selectedUser
 * and stops on an empty result. Values for another window are set before its modal Show, and the
 * list is refilled after an add, an edit or a delete.
 */
#include "mail-server/administration/frm_users.h"

#include "mail-server/administration/admin_support.h"
#include "mail-server/administration/admin_windows.h"
#include "mail-server/administration/frm_alias.h"
#include "mail-server/administration/frm_forward.h"
#include "mail-server/administration/frm_password.h"
#include "mail-server/administration/frm_user_details.h"
#include "mail-server/administration/frm_user_maint.h"
#include "mail-server/administration/user_accounts.h"
#include "platform/ui/message_box.h"

namespace mail {

namespace ui = platform::ui;

frmUsers::frmUsers(AdminWindows& windows)
    : fraUsers(*this), imgPicture(*this), datUsers(*this), lstUsers(*this), cmdAddUser(*this), cmdEdit(*this),
      cmdDelete(*this), cmdDetails(*this), cmdPassword(*this), cmdForward(*this), cmdAlias(*this), cmdExit(*this),
      m_windows(windows) {
    setCaption("User Maintenance");
    setMaxButton(false);
    setBorderStyle(ui::BorderStyle::FixedSingle);
    setSize(6000, 4700);
    fraUsers.setCaption("User list");
    fraUsers.Move(120, 120, 5760, 4440);
    imgPicture.setContainer(fraUsers);
    imgPicture.Move(120, 240, 3600, 600);
    (void)imgPicture.setPicture(ADMIN_PICTURE);
    datUsers.setVisible(false);
    // Only the table is named here; the database is bound in Form_Load.
    datUsers.setRecordSource("Users");
    lstUsers.setContainer(fraUsers);
    lstUsers.Move(120, 960, 3600, 3360);
    lstUsers.setRowSource(datUsers);
    lstUsers.setListField("User_FullName");
    // The key behind each entry. Full names are not checked for duplicates, so the displayed text
    // cannot identify a user.
    lstUsers.setBoundColumn("User_Name");
    struct Button {
        ui::CommandButton* button;
        const char* caption;
    };
    const Button buttons[] = {{&cmdAddUser, "Add User"},      {&cmdEdit, "Edit User"},
                              {&cmdDelete, "Delete User"},    {&cmdDetails, "Details. . ."},
                              {&cmdPassword, "Change Password"}, {&cmdForward, "Forwarding"},
                              {&cmdAlias, "Ailases"},          {&cmdExit, "Exit"}};
    // Positions count from the frame's top. Eight buttons 510 apart run from 240 to 3810, and the
    // last ends at 4230, inside the frame's height of 4440.
    int top = 240;
    for (const auto& [button, caption] : buttons) {
        button->setContainer(fraUsers);
        button->setCaption(caption);
        button->Move(3840, top, 1800, 420);
        top += 510;
    }
    cmdAddUser.onClick = [this] { cmdAddUser_Click(); };
    cmdEdit.onClick = [this] { cmdEdit_Click(); };
    cmdDelete.onClick = [this] { cmdDelete_Click(); };
    cmdDetails.onClick = [this] { openForSelected(m_windows.userDetails()); };
    cmdPassword.onClick = [this] { openForSelected(m_windows.password()); };
    cmdForward.onClick = [this] { openForSelected(m_windows.forward()); };
    cmdAlias.onClick = [this] { openForSelected(m_windows.alias()); };
    cmdExit.onClick = [this] { Unload(); };
}

void frmUsers::Form_Load() {
    centerOnScreen();
    bindMailDatabase(m_windows.ctx, datUsers);
}

void frmUsers::reread() {
    // Before loading, datUsers has no database bound to it, and Form_Load binds it anyway.
    if (Loaded()) {
        (void)datUsers.Refresh();
    }
}

std::string frmUsers::selectedUser(const char* caption) {
    std::string name = lstUsers.BoundText();
    if (name.empty()) {
        ui::MsgBox(SELECT_USER_TEXT, ui::vbStop, caption);
    }
    return name;
}

// Works for any window type with a UserName member and Show. The template can be defined here
// because its callers, the button handlers set in the constructor, are in the same file.
template <typename Window> void frmUsers::openForSelected(Window& window) {
    const std::string name = selectedUser("Cannot Edit");
    if (name.empty()) {
        return;
    }
    window.UserName = name;
    window.Show(ui::ShowMode::Modal);
}

void frmUsers::cmdAddUser_Click() {
    frmUserMaint& maint = m_windows.userMaint();
    // The same window object also serves edits, so the mode is set on every opening. UserName can
    // keep an old value: the window does not read it in mode "A".
    maint.EditMode = "A";
    maint.Show(ui::ShowMode::Modal);
    (void)lstUsers.ReFill();
}

void frmUsers::cmdEdit_Click() {
    const std::string name = selectedUser("Cannot Edit");
    if (name.empty()) {
        return;
    }
    frmUserMaint& maint = m_windows.userMaint();
    maint.EditMode = "E";
    maint.UserName = name;
    maint.Show(ui::ShowMode::Modal);
    (void)lstUsers.ReFill();
}

void frmUsers::cmdDelete_Click() {
    const std::string name = selectedUser("Cannot Delete");
    if (name.empty()) {
        return;
    }
    if (ui::MsgBox("Delete user: " + lstUsers.Text(), ui::vbYesNo, "Please confirm") != ui::vbYes) {
        return;
    }
    // Takes the login name, while the confirmation above shows the list's text. On a refusal the
    // list is left as it was.
    if (auto s = deleteUser(m_windows.ctx, name); !s) {
        ui::MsgBox(s.error().message, ui::vbStop, "Cannot Delete");
        return;
    }
    (void)lstUsers.ReFill();
}

} // namespace mail
