/*
 * Fills a combo box with the dialler's phonebook entries, shows the stored DUN_Name in it and
 * writes the user's choice back to the mail database. The constructor lays out the window and
 * hands ApplyChange to the button helper as a callback. Loading fills the list first and then puts
 * the stored name into the box; edits after that reach the helper through changed().
 */
#include "mail-server/link/frm_dun_connection.h"

#include "mail-server/core/mail_forms.h"
#include "mail-server/core/server_context.h"
#include "mail-server/link/frm_ras_dial.h"
#include "mail-server/link/link_settings.h"
#include "platform/ui/message_box.h"

namespace mail {

namespace ui = platform::ui;

frmDUNConnection::frmDUNConnection(MailForms& forms)
    : m_forms(forms), m_buttons(*this, cmdApply, cmdSave, cmdCancel, [this] { return ApplyChange(); }) {
    setCaption("Select Dial-up Internet connection");
    setMaxButton(false);
    setSize(6000, 2700);
    (void)Picture1.setPicture(WINDOW_PICTURE);
    Picture1.Move(120, 120, 720, 720);
    Label1.Move(960, 120, 4900, 450);
    Label1.setWordWrap(true);
    Label1.setCaption("Use the following Dial-up networking entry to connect to the Internet");
    cboDUNName.Move(960, 660, 4900, 315);
    cboDUNName.setToolTipText("Select Internet connection");
    Label2.Move(960, 1100, 4900, 450);
    Label2.setWordWrap(true);
    Label2.setCaption("To connect thru a proxy or LAN, type \"proxy\" and click on Apply");
    cmdApply.Move(1920, 1800, 1200, 375);
    cmdSave.Move(3300, 1800, 1200, 375);
    cmdSave.setDefault(true);
    cmdCancel.Move(4680, 1800, 1200, 375);
    cmdCancel.setCancel(true);
    // A name typed by hand has to count as a change just as one picked from the list does, so all
    // three events report alike.
    cboDUNName.onChange = [this] { m_buttons.changed(); };
    cboDUNName.onClick = [this] { m_buttons.changed(); };
    cboDUNName.onDropDown = [this] { m_buttons.changed(); };
    centerOnScreen();
}

void frmDUNConnection::Form_Load() {
    LoadNames();
    auto name = optionsText(m_forms.ctx.dbs.mailDb, "DUN_Name");
    if (!name) {
        ui::MsgBox(NOT_SET_UP_TEXT, ui::vbCritical, CANNOT_CONTINUE_CAPTION);
        Unload();
        return;
    }
    cboDUNName.setText(*name);
    // Comes after setText, because filling the box can raise the change events wired in the
    // constructor.
    m_buttons.clean();
}

void frmDUNConnection::LoadNames() {
    cboDUNName.Clear();
    // The phonebook the dialler itself dials from.
    auto entries = platform::dialup::RasEnumEntries(m_forms.rasDial->RasDial1.Settings);
    if (!entries) {
        return; // no phonebook: "proxy" or a name can still be typed
    }
    for (const auto& entry : *entries) {
        cboDUNName.AddItem(entry);
    }
}

bool frmDUNConnection::ApplyChange() {
    // The name is checked before anything is written, so a refused one leaves the stored DUN_Name
    // as it was.
    if (!acceptableDunName(cboDUNName.Text())) {
        return refuse(DUN_NAME_REFUSED_TEXT, cboDUNName);
    }
    if (auto saved = saveDunName(m_forms.ctx.dbs.mailDb, cboDUNName.Text()); !saved) {
        return refuseWrite(saved.error());
    }
    return true;
}

} // namespace mail
