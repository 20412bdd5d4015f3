/*
 * Runs a restore in stages that each must succeed before the next: a quiet check, the extraction
 * on a worker, a second quiet check, then the replacement. Until replace is called the live
 * database is untouched and a failure only shows a message. Once replace begins there is no way
 * back to a running server, and the program ends whatever the result.
 */
#include "mail-server/administration/frm_restore.h"

#include "mail-server/administration/admin_windows.h"
#include "mail-server/administration/database_backup.h"
#include "mail-server/core/mail_database.h"
#include "mail-server/core/server_context.h"
#include "platform/core/text.h"
#include "platform/ui/message_box.h"

#include <memory>

namespace mail {

namespace ui = platform::ui;

frmRestore::frmRestore(AdminWindows& windows)
    : DriveChoiceWindow(windows, "Restore Mail Database", "Select Source", "Restore Directory [/media/backup/]") {
    setSize(4200, 1350); // as wide as the backup window, for its caption and label
}

void frmRestore::start(const std::string& folder) {
    if (auto quiet = checkServerIsQuiet(m_windows.ctx); !quiet) {
        ui::MsgBox(quiet.error().message, ui::vbCritical, "Cannot Restore");
        return;
    }
    extract(folder, {});
}

void frmRestore::extract(const std::string& folder, const std::string& recoveryKey) {
    // Shared by both functions below, because extract returns while the job may still run. It
    // starts as an error, so a result that was not filled in cannot pass for a restored database.
    auto outcome = std::make_shared<platform::Result<RestoredDatabase>>(platform::Error{0, ""});
    // The source is taken from the context before the job starts, so the worker's function uses
    // only its own captures.
    runJob([source = backupSourceOf(m_windows.ctx), folder, recoveryKey,
            outcome] { *outcome = extractArchive(source, folder, recoveryKey); },
           [this, folder, recoveryKey, outcome] {
               platform::Result<RestoredDatabase>& restored = *outcome;
               // The key is asked for only after an attempt without one, so a wrong key ends in
               // the error message instead of another prompt. An entry that is blank after
               // trimming also falls through to that message.
               if (!restored && restored.error().code == RECOVERY_KEY_NEEDED && recoveryKey.empty()) {
                   const std::string key(platform::trim(ui::InputBox(RECOVERY_KEY_PROMPT, "Recovery Key")));
                   if (!key.empty()) {
                       extract(folder, key);
                       return;
                   }
               }
               // A session may have taken a mailbox while the archive was checked.
               const platform::Status quiet = restored ? checkServerIsQuiet(m_windows.ctx) : platform::Status{};
               if (!restored || !quiet) {
                   ui::MsgBox(restored ? quiet.error().message : restored.error().message, ui::vbCritical,
                              "Cannot Restore");
                   return;
               }
               replace(*restored);
           });
}

void frmRestore::replace(RestoredDatabase& restored) {
    // From here the server stops. The administration's windows go first, so that no data
    // control holds rows of the database; then the orderly shutdown closes the databases.
    m_windows.unloadAll();
    // Either branch has to close the databases before their replacement below.
    if (m_windows.shutdownServer) {
        m_windows.shutdownServer();
    } else {
        CloseDatabases(m_windows.ctx.dbs);
    }
    auto replaced = replaceLiveDatabase(m_windows.ctx, restored);
    if (replaced) {
        ui::MsgBox("Restore Complete", ui::vbInformation, "Quitting Program");
    } else {
        ui::MsgBox("The database was not replaced and stays as it was: " + replaced.error().message, ui::vbCritical,
                   "Quitting Program");
    }
    m_windows.endProgram();
}

} // namespace mail
