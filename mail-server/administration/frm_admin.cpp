/*
 * Builds the control panel and ties its buttons to the other windows of the program. Windows of
 * the provider link come from the shared MailForms, while the administrator's own windows live in
 * an AdminWindows object that this form creates when first needed. CallMode has to be set before
 * the form loads, since both loading and unloading depend on it. When it is 0, unloading releases
 * the administrator's windows, closes the databases and ends the program, in that order.
 */
#include "mail-server/administration/frm_admin.h"

#include "mail-server/administration/admin_windows.h"
#include "mail-server/administration/frm_backup.h"
#include "mail-server/administration/frm_log.h"
#include "mail-server/administration/frm_login.h"
#include "mail-server/administration/frm_restore.h"
#include "mail-server/administration/frm_status.h"
#include "mail-server/administration/frm_usage.h"
#include "mail-server/administration/frm_users.h"
#include "mail-server/administration/frm_options.h"
#include "mail-server/administration/settings_window.h"
#include "mail-server/core/compaction.h"
#include "mail-server/core/frm_main.h"
#include "mail-server/core/mail_forms.h"
#include "mail-server/core/mail_main.h"
#include "mail-server/core/server_context.h"
#include "mail-server/link/frm_dial_opt.h"
#include "mail-server/link/frm_dun_connection.h"
#include "mail-server/link/frm_pop3.h"
#include "mail-server/link/frm_schedule.h"
#include "mail-server/link/frm_smtp.h"
#include "platform/ui/application.h"
#include "platform/ui/message_box.h"

