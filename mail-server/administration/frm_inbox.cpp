/*
 * Lists InMail rows in a grid that allows deleting but no editing. setSource builds the query
 * together with a matching description of the rows in m_read, readRows runs the query and notes
 * what was read, and a timer compares that note with the database to decide whether to call
 * reread. The order is fixed: setSource has to succeed before readRows is worth calling. UserName
 * has to be set before loading if the list is to be limited to one user.
 */
#include "mail-server/administration/frm_inbox.h"

#include "mail-server/administration/admin_support.h"
#include "mail-server/administration/admin_windows.h"
#include "mail-server/administration/frm_viewer.h"
#include "mail-server/administration/user_accounts.h"
#include "mail-server/core/mail_database.h"
#include "mail-server/core/message_bodies.h"
#include "mail-server/core/server_context.h"
#include "platform/core/text.h"
#include "platform/ui/message_box.h"

namespace mail {

namespace ui = platform::ui;
using namespace platform::data;

frmInbox::frmInbox(AdminWindows& windows)
    : datInbox(*this), dbgInbox(*this), lblHint(*this), tmrRows(*this), m_windows(windows) {
    setCaption("Tarvex Mail - Inbox");
    setMaxButton(false);
    setBorderStyle(ui::BorderStyle::FixedSingle);
    setSize(9600, 5400);
    datInbox.setVisible(false);
    dbgInbox.Move(120, 120, 9360, 4560);
    dbgInbox.setDataSource(datInbox);
    dbgInbox.setAllowAddNew(false);
    dbgInbox.setAllowUpdate(false);
    dbgInbox.setAllowDelete(true);
    lblHint.setCaption("Double-click on a mail to view the message");
    lblHint.setFontBold(true);
    lblHint.Move(120, 4800, 9360, 300);
    dbgInbox.onHeadClick = [this](int column) { dbgInbox_HeadClick(column); };
    dbgInbox.onDblClick = [this] { dbgInbox_DblClick(); };
    dbgInbox.onBeforeDelete = [this](int& Cancel) { dbgInbox_BeforeDelete(Cancel); };
    // Changes the displayed text of the Data column and leaves other columns alone. A non-empty
    // text value gives its headline directly; otherwise the message is looked up by Msg_Uid, and a
    // row without one keeps the text the grid passed in.
    dbgInbox.onFormatText = [this](int column, const Variant& value, std::string& text) {
        if (!platform::equalsIgnoreCase(dbgInbox.Columns(column).DataField(), "Data")) {
            return;
        }
        if (value.type() == VariantType::Text && !value.toText().empty()) {
            text = messageHeadline(value.toText());
            return;
        }
        // A message kept in a body file: its headline from the file's first chunk, once.
        const std::string uid = dbgInbox.FormattedRowValue("Msg_Uid").toText();
        if (uid.empty()) {
            return;
        }
        auto known = m_fileHeadlines.find(uid);
        if (known == m_fileHeadlines.end()) {
            // The limit is tested before inserting: with 1000 headlines kept, the next unknown id
            // empties the map and becomes its one entry.
            if (m_fileHeadlines.size() >= FILE_HEADLINES_KEPT) {
                m_fileHeadlines.clear();
            }
            auto head = messageHead(m_windows.ctx.dbs.mailDb, "", uid);
            // A body that cannot be read is stored as an empty headline, so that it is not tried
            // again at each paint.
            known = m_fileHeadlines.emplace(uid, head ? messageHeadline(*head) : std::string()).first;
        }
        text = known->second;
    };
    tmrRows.setInterval(ROWS_CHECK_MS);
    tmrRows.onTimer = [this] { tmrRows_Timer(); };
}

void frmInbox::Form_Load() {
    centerOnScreen();
    bindMailDatabase(m_windows.ctx, datInbox);
    // Each load starts unsorted, even if an earlier showing of this form had been sorted.
    m_orderBy.clear();
    if (setSource("")) {
        (void)readRows();
    }
}

// The note is taken even when the refresh failed, and the caller gets the result of the refresh
// alone.
platform::Status frmInbox::readRows() {
    platform::Status read = datInbox.Refresh();
    (void)noteReading(m_windows.ctx.dbs.mailDb, m_read);
    return read;
}

void frmInbox::reread() {
    if (!Loaded()) {
        return;
    }
    if (setSource(m_orderBy)) {
        (void)readRows();
    }
    // The grid is bound again even if the source could not be set or read, so that it does not go
    // on painting from its earlier binding.
    dbgInbox.ReBind();
    dbgInbox.Refresh();
}

void frmInbox::tmrRows_Timer() {
    if (readingChanged(m_windows.ctx.dbs.mailDb, m_read, datInbox)) {
        reread();
    }
}

// On an error the data control and m_orderBy keep their earlier values, so the list stays as it
// was. m_read is already rewritten by then, but its condition depends on UserName and not on the
// sorting.
platform::Status frmInbox::setSource(const std::string& orderBy) {
    std::string sql = "SELECT * FROM InMail";
    std::vector<Variant> params;
    m_read.condition.clear();
    if (!UserName.empty()) {
        m_read.condition = "User_Name = ?";
        sql += " WHERE " + m_read.condition;
        params.emplace_back(UserName);
    }
    // Copied here because params is moved into the data control at the end. Query and note use the
    // same condition and values, so they describe the same rows.
    m_read.params = params;
    if (!orderBy.empty()) {
        // Only a field of the table, by its stored name, quoted as an identifier.
        auto fields = m_windows.ctx.dbs.mailDb.tableFields("InMail");
        if (!fields) {
            return fields.error();
        }
        // A column name cannot be passed as a query parameter, so it is looked up instead:
        // "user_name" finds the stored field User_Name and gives ORDER BY [User_Name].
        const FieldInfo* known = nullptr;
        for (const auto& field : *fields) {
            if (platform::toLowerAscii(field.name) == platform::toLowerAscii(orderBy)) {
                known = &field;
            }
        }
        if (!known) {
            return platform::Error{jet::ITEM_NOT_FOUND, "Item not found in this collection."};
        }
        sql += " ORDER BY [" + known->name + "]";
    }
    // reread passes m_orderBy itself as the argument, so it must not be changed before the SQL
    // text is finished.
    m_orderBy = orderBy;
    datInbox.setRecordSource(sql, std::move(params));
    return {};
}

// Clicking the same heading again gives the same ascending order; the direction is not reversed.
void frmInbox::dbgInbox_HeadClick(int ColIndex) {
    if (auto s = setSource(dbgInbox.Columns(ColIndex).DataField()); !s) {
        ui::MsgBox(s.error().message, ui::vbExclamation);
        return;
    }
    if (auto s = readRows(); !s) {
        ui::MsgBox(s.error().message, ui::vbExclamation);
    }
}

void frmInbox::dbgInbox_DblClick() {
    Recordset& rows = datInbox.Recordset();
    // A closed recordset, an empty one and a failed count are treated alike, before the current
    // row is touched.
    if (!rows.isOpen() || rows.recordCount().valueOr(0) == 0) {
        ui::MsgBox("No Mail", ui::vbInformation, "Tarvex Mail");
        return;
    }
    frmViewer& viewer = m_windows.viewer();
    // The id goes in before Show, because a modal Show returns only after the viewer was closed.
    viewer.InMailID = dbgInbox.Columns("InMailID").Value().toLong();
    viewer.Show(ui::ShowMode::Modal);
}

// The owner is taken from the row and not from UserName, since the list may hold the mail of all
// users.
void frmInbox::dbgInbox_BeforeDelete(int& Cancel) {
    auto owner = datInbox.Recordset().field("User_Name");
    if (auto s = mailboxRowsMayChange(m_windows.ctx, owner ? owner->toText() : ""); !s) {
        ui::MsgBox(s.error().message, ui::vbExclamation, "Cannot Delete");
        Cancel = 1;
    }
}

} // namespace mail
