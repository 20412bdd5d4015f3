#include "mail-server/administration/database_backup.h"

#include "mail-server/administration/user_accounts.h"
#include "mail-server/core/installation_settings.h"
#include "mail-server/core/mail_database.h"
#include "mail-server/core/message_bodies.h"
#include "mail-server/core/server_context.h"
#include "platform/core/error_codes.h"
#include "platform/files/atomic_file.h"
#include "platform/files/file_moves.h"
#include "platform/ini/ini_file.h"
#include "platform/secrets/data_protection.h"
#include "platform/secrets/sealed_file.h"
#include "platform/shell/shell.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace mail {

using platform::Error;
using platform::Result;
using platform::Status;
using namespace platform::data;
namespace fs = std::filesystem;

namespace {

using platform::ERROR_INVALID_PARAMETER;
constexpr long ARCHIVER_FAILED = 1;
constexpr const char* ZIP = "zip";
constexpr const char* UNZIP = "unzip";
// The one entry of the archive.
constexpr const char* ENTRY = "MailServ.Mdb";
// Longest listing of the archive the restore reads.
constexpr std::uintmax_t LISTING_LIMIT = 1 << 20;
// The archive's partial copy beside its final place.
constexpr const char* PARTIAL_ARCHIVE = ".MailServ.Zip.partial";
// An archiver on a large mailbox may take long; it only has to end some time.
constexpr auto ARCHIVER_TIME_LIMIT = std::chrono::hours(6);

// A private folder (0700) inside the data folder, removed with everything in it at the end.
class WorkFolder final {
public:
    explicit WorkFolder(const std::string& dataFolder) {
        std::string pattern = (fs::path(dataFolder) / ".admin-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
        }
    }
    ~WorkFolder() {
        if (!m_path.empty()) {
            std::error_code ignored;
            fs::remove_all(m_path, ignored);
        }
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    bool ok() const { return !m_path.empty(); }
    std::string file(const char* name) const { return (fs::path(m_path) / name).string(); }
    // Keeps the folder (a restored database waits in it); the caller removes it.
    std::string release() { return std::exchange(m_path, {}); }

private:
    std::string m_path;
};

Status run(const char* program, const std::vector<std::string>& arguments, const char* what,
           const std::string& output = {}) {
    platform::shell::RunOptions options;
    options.standardOutputFile = output;
    options.timeout = ARCHIVER_TIME_LIMIT;
    auto status = platform::shell::runProgramAndWait(program, arguments, options);
    if (!status) {
        return Error{status.error().code, std::string(what) + ": " + program + " could not run: " +
                                              status.error().message};
    }
    if (*status != 0) {
        return Error{ARCHIVER_FAILED, std::string(what) + ": " + program + " ended with status " +
                                          std::to_string(*status)};
    }
    return {};
}

Status checkFolder(const std::string& folder) {
    std::error_code ec;
    if (folder.empty() || !fs::path(folder).is_absolute() || !fs::is_directory(folder, ec)) {
        return Error{ERROR_INVALID_PARAMETER, "\"" + folder + "\" is no existing folder given by its full path"};
    }
    return {};
}

// The length of the entry in the archive's listing ("unzip -l"), or an error when it has none.
Result<std::uintmax_t> entryLength(const std::string& listingPath) {
    std::error_code ec;
    if (fs::file_size(listingPath, ec) > LISTING_LIMIT) {
        return Error{ERROR_INVALID_PARAMETER, "The archive lists too many entries"};
    }
    std::ifstream in(listingPath);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string length, date, time, name, extra;
        if (words >> length >> date >> time >> name && !(words >> extra) &&
            length.find_first_not_of("0123456789") == std::string::npos && name.size() == std::string(ENTRY).size()) {
            return std::stoull(length);
        }
    }
    return Error{ERROR_INVALID_PARAMETER, "The archive holds no mail database (" + std::string(ENTRY) + ")"};
}

// Every table and field of the schema is there and every table can be read through.
Status checkSchema(Database& db) {
    for (const auto& table : mailSchema()) {
        auto fields = db.tableFields(table.name);
        if (!fields) {
            return Error{fields.error().code, "the table " + table.name + " is missing or damaged"};
        }
        for (const auto& wanted : table.fields) {
            bool found = false;
            for (const auto& have : *fields) {
                found = found || have.name == wanted.name;
            }
            if (!found) {
                return Error{ERROR_INVALID_PARAMETER, "the table " + table.name + " has no field " + wanted.name};
            }
        }
        auto rs = db.openRecordset("SELECT * FROM [" + table.name + "]", RecordsetType::Snapshot);
        if (!rs) {
            return rs.error();
        }
        while (!rs->eof()) {
            for (int i = 0; i < rs->fieldCount(); ++i) {
                if (auto value = rs->field(i); !value) {
                    return value.error();
                }
            }
            if (auto s = rs->moveNext(); !s) {
                return s;
            }
        }
    }
    return {};
}

Status serverIsQuiet(const ServerContext& ctx) {
    if (!ctx.heldMailboxes.empty()) {
        return Error{3218, MAILBOX_BUSY_TEXT};
    }
    if (ctx.distributing || ctx.providerSession) {
        return Error{3218, PROVIDER_BUSY_TEXT};
    }
    return {};
}

// The body files (name and key) that a database's rows name. A name that is no name this server
// makes (32 hexadecimal digits) is refused: it comes from outside and will be a path.
Result<std::vector<BodyFile>> namedBodies(Database& db) {
    std::vector<BodyFile> bodies;
    if (!db.tableExists(BODIES_TABLE)) {
        return bodies; // a database of a version that kept every message in its rows
    }
    auto rs = db.openRecordset("SELECT DISTINCT File_Name, Body_Key FROM MessageBodies", RecordsetType::Snapshot);
    if (!rs) {
        return rs.error();
    }
    for (; !rs->eof(); (void)rs->moveNext()) {
        auto name = rs->field(0);
        auto key = rs->field(1);
        if (!name || !key) {
            return name ? key.error() : name.error();
        }
        const std::string text = name->toText();
        if (text.size() != BODY_NAME_DIGITS || text.find_first_not_of("0123456789abcdef") != std::string::npos) {
            return Error{ERROR_INVALID_PARAMETER, "the database names a message file \"" + text + "\" that this server never made"};
        }
        bodies.push_back(BodyFile{text, key->toText()});
    }
    return bodies;
}

// The body files go to the archiver in groups, so that no command line grows past the system's
// limit.
constexpr std::size_t FILES_PER_RUN = 500;

// Runs the archiver once per group of files, each after the fixed arguments (and before the
// trailing ones).
Status runInGroups(const char* program, const std::vector<std::string>& leading, const std::vector<std::string>& files,
                   const std::vector<std::string>& trailing, const char* what) {
    for (std::size_t at = 0; at < files.size(); at += FILES_PER_RUN) {
        std::vector<std::string> arguments = leading;
        const std::size_t end = std::min(files.size(), at + FILES_PER_RUN);
        arguments.insert(arguments.end(), files.begin() + static_cast<std::ptrdiff_t>(at),
                         files.begin() + static_cast<std::ptrdiff_t>(end));
        arguments.insert(arguments.end(), trailing.begin(), trailing.end());
        if (auto s = run(program, arguments, what); !s) {
            return s;
        }
    }
    return {};
}

// The database at path, opened alone with key.
Result<Database> openAlone(Workspace& workspace, const std::string& path, const std::string& key,
                           Access access = Access::ReadWrite) {
    return workspace.openDatabase(path, OpenMode::Exclusive, access, connectString(key));
}

// True while the live database still names the body file (read on a connection of its own).
Result<bool> liveNamesBody(const BackupSource& source, const std::string& name) {
    Workspace workspace;
    auto db = workspace.openDatabase(source.databasePath, OpenMode::Shared, Access::ReadOnly,
                                     connectString(source.databaseKey));
    if (!db) {
        return db.error();
    }
    auto rs = db->openRecordset("SELECT File_Name FROM MessageBodies WHERE File_Name = ?", RecordsetType::Snapshot,
                                {Variant(name)});
    if (!rs) {
        return rs.error();
    }
    const bool named = !rs->eof();
    rs->close();
    db->close();
    workspace.close();
    return named;
}

// The body files the copy's rows name, linked (or copied) into the work folder for the archive.
// A file whose message was deleted after the copy was taken is gone: its rows leave the copy too,
// so the archive holds what the database held a moment later. A file the live database still
// names and that cannot be read fails the backup.
Result<std::vector<std::string>> gatherBodies(const BackupSource& source, const std::string& copy,
                                              const WorkFolder& work) {
    Workspace workspace;
    auto db = openAlone(workspace, copy, source.databaseKey);
    if (!db) {
        return db.error();
    }
    auto bodies = namedBodies(*db);
    if (!bodies) {
        return bodies.error();
    }
    std::vector<std::string> files;
    const fs::path live = bodiesFolder(source.dataFolder);
    for (const auto& body : *bodies) {
        const std::string target = work.file(body.name.c_str());
        std::error_code ec;
        fs::create_hard_link(live / body.name, target, ec);
        if (ec && ec != std::errc::no_such_file_or_directory) {
            ec.clear();
            fs::copy_file(live / body.name, target, ec);
        }
        if (ec == std::errc::no_such_file_or_directory) {
            auto named = liveNamesBody(source, body.name);
            if (named && !*named) {
                auto dropped = db->execute("DELETE FROM InMail WHERE Msg_Uid IN "
                                           "(SELECT Msg_Uid FROM MessageBodies WHERE File_Name = ?)",
                                           {Variant(body.name)});
                if (!dropped) {
                    return dropped.error();
                }
                continue;
            }
        }
        if (ec) {
            return Error{platform::files::ERROR_READ_FAULT_CODE,
                         "The file " + body.name + " of a stored message cannot be read: " + ec.message()};
        }
        files.push_back(target);
    }
    db->close();
    workspace.close();
    return files;
}

// The provider passwords are stored protected with the key of the user running the server, which
// another installation lacks. The archive's copy, encrypted as a whole, holds them in clear
// (one that cannot be read stays as it was); a restore protects them again with its own user's
// key.
struct SecretColumn {
    const char* table;
    const char* key;
    const char* field;
};
constexpr SecretColumn PROVIDER_SECRETS[] = {{"Options", "", "DUN_Password"}, {"POP3", "Server_ID", "Password"}};

enum class SecretWay { Open, Protect };

Status convertProviderSecrets(Database& db, SecretWay way) {
    for (const auto& column : PROVIDER_SECRETS) {
        const bool keyed = *column.key != 0;
        auto rs = db.openRecordset(std::string("SELECT ") + (keyed ? column.key : "1") + ", " + column.field +
                                       " FROM " + column.table,
                                   RecordsetType::Snapshot);
        if (!rs) {
            return rs.error();
        }
        std::vector<std::pair<Variant, std::string>> changes;
        for (; !rs->eof(); (void)rs->moveNext()) {
            auto value = rs->field(1);
            if (!value) {
                return value.error();
            }
            const std::string stored = value->toText();
            if (stored.empty() || platform::secrets::isProtected(stored) == (way == SecretWay::Protect)) {
                continue;
            }
            auto converted = way == SecretWay::Open ? platform::secrets::unprotect(stored)
                                                    : platform::secrets::protect(stored);
            if (!converted) {
                if (way == SecretWay::Protect) {
                    return converted.error();
                }
                continue;
            }
            changes.emplace_back(rs->field(0).valueOr(Variant()), *converted);
        }
        rs->close();
        for (const auto& [id, text] : changes) {
            auto done = keyed ? db.execute(std::string("UPDATE ") + column.table + " SET " + column.field +
                                               " = ? WHERE " + column.key + " = ?",
                                           {Variant(text), id})
                              : db.execute(std::string("UPDATE ") + column.table + " SET " + column.field + " = ?",
                                           {Variant(text)});
            if (!done) {
                return done.error();
            }
        }
    }
    return {};
}

Status convertProviderSecrets(const std::string& path, const std::string& key, SecretWay way) {
    Workspace workspace;
    auto db = openAlone(workspace, path, key);
    if (!db) {
        return db.error();
    }
    Status status = convertProviderSecrets(*db, way);
    db->close();
    workspace.close();
    return status;
}

// Puts the tested archive into the folder: first as a new file of its own (made exclusively, so
// nothing planted under that name, a link least of all, is written through), then renamed over
// MailServ.Zip. A partial archive an interrupted backup left (an ordinary file of this user with
// no other name) is removed first; anything else under that name refuses the backup.
Status placeArchive(const std::string& zipped, const std::string& folder) {
    const std::string target = (fs::path(folder) / BACKUP_ARCHIVE).string();
    const std::string partial = (fs::path(folder) / PARTIAL_ARCHIVE).string();
    struct stat info {};
    if (::lstat(partial.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1 ||
            ::unlink(partial.c_str()) != 0) {
            return Error{platform::files::ERROR_ALREADY_EXISTS_CODE,
                         "The archive was not written: " + partial +
                             " is in the way and is no partial archive of this server; remove it"};
        }
    }
    ::chmod(zipped.c_str(), 0600);
    if (auto s = platform::files::moveFileNoReplace(zipped, partial); !s) {
        return Error{s.error().code, "The archive could not be written to " + folder + ": " + s.error().message};
    }
    if (auto s = platform::files::moveFile(partial, target); !s) {
        ::unlink(partial.c_str());
        return s;
    }
    return {};
}

// Takes the body files the restored database names out of the archive into folder, and checks
// that each is whole and opens with its key.
Status extractBodies(const std::string& archive, const std::vector<BodyFile>& bodies, const std::string& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        return Error{ERROR_INVALID_PARAMETER, "No work folder could be made in " + folder};
    }
    std::vector<std::string> names;
    for (const auto& body : bodies) {
        names.push_back(body.name);
    }
    if (auto s = runInGroups(UNZIP, {"-q", "-o", "-j", archive}, names, {"-d", folder},
                             "The archive lacks files of its messages");
        !s) {
        return s;
    }
    for (const auto& body : bodies) {
        if (auto text = platform::secrets::readSealedFile((fs::path(folder) / body.name).string(), body.key); !text) {
            return Error{ERROR_INVALID_PARAMETER, "The archive's file of a message is damaged (" + text.error().message + ")"};
        }
    }
    return {};
}

} // namespace

