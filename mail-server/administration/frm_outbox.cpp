/*
 * Shows the OutMail rows in a grid that allows deleting but neither adding nor editing. Loading
 * binds the data control to the mail database and does the first reading; from then on a timer
 * compares the database with the reading noted in m_read and calls reread when they differ.
 * Deletions pass a check first, which can refuse them.
 */
#include "mail-server/administration/frm_outbox.h"

#include "mail-server/administration/admin_support.h"
#include "mail-server/administration/admin_windows.h"
#include "mail-server/administration/user_accounts.h"
#include "mail-server/core/server_context.h"
#include "platform/core/text.h"
#include "platform/ui/message_box.h"

namespace mail {

namespace ui = platform::ui;

frmOutbox::frmOutbox(AdminWindows& windows)
    : datOutbox(*this), DBGrid1(*this), tmrRows(*this), m_windows(windows) {
    setCaption("Tarvex Mail - Outbox");
    setMaxButton(false);
    setBorderStyle(ui::BorderStyle::FixedSingle);
    setSize(9600, 4800);
    datOutbox.setVisible(false);
    datOutbox.setRecordSource("OutMail");
    DBGrid1.Move(120, 120, 9360, 4560);
    DBGrid1.setDataSource(datOutbox);
    DBGrid1.setAllowAddNew(false);
    DBGrid1.setAllowUpdate(false);
    DBGrid1.setAllowDelete(true);
    // Runs before the grid deletes a row. Setting Cancel to 1 keeps the row, so a refusal shows
    // its reason and changes nothing.
    DBGrid1.onBeforeDelete = [this](int& Cancel) {
        if (auto s = outboxRowsMayChange(m_windows.ctx); !s) {
            ui::MsgBox(s.error().message, ui::vbExclamation, "Cannot Delete");
            Cancel = 1;
        }
    };
    // The message's From and Subject, as the inbox shows them.
    DBGrid1.onFormatText = [this](int column, const platform::data::Variant& value, std::string& text) {
        if (value.type() == platform::data::VariantType::Text &&
            platform::equalsIgnoreCase(DBGrid1.Columns(column).DataField(), "Data")) {
            text = messageHeadline(value.toText());
        }
    };
    tmrRows.setInterval(ROWS_CHECK_MS);
    tmrRows.onTimer = [this] {
        if (readingChanged(m_windows.ctx.dbs.mailDb, m_read, datOutbox)) {
            reread();
        }
    };
}

void frmOutbox::Form_Load() {
    centerOnScreen();
    bindMailDatabase(m_windows.ctx, datOutbox);
    readRows();
}

// The reading is noted only after a successful Refresh, so a failed one leaves m_read describing
// the earlier rows.
void frmOutbox::readRows() {
    if (auto s = datOutbox.Refresh(); !s) {
        return; // the data control says why when the form has loaded
    }
    (void)noteReading(m_windows.ctx.dbs.mailDb, m_read);
}

void frmOutbox::reread() {
    // Without a loaded window there are no bound rows to read.
    if (!Loaded()) {
        return;
    }
    readRows();
    DBGrid1.ReBind();
    DBGrid1.Refresh();
}

} // namespace mail
