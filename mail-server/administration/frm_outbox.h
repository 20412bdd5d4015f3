#pragma once
// The rows of OutMail; a row deleted here is never sent. The rows are read again when some of
// them were deleted elsewhere (sent by the provider session) or the database was compacted.

#include "mail-server/administration/admin_support.h"
#include "platform/ui/controls.h"
#include "platform/ui/data_control.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"

namespace mail {

class AdminWindows;

class frmOutbox final : public platform::ui::Form {
public:
    explicit frmOutbox(AdminWindows& windows);

    platform::ui::DataControl datOutbox;
    platform::ui::DBGrid DBGrid1;
    // Looks for rows deleted elsewhere.
    platform::ui::Timer tmrRows;

    // Reads the rows again.
    void reread();

protected:
    void Form_Load() override;

private:
    void readRows();
    AdminWindows& m_windows;
    ReadRows m_read{"OutMail", "OutMailID", "", {}, 0};
};

} // namespace mail
