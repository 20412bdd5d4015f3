/*
 * Windows are built lazily: an accessor fills its slot through once() on the first call and hands
 * back the same object afterwards, so a reference to a window outlives its unloading. The
 * constructor hooks the table into two places outside it, the context's mailDbReopened callback
 * and the UI library's database provider. Both callbacks capture this, so the destructor has to
 * clear them around the unloading of the windows. unloadAll() and rereadAll() look into the slots
 * directly and not through the accessors, so neither builds a window that nobody asked for.
 */
#include "mail-server/administration/admin_windows.h"

#include "mail-server/administration/frm_alias.h"
#include "mail-server/administration/frm_backup.h"
#include "mail-server/administration/frm_forward.h"
#include "mail-server/administration/frm_inbox.h"
#include "mail-server/administration/frm_log.h"
#include "mail-server/administration/frm_outbox.h"
#include "mail-server/administration/frm_password.h"
#include "mail-server/administration/frm_restore.h"
#include "mail-server/administration/frm_status.h"
#include "mail-server/administration/frm_usage.h"
#include "mail-server/administration/frm_user_details.h"
#include "mail-server/administration/frm_user_maint.h"
#include "mail-server/administration/frm_users.h"
#include "mail-server/administration/frm_viewer.h"
#include "mail-server/core/mail_database.h"
#include "mail-server/core/mail_main.h"
#include "mail-server/core/server_context.h"
#include "platform/ui/data_control.h"

namespace mail {

// Defined here, where the window classes are complete, because unique_ptr needs the full type to
// delete its object. The header gets by with forward declarations for the same reason that the
// destructor is not inline there.
struct AdminWindows::Windows {
    std::unique_ptr<frmUsers> users;
    std::unique_ptr<frmUserMaint> userMaint;
    std::unique_ptr<frmUserDetails> userDetails;
    std::unique_ptr<frmPassword> password;
    std::unique_ptr<frmForward> forward;
    std::unique_ptr<frmAlias> alias;
    std::unique_ptr<frmStatus> status;
    std::unique_ptr<frmInbox> inbox;
    std::unique_ptr<frmOutbox> outbox;
    std::unique_ptr<frmViewer> viewer;
    std::unique_ptr<frmUsage> usage;
    std::unique_ptr<frmLog> log;
    std::unique_ptr<frmBackup> backup;
    std::unique_ptr<frmRestore> restore;
};

namespace {

// The new window receives the table itself, through which it can reach its sibling windows. The
// reference stays valid until the table is destroyed, since a filled slot is not reset.
template <typename Window> Window& once(std::unique_ptr<Window>& slot, AdminWindows& windows) {
    if (!slot) {
        slot = std::make_unique<Window>(windows);
    }
    return *slot;
}

} // namespace

AdminWindows::AdminWindows(ServerContext& context) : ctx(context), m_windows(std::make_unique<Windows>()) {
    endProgram = [] { EndProgram(0); };
    ctx.mailDbReopened = [this] { rereadAll(); };
    // The data controls read the server's own connection: the file is never opened twice.
    platform::ui::setDatabaseProvider([this](const std::string& path, const std::string& connect) {
        // The three conditions must hold together, and the path is compared as text: another
        // spelling of the same file gets null, just as a closed database or another password does.
        MailDatabases& dbs = ctx.dbs;
        const bool ours = dbs.mailDb.isOpen() && path == dbs.mailDbPath && connect == connectString(dbs.password);
        return ours ? &dbs.mailDb : static_cast<platform::data::Database*>(nullptr);
    });
}

// The reopen hook goes first, so that it cannot call rereadAll() on a table being taken down. The
// provider goes last, so that it can still answer while the windows unload.
AdminWindows::~AdminWindows() {
    ctx.mailDbReopened = nullptr;
    unloadAll();
    platform::ui::setDatabaseProvider(nullptr);
}

void AdminWindows::unloadAll() {
    // Modal windows first, then the windows that open them.
    platform::ui::Form* const forms[] = {m_windows->userMaint.get(), m_windows->userDetails.get(),
                                         m_windows->password.get(),  m_windows->forward.get(),
                                         m_windows->alias.get(),     m_windows->users.get(),
                                         m_windows->viewer.get(),    m_windows->inbox.get(),
                                         m_windows->outbox.get(),    m_windows->status.get(),
                                         m_windows->usage.get(),     m_windows->log.get(),
                                         m_windows->backup.get(),    m_windows->restore.get()};
    for (platform::ui::Form* form : forms) {
        // A slot is null until its accessor has been called.
        if (form) {
            form->Unload();
        }
    }
}

void AdminWindows::rereadAll() {
    const auto reread = [](auto& window) {
        // A window that was built but is unloaded is skipped, as it shows no rows that could be
        // out of date.
        if (window && window->Loaded()) {
            window->reread();
        }
    };
    reread(m_windows->users);
    reread(m_windows->status);
    reread(m_windows->inbox);
    reread(m_windows->outbox);
    reread(m_windows->usage);
    reread(m_windows->log);
}

// The accessors build a window without showing it; the caller decides when to call Show().
frmUsers& AdminWindows::users() { return once(m_windows->users, *this); }
frmUserMaint& AdminWindows::userMaint() { return once(m_windows->userMaint, *this); }
frmUserDetails& AdminWindows::userDetails() { return once(m_windows->userDetails, *this); }
frmPassword& AdminWindows::password() { return once(m_windows->password, *this); }
frmForward& AdminWindows::forward() { return once(m_windows->forward, *this); }
frmAlias& AdminWindows::alias() { return once(m_windows->alias, *this); }
frmStatus& AdminWindows::status() { return once(m_windows->status, *this); }
frmInbox& AdminWindows::inbox() { return once(m_windows->inbox, *this); }
frmOutbox& AdminWindows::outbox() { return once(m_windows->outbox, *this); }
frmViewer& AdminWindows::viewer() { return once(m_windows->viewer, *this); }
frmUsage& AdminWindows::usage() { return once(m_windows->usage, *this); }
frmLog& AdminWindows::log() { return once(m_windows->log, *this); }
frmBackup& AdminWindows::backup() { return once(m_windows->backup, *this); }
frmRestore& AdminWindows::restore() { return once(m_windows->restore, *this); }

} // namespace mail