Result<std::string> backupFolder(const std::string& dataFolder, const std::string& entry, const std::string& typed) {
    std::string folder = typed;
    if (entry == "A" || entry == "B") {
        const std::string key = "Drive" + entry;
        folder = platform::ini::IniFile(installationFilePath(dataFolder)).readString(BACKUP_SECTION, key, "");
        if (folder.empty()) {
            return Error{ERROR_INVALID_PARAMETER, "Drive " + entry + " is not set up: give its folder as " + key + " in the [" +
                                        BACKUP_SECTION + "] section of " + INSTALLATION_FILE};
        }
    }
    if (auto s = checkFolder(folder); !s) {
        return s.error();
    }
    return folder;
}

BackupSource backupSourceOf(const ServerContext& ctx) {
    return BackupSource{ctx.dbs.folder, ctx.dbs.mailDbPath, ctx.dbs.password};
}

Status writeBackup(const BackupSource& source, const std::string& folder) {
    if (auto s = checkFolder(folder); !s) {
        return s;
    }
    WorkFolder work(source.dataFolder);
    if (!work.ok()) {
        return Error{ERROR_INVALID_PARAMETER, "No work folder could be made in " + source.dataFolder};
    }
    const std::string copy = work.file(ENTRY);
    const std::string zipped = work.file(BACKUP_ARCHIVE);
    {
        // A connection of this job's own: the copy is read in one read transaction while the
        // server's connection goes on writing.
        Workspace workspace;
        // (Read-write: the copy is written through the connection; the database is only read.)
        auto live = workspace.openDatabase(source.databasePath, OpenMode::Shared, Access::ReadWrite,
                                           connectString(source.databaseKey));
        Status copied = live ? live->copyTo(copy) : Status(live.error());
        if (live) {
            live->close();
        }
        workspace.close();
        if (!copied) {
            return Error{copied.error().code, "The database could not be copied: " + copied.error().message};
        }
    }
    auto bodies = gatherBodies(source, copy, work);
    if (!bodies) {
        return bodies.error();
    }
    if (auto s = convertProviderSecrets(copy, source.databaseKey, SecretWay::Open); !s) {
        return Error{s.error().code, "The copy's provider settings could not be prepared: " + s.error().message};
    }
    if (auto s = run(ZIP, {"-q", "-j", "-X", zipped, copy}, "The archive could not be made"); !s) {
        return s;
    }
    if (auto s = runInGroups(ZIP, {"-q", "-j", "-X", zipped}, *bodies, {}, "The archive could not be made"); !s) {
        return s;
    }
    if (auto s = run(UNZIP, {"-t", "-q", zipped}, "The archive failed its test", work.file("test.out")); !s) {
        return s;
    }
    return placeArchive(zipped, folder);
}

