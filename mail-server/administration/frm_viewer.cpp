#include "mail-server/administration/frm_viewer.h"

#include "mail-server/administration/admin_windows.h"
#include "mail-server/core/mail_database.h"
#include "mail-server/core/server_context.h"

namespace mail {

namespace ui = platform::ui;
using namespace platform::data;

frmViewer::frmViewer(AdminWindows& windows)
    : txtInMail(*this, ui::TextLines::Multi, ui::ScrollBars::Both), m_windows(windows) {
    setCaption("Mail Viewer");
    setMaxButton(false);
    setSize(9000, 6000);
    txtInMail.Move(0, 0, 9000, 6000);
    txtInMail.setLocked(true);
}

void frmViewer::Form_Load() {
    centerOnScreen();
    txtInMail.setText("");
    auto rs = m_windows.ctx.dbs.mailDb.openRecordset("InMail", RecordsetType::Table);
    if (!rs || !rs->setIndex("PrimaryKey") || !rs->seek("=", {Variant(InMailID)}) || rs->noMatch()) {
        return;
    }
    // A row whose message is not complete yet has no text: the box stays empty.
    auto data = rs->field("Data");
    txtInMail.setText(data ? data->toText() : "");
    txtInMail.Refresh();
}

} // namespace mail
