#pragma once
// The rows of InMail, of one user (UserName) or of all users: sorted by a clicked column
// heading, deleted with the Delete key while nothing holds the mailbox, and opened in the message
// viewer by a double-click.

#include "platform/ui/controls.h"
#include "platform/ui/data_control.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"

#include <string>

namespace mail {

class AdminWindows;

class frmInbox final : public platform::ui::Form {
public:
    explicit frmInbox(AdminWindows& windows);

    // Whose rows are listed; empty: every row.
    std::string UserName;

    platform::ui::DataControl datInbox;
    platform::ui::DBGrid dbgInbox;
    platform::ui::Label lblHint;

protected:
    void Form_Load() override;

private:
    // The row source, ordered by the field when one is given (a field of InMail, checked).
    platform::Status setSource(const std::string& orderBy);
    void dbgInbox_HeadClick(int ColIndex);
    void dbgInbox_DblClick();
    void dbgInbox_BeforeDelete(int& Cancel);
    AdminWindows& m_windows;
};

} // namespace mail
