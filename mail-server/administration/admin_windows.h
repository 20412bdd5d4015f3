#pragma once
// The administration's windows for users, mailboxes, reports, backup and restore, made on first
// use: each exists once, and showing one that is open brings it forward. The table also installs
// the program's database provider, so the data-bound controls of these windows read the server's
// own open mail database, and holds the hooks the restore needs from the running server.

#include <functional>
#include <memory>

namespace mail {

struct ServerContext;
class frmUsers;
class frmUserMaint;
class frmUserDetails;
class frmPassword;
class frmForward;
class frmAlias;
class frmStatus;
class frmInbox;
class frmOutbox;
class frmViewer;
class frmUsage;
class frmLog;
class frmBackup;
class frmRestore;

// The picture at the top left of the administration windows: the server's mark.
inline constexpr const char* ADMIN_PICTURE = "tarvexmail_mark.svg";

class AdminWindows final {
public:
    explicit AdminWindows(ServerContext& context);
    ~AdminWindows();
    AdminWindows(const AdminWindows&) = delete;
    AdminWindows& operator=(const AdminWindows&) = delete;

    ServerContext& ctx;
    // The server's orderly shutdown (the main window's Quit steps), run by a restore before it
    // replaces the database; it must close the databases. Without one the restore closes them.
    std::function<void()> shutdownServer;
    // Ends the program after a completed restore; by default EndProgram(0).
    std::function<void()> endProgram;

    frmUsers& users();
    frmUserMaint& userMaint();
    frmUserDetails& userDetails();
    frmPassword& password();
    frmForward& forward();
    frmAlias& alias();
    frmStatus& status();
    frmInbox& inbox();
    frmOutbox& outbox();
    frmViewer& viewer();
    frmUsage& usage();
    frmLog& log();
    frmBackup& backup();
    frmRestore& restore();

    // Unloads every window that is loaded (the program's shutdown).
    void unloadAll();
    // The loaded windows read their rows again (after the compaction reopened the database).
    void rereadAll();

private:
    struct Windows;
    std::unique_ptr<Windows> m_windows;
};

} // namespace mail
