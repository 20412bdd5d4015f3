/*
 * Shows table counts and, in two read-only grids, the waiting mail per mailbox and per sender. The
 * constructor lays out the controls and sets their queries, Form_Load binds them to the mail
 * database and fills the counts, and reread repeats the counts and both queries. Browse buttons
 * and a double click on an inbox row lead to the viewers held by AdminWindows. The inbox viewer is
 * shared, so its mailbox is chosen only while it is not loaded.
 */
#include "mail-server/administration/frm_status.h"

#include "mail-server/administration/admin_support.h"
#include "mail-server/administration/admin_windows.h"
#include "mail-server/administration/frm_backup.h"
#include "mail-server/administration/frm_inbox.h"
#include "mail-server/administration/frm_outbox.h"
#include "mail-server/administration/frm_restore.h"
#include "mail-server/core/mail_database.h"
#include "mail-server/core/server_context.h"
#include "platform/ui/message_box.h"

namespace mail {

namespace ui = platform::ui;
using namespace platform::data;

namespace {
// Messages marked deleted are left out: a user with three rows, one of them deleted, shows a
// Total_Mails of 2. Rows without a user name form a group of their own.
constexpr const char* INBOX_QUERY =
    "SELECT User_Name, Count(*) As Total_Mails FROM InMail WHERE Deleted<>True GROUP BY User_Name";
// The Total_Mails alias must stay the same in both queries, as the loop over the panes adds a grid
// column of that name to each.
constexpr const char* OUTBOX_QUERY = "SELECT OutMail.FROM,Count(*) As Total_Mails FROM OutMail GROUP BY From";
} // namespace

frmStatus::frmStatus(AdminWindows& windows)
    : imgPicture(*this), lblUsers(*this), txtUsers(*this), lblLogTable(*this), txtLogTable(*this),
      lblIHistory(*this), txtIHistory(*this), lblSHistory(*this), txtSHistory(*this), fraIn(*this), datIn(*this),
      dbgIn(*this), cmdBrowse01(*this), fraOut(*this), datOut(*this), dbgOut(*this), cmdBrowse02(*this),
      cmdRefresh(*this), cmdOK(*this), cmdBackup(*this), cmdRestore(*this), m_windows(windows) {
    setCaption("Server Status");
    setMaxButton(false);
    setBorderStyle(ui::BorderStyle::FixedSingle);
    setSize(7200, 6300);
    imgPicture.Move(120, 120, 1200, 600);
    imgPicture.setStretch(true);
    (void)imgPicture.setPicture(ADMIN_PICTURE);
    lblUsers.setCaption("Total number of users:");
    lblUsers.Move(1500, 300, 2400, 300);
    txtUsers.Move(3960, 260, 1000, 330);
    txtUsers.setEnabled(false);
    // These counts are kept invisible, yet InitBoxes still fills their boxes along with the
    // visible user count.
    const struct {
        ui::Label* label;
        const char* caption;
        ui::TextBox* box;
    } hidden[] = {{&lblLogTable, "Total records in log table:", &txtLogTable},
                  {&lblIHistory, "Total records in Internet usage history:", &txtIHistory},
                  {&lblSHistory, "Total records in Server usage history:", &txtSHistory}};
    for (const auto& [label, caption, box] : hidden) {
        label->setCaption(caption);
        label->setVisible(false);
        box->setEnabled(false);
        box->setVisible(false);
    }
    struct Pane {
        ui::Frame* frame;
        const char* caption;
        ui::DataControl* data;
        const char* query;
        ui::DBGrid* grid;
        const char* firstColumn;
        ui::CommandButton* browse;
        int top;
    };
    // Both panes get the same layout from one loop. The inbox frame starts at 840 and is 2160
    // high, so it ends at 3000 and leaves a gap of 120 before the outbox frame at 3120.
    const Pane panes[] = {
        {&fraIn, "Inbox-Messages pending pickup by users", &datIn, INBOX_QUERY, &dbgIn, "User_Name", &cmdBrowse01, 840},
        {&fraOut, "Outbox-Pending Messages", &datOut, OUTBOX_QUERY, &dbgOut, "FROM", &cmdBrowse02, 3120},
    };
    for (const auto& pane : panes) {
        pane.frame->setCaption(pane.caption);
        pane.frame->Move(120, pane.top, 6960, 2160);
        pane.data->setVisible(false);
        pane.data->setRecordSource(pane.query);
        // The grid goes into its frame before it is moved, since its position is meant within the
        // frame: 300 from the top leaves room for the caption.
        pane.grid->setContainer(*pane.frame);
        pane.grid->Move(120, 300, 5160, 1740);
        pane.grid->setDataSource(*pane.data);
        // Columns are tied to the query by field name, so renaming a field in a query means
        // changing it here or in the pane's entry too.
        pane.grid->addColumn(pane.firstColumn);
        pane.grid->addColumn("Total_Mails");
        pane.grid->setAllowAddNew(false);
        pane.grid->setAllowUpdate(false);
        pane.grid->setAllowDelete(false);
        pane.browse->setContainer(*pane.frame);
        pane.browse->setCaption("Browse . . .");
        pane.browse->Move(5400, 300, 1440, 420);
    }
    cmdRefresh.setCaption("Refresh");
    cmdRefresh.Move(3960, 5460, 1440, 420);
    cmdOK.setCaption("OK");
    cmdOK.Move(5640, 5460, 1440, 420);
    cmdBackup.setCaption("Backup Database");
    cmdBackup.Move(120, 5460, 1800, 420);
    // Hidden, as is the restore button below, though both have click handlers.
    cmdBackup.setVisible(false);
    cmdRestore.setCaption("Restore Database");
    cmdRestore.Move(2040, 5460, 1800, 420);
    cmdRestore.setVisible(false);
    cmdBrowse01.onClick = [this] {
        frmInbox& inbox = m_windows.inbox();
        // An empty UserName makes the viewer show the rows of all mailboxes. A viewer that is
        // already loaded keeps its present mailbox and is only shown.
        if (!inbox.Loaded()) {
            inbox.UserName.clear();
        }
        inbox.Show();
    };
    cmdBrowse02.onClick = [this] { m_windows.outbox().Show(); };
    cmdBackup.onClick = [this] { m_windows.backup().Show(); };
    cmdRestore.onClick = [this] { m_windows.restore().Show(); };
    cmdRefresh.onClick = [this] { reread(); };
    cmdOK.onClick = [this] { Unload(); };
    dbgIn.onDblClick = [this] { dbgIn_DblClick(); };
}

void frmStatus::Form_Load() {
    bindMailDatabase(m_windows.ctx, datIn);
    bindMailDatabase(m_windows.ctx, datOut);
    InitBoxes();
}

// Each table is counted on its own: if one cannot be opened or counted, the error is logged, its
// box keeps the earlier text and the loop goes on to the next.
void frmStatus::InitBoxes() {
    const struct {
        const char* table;
        ui::TextBox* box;
    } counts[] = {{"Users", &txtUsers}, {"Log", &txtLogTable}, {"NetUsage", &txtIHistory}, {"ServerUsage", &txtSHistory}};
    for (const auto& [table, box] : counts) {
        auto rs = m_windows.ctx.dbs.mailDb.openRecordset(table, RecordsetType::Table);
        // Turns a failed open into a failed count, so that the single test below covers both.
        auto n = rs ? rs->recordCount() : platform::Result<long>(rs.error());
        if (!n) {
            LogError(n.error().code, n.error().message, "frmStatus", "InitBoxes");
            continue;
        }
        box->setText(std::to_string(*n));
    }
}

void frmStatus::reread() {
    if (!Loaded()) {
        return;
    }
    InitBoxes();
    // A failed query is logged but does not stop the loop, so the other grid is still read again.
    for (auto [data, grid] : {std::pair{&datIn, &dbgIn}, std::pair{&datOut, &dbgOut}}) {
        if (auto s = data->Refresh(); !s) {
            LogError(s.error().code, s.error().message, "frmStatusCmdRefresh", "Click");
        }
        grid->ReBind();
        grid->Refresh();
    }
}

void frmStatus::dbgIn_DblClick() {
    platform::data::Recordset& rows = datIn.Recordset();
    // A closed recordset, a failed count and a count of zero are treated alike, and all must be
    // ruled out before the current row's User_Name is read.
    if (!rows.isOpen() || rows.recordCount().valueOr(0) == 0) {
        ui::MsgBox("No Mails", ui::vbInformation);
        return;
    }
    // A row without owner (mail not yet distributed) opens the viewer of all rows.
    const std::string owner = dbgIn.Columns("User_Name").Value().toText();
    frmInbox& inbox = m_windows.inbox();
    // The owner has to be set before Show loads the viewer. If it is already open for another
    // mailbox, the double click brings it up unchanged.
    if (!inbox.Loaded()) {
        inbox.UserName = owner;
    }
    inbox.Show();
}

} // namespace mail
