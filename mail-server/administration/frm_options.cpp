/*
 * Changes which user is the mail system's administrator. Form_Load makes sure that an Options row
 * exists, InitBoxes fills the boxes from it, and m_buttons runs Apply, OK and Cancel, calling back
 * into ApplyChange to store the input. The rules and the write itself belong to
 * chooseAdministrator; the code here turns its answer into a message and the box to correct.
 */
#include "mail-server/administration/frm_options.h"

#include "mail-server/administration/admin_account.h"
#include "mail-server/core/mail_forms.h"
#include "mail-server/core/server_context.h"
#include "platform/data/database.h"
#include "platform/ui/message_box.h"

namespace mail {

namespace ui = platform::ui;

frmOptions::frmOptions(MailForms& forms)
    : m_forms(forms), m_buttons(*this, cmdApply, cmdSave, cmdCancel, [this] { return ApplyChange(); }) {
    setCaption("Miscellaneous Options");
    setMaxButton(false);
    // The labels take their whole text before their boxes begin.
    setSize(7020, 2475);
    (void)Picture1.setPicture(WINDOW_PICTURE);
    Picture1.Move(120, 120, 960, 960);
    Label2.Move(1200, 180, 3420, 255);
    Label2.setCaption("System administrators' username:");
    txtAdminName.Move(4740, 140, 2160, 315);
    txtAdminName.setMaxLength(50);
    Label3.Move(1200, 640, 3420, 255);
    Label3.setCaption("System administrators' password:");
    txtPassword.Move(4740, 600, 2160, 315);
    txtPassword.setPasswordChar("*");
    cmdApply.Move(2940, 1500, 1200, 375);
    cmdSave.Move(4320, 1500, 1200, 375);
    cmdSave.setDefault(true);
    cmdCancel.Move(5700, 1500, 1200, 375);
    cmdCancel.setCancel(true);
    // Both boxes report their edits to m_buttons, which keeps track of whether there is something
    // to apply.
    txtAdminName.onChange = [this] { m_buttons.changed(); };
    txtPassword.onChange = [this] { m_buttons.changed(); };
    centerOnScreen();
}

void frmOptions::Form_Load() {
    auto rs = m_forms.ctx.dbs.mailDb.openRecordset("SELECT System_Admin FROM Options",
                                                   platform::data::RecordsetType::Snapshot);
    // The row is opened here just to learn whether it exists. Without one the window closes before
    // InitBoxes runs, so no empty form is offered for editing.
    if (!rs || rs->eof()) {
        ui::MsgBox(NOT_SET_UP_TEXT, ui::vbCritical, CANNOT_CONTINUE_CAPTION);
        Unload();
        return;
    }
    InitBoxes();
}

void frmOptions::InitBoxes() {
    auto rs = m_forms.ctx.dbs.mailDb.openRecordset("SELECT System_Admin FROM Options",
                                                   platform::data::RecordsetType::Snapshot);
    // A failed query, a missing row and an unreadable field all end in an empty name box instead
    // of an error.
    txtAdminName.setText(rs && !rs->eof() ? rs->field(0).valueOr(platform::data::Variant()).toText() : "");
    // The stored password is a hash: the box starts empty and is never filled from the database.
    txtPassword.setText("");
    // Comes after both setText calls, so that filling the boxes does not count as an edit by the
    // user.
    m_buttons.clean();
}

// The result goes back to m_buttons through the callback given in the constructor, and true means
// that the choice was stored.
bool frmOptions::ApplyChange() {
    const AdminChoice choice = chooseAdministrator(m_forms.ctx, txtAdminName.Text(), txtPassword.Text());
    if (choice.refused) {
        // A refusal is a broken rule and is handled before written is looked at. The switch has no
        // default, so a new AdminRefusal value without a case here would fall through to the test
        // of written.
        switch (*choice.refused) {
        case AdminRefusal::NoName:
            return refuse("Please enter a valid username", txtAdminName);
        case AdminRefusal::NoPassword:
            return refuse("Please enter a valid password", txtPassword);
        case AdminRefusal::NoSuchUser:
            return refuse("Please enter a valid username as admin", txtAdminName, "Tarvex Mail");
        case AdminRefusal::WrongPassword:
            return refuse("That password does not match with this users password", txtPassword, "Tarvex Mail");
        }
    }
    // Reached when the input was accepted; an error here comes from storing it, so it belongs to
    // neither box.
    if (!choice.written) {
        return refuseWrite(choice.written.error());
    }
    return true;
}

} // namespace mail