namespace mail {

namespace ui = platform::ui;

namespace {

// Stacks buttons in a frame, 480 units apart from 300 down. Row 5, the lowest used, starts at 300
// + 5 * 480 = 2700 and ends at 3100, inside the 3300 high frame. An empty tip leaves the button's
// tooltip untouched.
void placeButton(ui::CommandButton& button, ui::Frame& frame, int row, const char* caption, const char* tip = "") {
    button.setContainer(frame);
    button.Move(240, 300 + row * 480, 2520, 400);
    button.setCaption(caption);
    if (*tip != '\0') {
        button.setToolTipText(tip);
    }
}

} // namespace

// The link control gets only its title here; its address is set in Form_Load, once the
// installation's support address is needed.
frmAdmin::frmAdmin(MailForms& forms)
    : Navlabel1(*this, navlabel::NAVLABEL_CLSID, "Navlabel1",
                platform::com::PropertyBag{{"title", SUPPORT_LINK_TITLE}}, 240, 7020, 3000, 300),
      m_forms(forms) {
    setCaption(CONTROL_PANEL_CAPTION);
    setMaxButton(false);
    setSize(6900, 7800);
    (void)Picture1.setPicture(WINDOW_PICTURE);
    Picture1.Move(240, 120, 960, 960);
    lblProduct.Move(1320, 240, 3000, 375);
    lblProduct.setCaption("Tarvex Mail");
    lblProduct.setFontBold(true);
    lblProduct.setFontSize(12);
    lblVersion.Move(1320, 660, 3000, 255);
    lblVersion.setCaption("Version 1.00");
    lblVersion.setFontBold(true);

    fraDialUp.Move(240, 1200, 3000, 1860);
    fraDialUp.setCaption("Dial-Up Configuration");
    fraDialUp.setToolTipText("Create Dial-up networking connection thru MyComputer-->Dial Up Networking");
    placeButton(cmdSeleConn, fraDialUp, 0, "Select Connection",
                "For eg.,Dial-up networking connection to ISP, cable, proxy etc...");
    placeButton(cmdDialOpt, fraDialUp, 1, "Dial-Up Options", "Defines your ISP username and password and other options");
    placeButton(cmdSchedule, fraDialUp, 2, "Dial Scheduling");

    fraServers.Move(240, 3180, 3000, 1380);
    fraServers.setCaption("Internet Servers");
    placeButton(Command1, fraServers, 0, "Outgoing SMTP Server", "For eg., smtp.provider.example");
    placeButton(Command2, fraServers, 1, "Incoming POP3 Server(s)");

    fraOther.Move(3480, 1200, 3000, 3300);
    fraOther.setCaption("Users and Other Options");
    placeButton(cmdUsers, fraOther, 0, "User Maintenance");
    placeButton(cmdMisc, fraOther, 1, "Miscellaneous Options");
    placeButton(cmdServerStats, fraOther, 2, "Server Status");
    placeButton(cmdCompact, fraOther, 3, "Compact Mail Database");
    placeButton(cmdStartServer, fraOther, 4, "Start Tarvex Mail");
    placeButton(cmdShutDown, fraOther, 5, "Close.....");

    fraReports.Move(240, 4680, 6240, 1380);
    fraReports.setCaption("Reports and Backup");
    placeButton(cmdUsage, fraReports, 0, "Usage Reports");
    placeButton(cmdLog, fraReports, 1, "System Log");
    placeButton(cmdBackup, fraReports, 0, "Backup Database");
    placeButton(cmdRestore, fraReports, 1, "Restore Database");
    // placeButton put these two in rows 0 and 1, right on top of the usage and log buttons; moving
    // them to 3480 makes a second column in the wide frame.
    cmdBackup.Move(3480, 300, 2520, 400);
    cmdRestore.Move(3480, 780, 2520, 400);

    lblRestart.Move(240, 6300, 6400, 300);
    lblRestart.setCaption(RESTART_NOTE);
    lblRestart.setFontBold(true);

    // Of the windows opened here, this is the only one shown modally; the others are shown without
    // a mode argument.
    cmdSeleConn.onClick = [this] { m_forms.dunConnection->Show(ui::ShowMode::Modal); };
    cmdDialOpt.onClick = [this] { m_forms.dialOpt->Show(); };
    cmdSchedule.onClick = [this] { m_forms.schedule->Show(); };
    Command1.onClick = [this] { m_forms.smtp->Show(); };
    Command2.onClick = [this] { m_forms.pop3->Show(); };
    // adminWindows() is called inside the handler, not while the panel is built, so the object
    // behind it is first made when one of these buttons is clicked.
    cmdUsers.onClick = [this] { adminWindows().users().Show(); };
    cmdMisc.onClick = [this] { m_forms.options->Show(); };
    cmdServerStats.onClick = [this] { adminWindows().status().Show(); };
    cmdUsage.onClick = [this] { adminWindows().usage().Show(); };
    cmdLog.onClick = [this] { adminWindows().log().Show(); };
    cmdBackup.onClick = [this] { adminWindows().backup().Show(); };
    cmdRestore.onClick = [this] { adminWindows().restore().Show(); };
    cmdCompact.onClick = [this] { cmdCompact_Click(); };
    cmdStartServer.onClick = [this] { cmdStartServer_Click(); };
    cmdShutDown.onClick = [this] { Unload(); };
    centerOnScreen();
}

// Defined here and not in the header, because the unique_ptr must see the full AdminWindows type
// to delete it and the header only declares that name.
frmAdmin::~frmAdmin() = default;

// Creates the object on the first call and returns the same one afterwards. The shutdown hook is
// set in that same step, so no caller can get hold of the windows without it. The hook captures
// this form, which also owns the object.
AdminWindows& frmAdmin::adminWindows() {
    if (!m_adminWindows) {
        m_adminWindows = std::make_unique<AdminWindows>(m_forms.ctx);
        // A restore replaces the database only after the running server's orderly shutdown.
        m_adminWindows->shutdownServer = [this] {
            // existing() is tested for null, so a server form that was never made is not an error.
            // A loaded server is unloaded; in the other case there is nothing to shut down and the
            // databases are closed directly.
            if (auto* server = m_forms.main.existing(); server != nullptr && server->Loaded()) {
                server->Unload();
            } else {
                CloseDatabases(m_forms.ctx.dbs);
            }
        };
    }
    return *m_adminWindows;
}

void frmAdmin::unloadAdminWindows() {
    // Tests the pointer instead of calling adminWindows(), which would create the object just to
    // unload it.
    if (m_adminWindows) {
        m_adminWindows->unloadAll();
    }
}

void frmAdmin::Form_Load() {
    // Applies only at start-up. When the check reports that nobody can configure the server,
    // loading stops here and the support link is left unset.
    if (CallMode == 0 && endWhenNobodyCanConfigure(m_forms)) {
        return;
    }
    // The hosted control may be absent, in which case object() gives null. The panel then still
    // opens and the missing link is only noted.
    if (auto* link = Navlabel1.object()) {
        (void)link->PutProperty(navlabel::DISPID_URL, m_forms.ctx.installation.supportUrl);
    } else {
        noteMissingSupportLink(m_forms.ctx, Navlabel1);
    }
}

void frmAdmin::cmdCompact_Click() {
    platform::Status compacted;
    {
        // The inner block ends the busy cursor before the message box appears, so the user does
        // not answer it under a wait cursor.
        ui::BusyCursor busy;
        compacted = CompactMailDatabase(m_forms.ctx);
    }
    // The account list reads its rows again from the reopened database.
    if (auto* list = m_forms.pop3.existing(); list != nullptr && list->Loaded()) {
        // Done before the result is looked at, so an open account list is also refreshed after a
        // failed compaction.
        list->reread();
    }
    if (compacted) {
        ui::MsgBox(DATABASE_COMPACTED_TEXT, ui::vbInformation, "Tarvex Mail");
    } else {
        ui::MsgBox("The mail database was not compacted: " + compacted.error().message, ui::vbCritical);
    }
}

void frmAdmin::cmdStartServer_Click() { m_forms.main->Show(); }

// With CallMode 1 nothing is closed, because the running server still uses the databases. With 0,
// the administrator's windows go first, so that no grid still holds rows when the databases close.
// The Cancel argument is left unnamed: this handler never stops the form from closing.
void frmAdmin::Form_Unload(int&) {
    if (CallMode == 0) {
        unloadAdminWindows();
        CloseDatabases(m_forms.ctx.dbs);
        // Head-less, nobody could configure the server: the start has failed.
        EndProgram(m_forms.ctx.headless ? 1 : 0);
    }
}

} // namespace mail