Status backupDatabase(ServerContext& ctx, const std::string& folder) { return writeBackup(backupSourceOf(ctx), folder); }

RestoredDatabase::~RestoredDatabase() {
    if (!m_folder.empty()) {
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }
}

RestoredDatabase::RestoredDatabase(RestoredDatabase&& other) noexcept
    : m_folder(std::exchange(other.m_folder, {})), m_path(std::exchange(other.m_path, {})),
      m_bodies(std::exchange(other.m_bodies, {})) {}

RestoredDatabase& RestoredDatabase::operator=(RestoredDatabase&& other) noexcept {
    if (this != &other) {
        RestoredDatabase dropped(std::move(*this));
        m_folder = std::exchange(other.m_folder, {});
        m_path = std::exchange(other.m_path, {});
        m_bodies = std::exchange(other.m_bodies, {});
    }
    return *this;
}

namespace {

// The checked database at path: every table readable with key, and the message files it names.
Result<std::vector<BodyFile>> checkedDatabase(const std::string& path, const std::string& key) {
    Workspace workspace;
    // (Read-write, though nothing is written: a copy in write-ahead-log mode opens only so.)
    auto db = openAlone(workspace, path, key);
    Result<std::vector<BodyFile>> bodies = db ? Result<std::vector<BodyFile>>(std::vector<BodyFile>{})
                                              : Result<std::vector<BodyFile>>(db.error());
    if (db) {
        Status checked = checkSchema(*db);
        bodies = checked ? namedBodies(*db) : Result<std::vector<BodyFile>>(checked.error());
        db->close();
    }
    workspace.close();
    return bodies;
}

} // namespace

