/*
 * Shows the alias rows of one user in an editable grid and stands between that grid and the
 * AliasEMails table. The hidden data control datAlias carries the rows, Form_Load selects them,
 * and a hook that runs before a row is written checks the address and fills in its owner. UserName
 * has to be set before the form loads, because both the caption and the query are built from it at
 * that moment.
 */
#include "mail-server/administration/frm_alias.h"

#include "mail-server/administration/admin_support.h"
#include "mail-server/administration/admin_windows.h"
#include "mail-server/administration/user_accounts.h"
#include "platform/ui/message_box.h"

namespace mail {

namespace ui = platform::ui;
using platform::data::Variant;

frmAlias::frmAlias(AdminWindows& windows)
    : datAlias(*this), dbgAlias(*this), lblNote1(*this), lblNote2(*this), lblNote3(*this), cmdOK(*this),
      m_windows(windows) {
    setMaxButton(false);
    setBorderStyle(ui::BorderStyle::FixedSingle);
    // Wide enough for the bold example line under the grid.
    setSize(7500, 4300);
    datAlias.setVisible(false);
    dbgAlias.Move(120, 120, 7260, 2400);
    dbgAlias.setDataSource(datAlias);
    dbgAlias.addColumn("Alias_Email", "Alias_Email");
    dbgAlias.setAllowAddNew(true);
    dbgAlias.setAllowUpdate(true);
    dbgAlias.setAllowDelete(true);
    const struct {
        ui::Label* label;
        const char* caption;
    } notes[] = {{&lblNote1, "A single user can have multiple email addresses."},
                 {&lblNote2, "For example, sales@yourcompany.com and info@yourcompany.com"},
                 {&lblNote3, "can reach this user."}};
    // The three notes start at 2640 and step by 300, so they sit at 2640, 2940 and 3240; the last
    // one ends at 3520, just above the OK button at 3600.
    int top = 2640;
    for (const auto& [label, caption] : notes) {
        label->setCaption(caption);
        label->setFontBold(true);
        label->Move(120, top, 7260, 280);
        top += 300;
    }
    cmdOK.setCaption("OK");
    cmdOK.Move(5940, 3600, 1440, 420);
    dbgAlias.onKeyPress = lowerCaseKey;
    dbgAlias.onBeforeUpdate = [this](int& Cancel) { dbgAlias_BeforeUpdate(Cancel); };
    cmdOK.onClick = [this] { Unload(); };
}

void frmAlias::Form_Load() {
    centerOnScreen();
    setCaption("Alias E-Mail Addresses For User: " + UserName);
    bindMailDatabase(m_windows.ctx, datAlias);
    datAlias.setRecordSource("SELECT * FROM AliasEMails WHERE User_Name = ?", {Variant(UserName)});
}

void frmAlias::dbgAlias_BeforeUpdate(int& Cancel) {
    const std::string alias = dbgAlias.Columns("Alias_Email").Value().toText();
    if (auto s = checkAlias(m_windows.ctx, UserName, alias); !s) {
        ui::MsgBox(s.error().message, ui::vbStop, "Cannot Save");
        Cancel = 1;
        return;
    }
    // The grid has no column for the owner, so it is filled in here; a new row without it would
    // not match the User_Name filter of Form_Load.
    if (auto s = datAlias.Recordset().setField("User_Name", Variant(UserName)); !s) {
        ui::MsgBox(s.error().message, ui::vbStop, "Cannot Save");
        Cancel = 1;
    }
}

} // namespace mail
