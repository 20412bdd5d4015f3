#include "mail-server/administration/frm_viewer.h"

#include "mail-server/administration/admin_windows.h"
#include "mail-server/core/mail_database.h"
#include "mail-server/core/message_bodies.h"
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
    auto uid = rs->field("Msg_Uid");
    if (!data || !uid) {
        return;
    }
    // A large message's text is read from its file; one that cannot be read says why.
    auto text = messageText(m_windows.ctx.dbs.mailDb, data->toText(), uid->toText());
    txtInMail.setText(text ? *text : text.error().message);
    txtInMail.Refresh();
}

} // namespace mail
