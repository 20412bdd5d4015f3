#include "mail-server/core/mail_main.h"

#include "mail-server/administration/admin_account.h"
#include "mail-server/administration/frm_admin.h"
#include "mail-server/administration/frm_login.h"
#include "mail-server/core/data_folder.h"
#include "mail-server/core/distribution.h"
#include "mail-server/core/frm_main.h"
#include "mail-server/core/installation_settings.h"
#include "mail-server/core/mail_forms.h"
#include "mail-server/core/message_bodies.h"
#include "mail-server/core/server_context.h"
#include "mail-server/core/smtp_server_protocol.h"
#include "mail-server/core/space_reserve.h"
#include "platform/data/database.h"
#include "platform/sync/sync.h"
#include "platform/ui/application.h"
#include "platform/ui/message_box.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace mail {

using platform::Status;
namespace ui = platform::ui;

namespace {

std::function<void(int)>& programEnd() {
    static std::function<void(int)> handler;
    return handler;
}

// FNV-1a: a short stable tag of the folder for the instance name.
std::string folderTag(const std::string& folder) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : folder) {
        hash = (hash ^ c) * 1099511628211ULL;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

Status deleteEmptyAliases(platform::data::Database& db) {
    auto deleted = db.execute("DELETE FROM AliasEMails WHERE Alias_Email IS NULL OR Alias_Email = ''");
    if (!deleted) {
        return deleted.error();
    }
    return {};
}

// Opens the databases and loads the settings: every step of the start-up that can fail.
Status openServer(ServerContext& ctx, const std::string& folder, std::vector<std::string>& notes) {
    auto installation = loadInstallationSettings(folder);
    if (!installation) {
        return installation.error();
    }
    ctx.installation = std::move(*installation);
    if (ctx.installation.maxConnectionsPerAddress > 0) {
        for (SessionSlots* slots : {&ctx.pop3Slots, &ctx.smtpSlots}) {
            AdmissionLimits limits = slots->limits();
            limits.perPeer = ctx.installation.maxConnectionsPerAddress;
            slots->setLimits(limits);
        }
    }
    if (auto s = openMailDb(ctx.dbs, folder, ctx.installation.databasePassword); !s) {
        return s;
    }
    if (auto s = openErrorDbAndTables(ctx.dbs); !s) {
        return s;
    }
    if (auto s = deleteEmptyAliases(ctx.dbs.mailDb); !s) {
        return s;
    }
    // Under the folder lock, before any session or compaction: files of messages whose rows never
    // committed, and of deleted messages whose file outlived its row.
    std::vector<std::string> bodyNotes;
    if (auto removed = removeOrphanBodies(ctx.dbs.mailDb); !removed) {
        bodyNotes.push_back("Files of deleted messages not removed: " + removed.error().message);
    } else if (*removed > 0) {
        bodyNotes.push_back(std::to_string(*removed) + " files of deleted or unfinished messages removed");
    }
    auto loaded = loadServerSettings(ctx.dbs.mailDb);
    if (!loaded) {
        return loaded.error();
    }
    ctx.settings = std::move(loaded->settings);
    notes = std::move(loaded->warnings);
    if (auto reserved = makeSpaceReserve(folder); !reserved) {
        notes.push_back("No space reserve for deleting mail on a full disk: " + reserved.error().message);
    }
    // A run that ended on a full disk may have left pages in the database's log that the database
    // has no room for yet: copied in now, so that deleting starts from an empty log.
    if (diskIsShort(folder) && giveLogRoomBack(ctx.dbs.mailDb, folder)) {
        notes.push_back(SPACE_RESERVE_RELEASED_TEXT);
    }
    if (const std::size_t largest = largestHeldMessage(ctx.messageMemoryLimit);
        static_cast<unsigned long>(ctx.installation.maxMessageSize) > largest) {
        notes.push_back("MaxMessageSize " + std::to_string(ctx.installation.maxMessageSize) +
                        " is more than the server can take; messages up to " + std::to_string(largest) +
                        " octets are accepted");
    }
    notes.insert(notes.end(), bodyNotes.begin(), bodyNotes.end());
    return {};
}

} // namespace

void EndProgram(int exitCode) {
    if (programEnd()) {
        programEnd()(exitCode);
        return;
    }
    ui::End(exitCode);
}

void setProgramEnd(std::function<void(int exitCode)> handler) { programEnd() = std::move(handler); }

std::string instanceName(const std::string& folder) {
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(folder, ec);
    return std::string(PROGRAM_TITLE) + " " + folderTag(ec ? folder : canonical.string());
}

StartOutcome Main(MailForms& forms, const std::string& folder, platform::sync::SingleInstance& instance) {
    ui::setAppTitle(PROGRAM_TITLE);
    ServerContext& ctx = forms.ctx;
    // Nothing is made in a folder that is not fit for it: not even the lock file.
    Status usable = checkDataFolder(folder);
    if (usable && !std::filesystem::exists(std::filesystem::path(folder) / MAIL_DB_FILE)) {
        usable = platform::Error{platform::data::jet::FILE_NOT_FOUND,
                                 "There is no mail database in " + folder + ": make one with tarvexmail-setup."};
    }
    if (!usable) {
        ui::MsgBox(usable.error().message, ui::vbCritical, START_FAILED_CAPTION);
        EndProgram(1);
        return StartOutcome::Failed;
    }
    // The lock inside the data folder decides, whatever the environment of either server; the
    // single-instance claim then only brings an earlier copy's window forward.
    auto folderLock =
        platform::files::FileLock::tryAcquire((std::filesystem::path(folder) / FOLDER_LOCK_FILE).string());
    if (folderLock && !*folderLock) {
        ui::MsgBox(ALREADY_RUNNING_TEXT, ui::vbCritical);
        EndProgram(1);
        return StartOutcome::AlreadyRunning;
    }
    if (folderLock) {
        ctx.folderLock = std::move(**folderLock);
    }
    auto first = instance.claim();
    if (first && !*first) {
        ui::MsgBox(ALREADY_RUNNING_TEXT, ui::vbCritical);
        EndProgram(1);
        return StartOutcome::AlreadyRunning;
    }
    std::vector<std::string> notes;
    Status opened = !folderLock ? Status(folderLock.error())
                    : first     ? openServer(ctx, folder, notes)
                                : Status(first.error());
    if (!opened) {
        ui::MsgBox(opened.error().message, ui::vbCritical, START_FAILED_CAPTION);
        CloseDatabases(ctx.dbs);
        EndProgram(1);
        return StartOutcome::Failed;
    }

    if (ctx.settings.configured()) {
        if (auto distributed = DistributeMails(ctx); !distributed) {
            notes.push_back("Mail waiting for distribution stays for the next pass: " +
                            distributed.error().message);
        }
        forms.main->StartupNotes = std::move(notes);
        forms.main->Show();
        return StartOutcome::ServerStarted;
    }
    forms.main->StartupNotes = std::move(notes);
    ui::MsgBox(NOT_CONFIGURED_TEXT, ui::vbInformation);
    forms.admin->CallMode = 0;
    // Whenever an administrator exists, the way into the control panel is the login.
    if (administratorExists(ctx)) {
        forms.login->Show();
    } else {
        forms.admin->Show();
    }
    return StartOutcome::ControlPanelShown;
}

} // namespace mail
