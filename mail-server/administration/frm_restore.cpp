#include "mail-server/administration/frm_restore.h"

#include "mail-server/administration/admin_windows.h"
#include "mail-server/administration/database_backup.h"
#include "mail-server/core/mail_database.h"
#include "mail-server/core/server_context.h"
#include "platform/ui/application.h"
#include "platform/ui/message_box.h"

namespace mail {

namespace ui = platform::ui;

frmRestore::frmRestore(AdminWindows& windows)
    : DriveChoiceWindow(windows, "Restore Mail Database", "Select Source", "Restore Directory [C:\\ABC\\]") {
    setSize(4200, 1350); // as wide as the backup window, for its caption and label
}

void frmRestore::start(const std::string& folder) {
    platform::Result<RestoredDatabase> restored = platform::Error{0, ""};
    {
        ui::BusyCursor busy;
        restored = extractDatabase(m_windows.ctx, folder);
    }
    if (!restored) {
        ui::MsgBox(restored.error().message, ui::vbCritical, "Cannot Restore");
        return;
    }
    // From here the server stops. The administration's windows go first, so that no data
    // control holds rows of the database; then the orderly shutdown closes the databases.
    m_windows.unloadAll();
    if (m_windows.shutdownServer) {
        m_windows.shutdownServer();
    } else {
        CloseDatabases(m_windows.ctx.dbs);
    }
    auto replaced = replaceLiveDatabase(m_windows.ctx, *restored);
    if (replaced) {
        ui::MsgBox("Restore Complete", ui::vbInformation, "Quitting Program");
    } else {
        ui::MsgBox("The database was not replaced and stays as it was: " + replaced.error().message, ui::vbCritical,
                   "Quitting Program");
    }
    m_windows.endProgram();
}

} // namespace mail
