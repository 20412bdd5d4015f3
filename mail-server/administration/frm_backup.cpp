/*
 * Runs the backup once the base window has a folder, and reports the result. The slow work goes to
 * runJob as one closure, and a second closure shows the outcome and closes the window if it
 * succeeded.
 */
#include "mail-server/administration/frm_backup.h"

#include "mail-server/administration/admin_windows.h"
#include "mail-server/administration/database_backup.h"
#include "platform/ui/message_box.h"

#include <memory>

namespace mail {

namespace ui = platform::ui;

frmBackup::frmBackup(AdminWindows& windows)
    : DriveChoiceWindow(windows, "Backup Mail Database", "Select Destination", "Backup Directory [/media/backup/]") {
    cboDrive.setToolTipText("This is the drive where the mail database will be backed-up");
    Command1[0].setToolTipText("Initiates the backup process.");
}

void frmBackup::start(const std::string& folder) {
    // Copied, packed and tested on the worker: the server goes on serving meanwhile.
    auto outcome = std::make_shared<platform::Status>();
    // The source is worked out before the job starts and the first closure does not capture this,
    // so the copying never touches the window. Both closures share outcome, which keeps it alive
    // until the result is read.
    runJob([source = backupSourceOf(m_windows.ctx), folder, outcome] { *outcome = writeBackup(source, folder); },
           [this, outcome] {
               if (!*outcome) {
                   ui::MsgBox(outcome->error().message, ui::vbCritical, "Cannot Backup");
                   return;
               }
               ui::MsgBox("Database Backup Complete", ui::vbInformation, Caption());
               Unload();
           });
}

} // namespace mail