Result<RestoredDatabase> extractArchive(const BackupSource& source, const std::string& folder,
                                        const std::string& recoveryKey) {
    if (auto s = checkFolder(folder); !s) {
        return s.error();
    }
    const std::string archive = (fs::path(folder) / BACKUP_ARCHIVE).string();
    std::error_code ec;
    if (!fs::is_regular_file(archive, ec)) {
        return Error{jet::FILE_NOT_FOUND, "There is no " + std::string(BACKUP_ARCHIVE) + " in " + folder};
    }
    WorkFolder work(source.dataFolder);
    if (!work.ok()) {
        return Error{ERROR_INVALID_PARAMETER, "No work folder could be made in " + source.dataFolder};
    }
    const std::string listing = work.file("listing.out");
    if (auto s = run(UNZIP, {"-l", "-C", archive, ENTRY}, "The archive is damaged or holds no MailServ.Mdb", listing);
        !s) {
        return s.error();
    }
    auto length = entryLength(listing);
    if (!length) {
        return length.error();
    }
    const auto space = fs::space(source.dataFolder, ec);
    if (ec || *length > space.available) {
        return Error{jet::DISK_FULL, "The data folder has no room for the archive's database"};
    }
    RestoredDatabase restored;
    const std::string extracted = work.file(ENTRY);
    if (auto s = run(UNZIP, {"-p", "-C", archive, ENTRY}, "The database could not be extracted", extracted); !s) {
        return s.error();
    }
    if (fs::file_size(extracted, ec) != *length) {
        return Error{ERROR_INVALID_PARAMETER, "The archive's database is damaged"};
    }
    restored.m_path = extracted;
    auto bodies = checkedDatabase(extracted, source.databaseKey);
    if (!bodies && !recoveryKey.empty() && recoveryKey != source.databaseKey) {
        // Made by another installation: opened with its key, then given this installation's.
        bodies = checkedDatabase(extracted, recoveryKey);
        if (bodies) {
            restored.m_path = work.file("rekeyed.mdb");
            Workspace workspace;
            Status rekeyed = workspace.compactDatabase(extracted, restored.m_path, connectString(recoveryKey),
                                                       connectString(source.databaseKey));
            workspace.close();
            fs::remove(extracted, ec);
            if (!rekeyed) {
                return Error{rekeyed.error().code,
                             "The archive's database could not be given this installation's key: " +
                                 rekeyed.error().message};
            }
        }
    }
    if (!bodies) {
        if (recoveryKey.empty()) {
            return Error{RECOVERY_KEY_NEEDED, "The archive's database does not open with this installation's key; an archive of another installation needs that installation's recovery key (" +
                                                  bodies.error().message + ")"};
        }
        return Error{bodies.error().code,
                     "The archive holds no mail database of this server that opens with this installation's key "
                     "or the recovery key given (" +
                         bodies.error().message + ")"};
    }
    if (auto s = convertProviderSecrets(restored.m_path, source.databaseKey, SecretWay::Protect); !s) {
        return Error{s.error().code, "The provider passwords could not be protected: " + s.error().message};
    }
    if (!bodies->empty()) {
        restored.m_bodies = work.file(BODIES_FOLDER);
        if (auto s = extractBodies(archive, *bodies, restored.m_bodies); !s) {
            return s.error();
        }
    }
    restored.m_folder = work.release();
    return restored;
}

