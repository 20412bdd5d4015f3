/*
 * Lays out the account list and the add/edit window over the POP3 table of the mail database, and
 * handles their buttons. The list is filled by a data control that goes through the database
 * provider set at load, while edits and deletions go straight to the server's mail database. The
 * list window passes a mode and an account id to the account window, shows it modally and rereads
 * the list once it closes. Loading the account window reads that mode and id to fill its boxes, so
 * both must be set before it is shown.
 */
#include "mail-server/link/frm_pop3.h"

#include "mail-server/administration/settings_window.h"
#include "mail-server/core/mail_database.h"
#include "mail-server/core/mail_forms.h"
#include "mail-server/core/server_context.h"
#include "mail-server/link/link_settings.h"
#include "platform/ui/message_box.h"

#include <cmath>

namespace mail {

namespace ui = platform::ui;
using platform::data::RecordsetType;
using platform::data::Variant;

void provideMailDatabase(ServerContext& ctx) {
    // The lambda holds ctx by reference, so ctx must outlive the provider. Only the path decides
    // the answer: the second argument is ignored, and a closed database or another path gives
    // nullptr.
    ui::setDatabaseProvider([&ctx](const std::string& path, const std::string&) -> platform::data::Database* {
        auto& dbs = ctx.dbs;
        return dbs.mailDb.isOpen() && path == dbs.mailDbPath ? &dbs.mailDb : nullptr;
    });
}

frmPOP3::frmPOP3(MailForms& forms) : m_forms(forms) {
    setCaption("Define Incoming POP3 Servers");
    setMaxButton(false);
    setSize(6900, 4500);
    (void)Picture1.setPicture(WINDOW_PICTURE);
    Picture1.Move(120, 120, 720, 720);
    Frame1.Move(960, 120, 5800, 3000);
    Frame1.setCaption("Existing POP3 Servers");
    lstPOP3.setContainer(Frame1);
    lstPOP3.Move(120, 300, 3800, 2500);
    lstPOP3.setRowSource(datPOP3);
    lstPOP3.setListField("Server_Address");
    lstPOP3.setBoundColumn("Server_ID");
    const std::pair<ui::CommandButton*, const char*> buttons[] = {
        {&cmdAddServer, "Add Server"}, {&cmdEditServer, "Edit Server"}, {&cmdDeleServer, "Delete Server"}, {&cmdExit, "Exit"}};
    int row = 0;
    for (const auto& [button, caption] : buttons) {
        button->setContainer(Frame1);
        // The rows start 520 apart, at 300, 820, 1340 and 1860. The last button ends at 2260,
        // inside the 3000 high frame.
        button->Move(4080, 300 + row++ * 520, 1560, 400);
        button->setCaption(caption);
    }
    Label1.Move(960, 3240, 5800, 450);
    Label1.setFontBold(true);
    Label1.setWordWrap(true);
    Label1.setCaption("A POP3 server is a place on the internet where all your email is stored");
    Label2.Move(960, 3720, 5800, 450);
    Label2.setFontBold(true);
    Label2.setWordWrap(true);
    Label2.setCaption("This is given by your ISP or your web host, where your site is hosted");
    datPOP3.setVisible(false);
    datPOP3.setRecordSource("POP3");
    cmdAddServer.onClick = [this] { cmdAddServer_Click(); };
    cmdEditServer.onClick = [this] { cmdEditServer_Click(); };
    cmdDeleServer.onClick = [this] { cmdDeleServer_Click(); };
    cmdExit.onClick = [this] { Unload(); };
    centerOnScreen();
}

void frmPOP3::Form_Load() {
    // The provider is registered first, so it is in place before the data control learns which
    // database to use.
    provideMailDatabase(m_forms.ctx);
    datPOP3.setConnect(connectString(m_forms.ctx.dbs.password));
    datPOP3.setDatabaseName(m_forms.ctx.dbs.mailDbPath);
}

void frmPOP3::reread() { (void)lstPOP3.ReFill(); }

// Turns the bound Server_ID text of the selected row into a number. Text that gives no finite
// number becomes 0, which the edit and delete handlers take as no selection.
long frmPOP3::selectedId() const {
    const double id = leadingNumber(lstPOP3.BoundText());
    return std::isfinite(id) ? std::lround(id) : 0;
}

void frmPOP3::cmdAddServer_Click() {
    m_forms.addPop3->EditMode = "A";
    // The account window object is reused, so an id left from an earlier edit is cleared here.
    m_forms.addPop3->ServerID = 0;
    m_forms.addPop3->Show(ui::ShowMode::Modal);
    reread();
}

void frmPOP3::cmdEditServer_Click() {
    const long id = selectedId();
    if (id == 0) {
        ui::MsgBox(SELECT_SERVER_TEXT, ui::vbCritical, "Cannot Edit");
        return;
    }
    m_forms.addPop3->EditMode = "E";
    m_forms.addPop3->ServerID = id;
    m_forms.addPop3->Show(ui::ShowMode::Modal);
    // Runs after the modal window has closed, whether the user saved or cancelled.
    reread();
}

void frmPOP3::cmdDeleServer_Click() {
    const long id = selectedId();
    if (id == 0) {
        ui::MsgBox(SELECT_SERVER_TEXT, ui::vbCritical, "Cannot Delete");
        return;
    }
    if (ui::MsgBox("Delete server: " + lstPOP3.Text(), ui::vbYesNo, CONFIRM_CAPTION) != ui::vbYes) {
        return;
    }
    if (auto deleted = deletePop3Account(m_forms.ctx.dbs.mailDb, id); !deleted) {
        ui::MsgBox("The server was not deleted: " + deleted.error().message, ui::vbCritical, "Cannot Delete");
    }
    // The list is reread after a failed deletion too, so it shows what the table holds now.
    reread();
}

frmAddPOP3::frmAddPOP3(MailForms& forms) : m_forms(forms) {
    setCaption("Add Incoming POP3 Server");
    setMaxButton(false);
    // Wide enough for the longest label beside its box and the bold note below the buttons.
    setSize(7500, 3300);
    (void)Picture1.setPicture(WINDOW_PICTURE);
    Picture1.Move(120, 120, 720, 720);
    const std::pair<ui::Label*, const char*> labels[] = {
        {&Label1, "Server name or IP address:"}, {&Label2, "Login name:"}, {&Label3, "Password:"}};
    ui::TextBox* boxes[] = {&txtServername, &txtLoginName, &txtPassword};
    for (int i = 0; i < 3; ++i) {
        // For i = 0, 1, 2 the labels sit at 200, 660 and 1120 and the boxes 40 higher. The last
        // box ends at 1395, above the buttons at 1620.
        labels[i].first->Move(960, 200 + i * 460, 2700, 255);
        labels[i].first->setCaption(labels[i].second);
        boxes[i]->Move(3780, 160 + i * 460, 3600, 315);
    }
    txtPassword.setPasswordChar("*");
    cmdSave.Move(4800, 1620, 1200, 375);
    cmdSave.setCaption("Save");
    cmdSave.setDefault(true);
    cmdCancel.Move(6180, 1620, 1200, 375);
    cmdCancel.setCaption("Cancel");
    cmdCancel.setCancel(true);
    Label4.Move(120, 2220, 7260, 255);
    Label4.setFontBold(true);
    Label4.setCaption("If you are not sure what to enter here, refer to the documentation");
    Label5.Move(120, 2520, 7260, 255);
    Label5.setFontBold(true);
    Label5.setCaption("given by your ISP and/or your web hosting service.");
    cmdSave.onClick = [this] { cmdSave_Click(); };
    cmdCancel.onClick = [this] { Unload(); };
    centerOnScreen();
}

void frmAddPOP3::Form_Load() { InitBoxes(); }

// Empties the boxes before anything else, so text from an earlier use of the window cannot carry
// over into another account.
void frmAddPOP3::InitBoxes() {
    txtServername.setText("");
    txtLoginName.setText("");
    // A stored password is never shown: on an edit the empty box keeps it.
    txtPassword.setText("");
    txtPassword.setToolTipText(EditMode == "A" ? "" : "Leave empty to keep the stored password");
    if (EditMode == "A") {
        return;
    }
    auto rs = m_forms.ctx.dbs.mailDb.openRecordset("SELECT Server_Address, Username FROM POP3 WHERE Server_ID = ?",
                                                   RecordsetType::Snapshot, {Variant(ServerID)});
    // If the query fails or the account no longer exists, the window still opens with empty boxes.
    if (!rs || rs->eof()) {
        return;
    }
    txtServername.setText(rs->field(0).valueOr(Variant()).toText());
    txtLoginName.setText(rs->field(1).valueOr(Variant()).toText());
}

// Checks server name, login name and password in that order and stops at the first empty one,
// before asking for confirmation or writing.
void frmAddPOP3::cmdSave_Click() {
    if (txtServername.Text().empty()) {
        refuse("Please enter a valid server name or IP address", txtServername);
        return;
    }
    if (txtLoginName.Text().empty()) {
        refuse("Please enter a valid login name", txtLoginName);
        return;
    }
    const bool adding = EditMode == "A";
    // A password is required only for a new account, because an empty box on an edit has a meaning
    // of its own.
    if (adding && txtPassword.Text().empty()) {
        refuse("Please enter a valid password", txtPassword);
        return;
    }
    if (ui::MsgBox("Save server settings?", ui::vbYesNo, CONFIRM_CAPTION) != ui::vbYes) {
        // Answering no closes the window and drops the entries; it does not return to editing.
        Unload();
        return;
    }
    // Id 0 marks a new account, whatever ServerID holds. On an edit the password text is passed on
    // even when empty.
    auto saved = savePop3Account(m_forms.ctx.dbs.mailDb, adding ? 0 : ServerID,
                                 {txtServername.Text(), txtLoginName.Text(), txtPassword.Text()});
    if (!saved) {
        // A failed write does not unload the window, so the entries are still there for another
        // try.
        refuseWrite(saved.error());
        return;
    }
    Unload();
}

} // namespace mail
