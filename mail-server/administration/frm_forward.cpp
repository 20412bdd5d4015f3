/*
 * Edits the two forwarding targets of one user, an outside address and a local user name.
 * InitBoxes fills the boxes from the user's row and ApplyChange hands both texts to
 * applyForwarding in one call. The enabled state of cmdApply doubles as the mark for unsaved work:
 * a successful write clears it, a keystroke sets it again, and OK looks at it to decide whether to
 * write. UserName must be set before the form loads.
 */
#include "mail-server/administration/frm_forward.h"

#include "mail-server/administration/admin_support.h"
#include "mail-server/administration/admin_windows.h"
#include "mail-server/administration/user_accounts.h"
#include "mail-server/core/mail_database.h"
#include "mail-server/core/user_rules.h"
#include "platform/ui/message_box.h"

namespace mail {

namespace ui = platform::ui;

frmForward::frmForward(AdminWindows& windows)
    : lblForward(*this), txtForward(*this), lblInternal(*this), txtInternal(*this), cmdApply(*this), cmdSave(*this),
      cmdCancel(*this), m_windows(windows) {
    setMaxButton(false);
    setBorderStyle(ui::BorderStyle::FixedSingle);
    setSize(6600, 2900);
    lblForward.setCaption(
        "All messages received for this user will be forwarded to the following internet address:");
    lblForward.setWordWrap(true);
    lblForward.Move(120, 120, 6360, 480);
    txtForward.Move(120, 600, 6360, 330);
    txtForward.setToolTipText("Any valid e-mail address, for example someone@example.com");
    lblInternal.setCaption("All messages for this user will be forwarded to the following user in Tarvex Mail");
    lblInternal.setWordWrap(true);
    lblInternal.Move(120, 1080, 6360, 480);
    txtInternal.Move(120, 1560, 3000, 330);
    txtInternal.setMaxLength(LOGIN_NAME_LIMIT);
    txtInternal.setToolTipText("Enter only username, as defined in Tarvex mail");
    cmdApply.setCaption("Apply");
    cmdApply.Move(1980, 2160, 1400, 420);
    cmdSave.setCaption("OK");
    cmdSave.Move(3480, 2160, 1400, 420);
    cmdCancel.setCaption("Cancel");
    cmdCancel.Move(4980, 2160, 1400, 420);
    // Captures this and no local variable, so the handler stays valid after the constructor
    // returns.
    auto enableApply = [this](int&) { cmdApply.setEnabled(true); };
    txtForward.onKeyPress = enableApply;
    txtInternal.onKeyPress = enableApply;
    cmdApply.onClick = [this] { ApplyChange(); };
    cmdSave.onClick = [this] {
        if (cmdApply.Enabled()) {
            ApplyChange();
        }
        Unload();
    };
    cmdCancel.onClick = [this] { Unload(); };
}

void frmForward::Form_Load() {
    centerOnScreen();
    setCaption("Message Forwarding for User: " + UserName);
    InitBoxes();
}

void frmForward::InitBoxes() {
    auto row = readUserRow(m_windows.ctx, UserName);
    if (row) {
        txtForward.setText((*row)["User_Fwd_Address"]);
        txtInternal.setText((*row)["User_Fwd_Address_Int"]);
    } else {
        // A failed read is logged and leaves the boxes as they were.
        LogError(row.error().code, row.error().message, "frmForward", "InitBoxes");
    }
    // Because Apply is left enabled, pressing OK right after opening writes the values once more
    // even if nothing was edited.
    cmdApply.setEnabled(true);
}

void frmForward::ApplyChange() {
    bool internalRefused = false;
    auto s = applyForwarding(m_windows.ctx, UserName, {txtForward.Text(), txtInternal.Text()}, internalRefused);
    if (!s) {
        // This error is logged instead of shown, and Apply is switched off, so a following OK just
        // closes the window unless a key was typed in between.
        if (s.error().code == platform::data::jet::NO_CURRENT_RECORD) {
            LogError(s.error().code, s.error().message, "frmForward", "ApplyChange");
            cmdApply.setEnabled(false);
            return;
        }
        // internalRefused tells which of the two values was turned down, so that the focus lands
        // in the box to correct. Apply stays enabled for the next try.
        ui::MsgBox(s.error().message, ui::vbStop);
        (internalRefused ? txtInternal : txtForward).SetFocus();
        return;
    }
    cmdApply.setEnabled(false);
    // Looks at the outside address alone: with that box empty and a local user name in the other,
    // the change is stored without a message.
    if (!txtForward.Text().empty()) {
        ui::MsgBox(FORWARD_SOON_TEXT, ui::vbInformation);
    }
}

} // namespace mail