Status checkServerIsQuiet(const ServerContext& ctx) { return serverIsQuiet(ctx); }

Result<RestoredDatabase> extractDatabase(ServerContext& ctx, const std::string& folder,
                                         const std::string& recoveryKey) {
    if (auto s = serverIsQuiet(ctx); !s) {
        return s.error();
    }
    return extractArchive(backupSourceOf(ctx), folder, recoveryKey);
}

Status replaceLiveDatabase(const ServerContext& ctx, RestoredDatabase& taken) {
    // Taken over here, so that nothing of the work stays behind whatever the outcome: the
    // program ends right after.
    RestoredDatabase restored(std::move(taken));
    // The message files first: a failure or a crash before the database's rename leaves the live
    // database as it was, with files no row names (the next start removes them).
    if (!restored.m_bodies.empty()) {
        const std::string live = bodiesFolder(ctx.dbs.folder);
        if (auto s = platform::files::makeFolders(live); !s) {
            return s;
        }
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(restored.m_bodies, ec)) {
            const fs::path target = fs::path(live) / entry.path().filename();
            if (fs::exists(target, ec)) {
                continue; // the same message's file: names are random and never made twice
            }
            if (auto s = platform::files::moveFileNoReplace(entry.path().string(), target.string()); !s) {
                return s;
            }
        }
        if (ec) {
            return Error{platform::files::ERROR_READ_FAULT_CODE, "The restored message files cannot be read: " + ec.message()};
        }
    }
    Workspace workspace;
    Status status = workspace.replaceDatabase(restored.path(), ctx.dbs.mailDbPath, connectString(ctx.dbs.password));
    workspace.close();
    return status;
}

} // namespace mail
