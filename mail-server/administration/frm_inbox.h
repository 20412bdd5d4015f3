#pragma once
// The rows of InMail, of one user (UserName) or of all users: sorted by a clicked column
// heading, deleted with the Delete key while nothing holds the mailbox, and opened in the message
// viewer by a double-click. The Data column shows the sender and subject of each message. The
// rows are read again when some of them were deleted elsewhere (a POP3 client's QUIT, the
// distribution) or the database was compacted.

#include "mail-server/administration/admin_support.h"
#include "platform/ui/controls.h"
#include "platform/ui/data_control.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"

#include <cstddef>
#include <map>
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
    // Looks for rows deleted elsewhere.
    platform::ui::Timer tmrRows;

    // Reads the rows again, in the order they are sorted by.
    void reread();

protected:
    void Form_Load() override;

private:
    // The row source, ordered by the field when one is given (a field of InMail, checked).
    platform::Status setSource(const std::string& orderBy);
    // Opens the row source and notes what it read.
    platform::Status readRows();
    void dbgInbox_HeadClick(int ColIndex);
    void dbgInbox_DblClick();
    void dbgInbox_BeforeDelete(int& Cancel);
    void tmrRows_Timer();
    AdminWindows& m_windows;
    std::string m_orderBy;
    ReadRows m_read{"InMail", "InMailID", "", {}, 0};
    // Headlines of messages kept in body files, by unique id: a file is opened once, not at every
    // paint. At most FILE_HEADLINES_KEPT, then forgotten all at once.
    static constexpr std::size_t FILE_HEADLINES_KEPT = 1000;
    std::map<std::string, std::string> m_fileHeadlines;
};

} // namespace mail
