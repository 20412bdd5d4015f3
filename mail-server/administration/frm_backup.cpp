#include "mail-server/administration/frm_backup.h"

#include "mail-server/administration/admin_windows.h"
#include "mail-server/administration/database_backup.h"
#include "platform/ui/application.h"
#include "platform/ui/message_box.h"

namespace mail {

namespace ui = platform::ui;

frmBackup::frmBackup(AdminWindows& windows)
    : DriveChoiceWindow(windows, "Backup Mail Database", "Select Destination", "Backup Directory [C:\\ABC\\]") {
    cboDrive.setToolTipText("This is the drive where the mail database will be backed-up");
    Command1[0].setToolTipText("Initiates the backup process.");
}

void frmBackup::start(const std::string& folder) {
    platform::Status status;
    {
        ui::BusyCursor busy;
        status = backupDatabase(m_windows.ctx, folder);
    }
    if (!status) {
        ui::MsgBox(status.error().message, ui::vbCritical, "Cannot Backup");
        return;
    }
    // The copy was taken live: the server goes on serving.
    ui::MsgBox("Database Backup Complete", ui::vbInformation, Caption());
    Unload();
}

} // namespace mail
