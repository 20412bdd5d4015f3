/*
 * Creates a mail database with its first users, and later adds users or an administrator to an
 * existing one. The three operations share one order: check the user list, hash the passwords,
 * then write the rows in a single transaction, so a bad entry is found before a row is written.
 * The database key comes from the request or the folder's settings, or is newly generated. A
 * failed creation is cleaned up by DeliveryUndo, while changes to an existing database rely on the
 * transaction's rollback.
 */
#include "mail-server/core/delivery.h"

#include "mail-server/core/data_folder.h"
#include "mail-server/core/installation_settings.h"
#include "mail-server/core/mail_database.h"
#include "mail-server/core/user_rules.h"
#include "platform/core/error_codes.h"
#include "platform/data/database.h"
#include "platform/core/text.h"
#include "platform/files/atomic_file.h"
#include "platform/files/private_folder.h"
#include "platform/secrets/data_protection.h"
#include "platform/secrets/password_hash.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <unistd.h>

namespace mail {

using platform::Error;
using platform::Result;
using platform::Status;
using namespace platform::data;
namespace fs = std::filesystem;

namespace {

using platform::ERROR_INVALID_PARAMETER;

// The shared user rules, each refusal named with the line or user it came from.
Status checkUser(const UserEntry& user, const std::string& where) {
    // The three checks have run by the time the loop starts; the order decides which refusal is
    // reported when several fail: name, then address, then password.
    for (const Status& s : {checkLoginName(user.name), checkUserAddress(user.email), checkUserPassword(user.password)}) {
        if (!s) {
            return Error{ERROR_INVALID_PARAMETER, where + s.error().message + "."};
        }
    }
    return {};
}

// Every entry checked, and no name or address twice among them.
Status checkUsers(const std::vector<UserEntry>& users) {
    // Both sets hold lower-case forms, so "Anna" and "anna" count as the same name. This finds
    // repeats within the list; clashes with rows already in the database are left to insertUsers.
    std::set<std::string> names;
    std::set<std::string> emails;
    for (const auto& user : users) {
        const std::string where = "User " + user.name + ": ";
        if (auto s = checkUser(user, where); !s) {
            return s;
        }
        if (!names.insert(platform::toLowerAscii(user.name)).second) {
            return Error{ERROR_INVALID_PARAMETER, where + "the name is given twice."};
        }
        if (!emails.insert(platform::toLowerAscii(user.email)).second) {
            return Error{ERROR_INVALID_PARAMETER, where + "the address " + user.email + " is given twice."};
        }
    }
    return {};
}

// Points at the caller's entry instead of copying it, so the vector given to hashAll must outlive
// the result and must not change meanwhile.
struct HashedUser {
    const UserEntry* user;
    std::string hash;
};

// Keeps the order of the input, which callers rely on: with the administrator put first in the
// list, front() holds the administrator's hash. It runs before a transaction begins, so none stays
// open during the hashing.
Result<std::vector<HashedUser>> hashAll(const std::vector<UserEntry>& users) {
    std::vector<HashedUser> hashed;
    for (const auto& user : users) {
        auto hash = platform::secrets::hashPassword(user.password);
        if (!hash) {
            return hash.error();
        }
        hashed.push_back({&user, std::move(*hash)});
    }
    return hashed;
}

// Needs an open transaction around it, because a refusal at the third user leaves the first two
// inserted until the caller rolls back.
Status insertUsers(Database& db, const std::vector<HashedUser>& users) {
    for (const auto& [user, hash] : users) {
        for (const Status& s : {checkLoginNameFree(db, user->name), checkAddressFree(db, user->email, user->name)}) {
            if (!s) {
                return Error{s.error().code, "User " + user->name + ": the name or the address " + user->email +
                                                 " is already in use (" + s.error().message + ")."};
            }
        }
        // The login name also serves as the full name. The empty forwarding fields and the
        // auto-responder id 0 mean that distribution neither forwards nor answers mail for a new
        // user.
        auto added = db.execute("INSERT INTO Users (User_Name, User_Password, User_FullName, User_Email, "
                                "User_Fwd_Address, User_Fwd_Address_Int, User_AutoResp_ID) "
                                "VALUES (?, ?, ?, ?, '', '', 0)",
                                {Variant(user->name), Variant(hash), Variant(user->name), Variant(user->email)});
        if (!added) {
            return added.error();
        }
    }
    return {};
}

// Adds the users in one transaction of the workspace.
Status addInTransaction(Workspace& workspace, Database& db, const std::vector<HashedUser>& users) {
    if (auto s = workspace.beginTrans(); !s) {
        return s;
    }
    // The result of the rollback is dropped so that the caller gets the error that caused it.
    if (auto s = insertUsers(db, users); !s) {
        (void)workspace.rollback();
        return s;
    }
    return workspace.commitTrans();
}

} // namespace

// Stops at the first bad line and returns no partial list. A name given on two lines passes here;
// checkUsers refuses it later.
Result<std::vector<UserEntry>> parseUserList(std::string_view text) {
    std::vector<UserEntry> users;
    std::istringstream lines{std::string(text)};
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        // getline removes the '\n' alone, so a file with Windows line ends would otherwise leave a
        // '\r' at the end of each password.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // The blank test comes first because front() needs a line that is not empty. A '#' marks a
        // comment in the first column only; after a space it is read as part of a name.
        if (platform::trim(line).empty() || line.front() == '#') {
            continue;
        }
        std::vector<std::string> fields;
        std::size_t start = 0;
        // Each turn takes the text up to the next tab, and the push after the loop adds the rest.
        // "a\tb\tc" gives "a" and "b" here, with start at 4, then "c". A tab at the end of a line
        // adds an empty fourth field, so the line is refused.
        for (std::size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
            fields.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        fields.push_back(line.substr(start));
        const std::string where = "Line " + std::to_string(number) + ": ";
        if (fields.size() != 3) {
            return Error{ERROR_INVALID_PARAMETER, where + "expected name, e-mail address and password separated by tabs."};
        }
        // The password is not trimmed, since spaces at its ends belong to it.
        UserEntry user{std::string(platform::trim(fields[0])), std::string(platform::trim(fields[1])), fields[2]};
        if (auto s = checkUser(user, where); !s) {
            return s.error();
        }
        users.push_back(std::move(user));
    }
    return users;
}

// Reads the first line and ignores what follows. Spaces are kept as part of the password.
Result<std::string> readPasswordFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return Error{ERROR_INVALID_PARAMETER, "Cannot read the password file " + path + "."};
    }
    std::string password;
    std::getline(in, password);
    if (!password.empty() && password.back() == '\r') {
        password.pop_back();
    }
    // Covers an empty file as well as a blank first line, even when later lines hold text.
    if (password.empty()) {
        return Error{ERROR_INVALID_PARAMETER, "The password file " + path + " holds no password on its first line."};
    }
    return password;
}

namespace {

// What a new installation made, so that a failed one leaves nothing behind: the folder when it
// was new, else the database with its side files and a settings file that was not there before.
class DeliveryUndo final {
public:
    // Must be constructed before the folder or the settings file is made, because it records what
    // was there beforehand. symlink_status does not follow links, so a link that leads nowhere
    // still counts as existing and its path is not taken for a new folder.
    DeliveryUndo(std::string folder, std::string databasePath)
        : m_folder(std::move(folder)), m_databasePath(std::move(databasePath)) {
        std::error_code ec;
        m_folderIsNew = !fs::exists(fs::symlink_status(m_folder, ec));
        m_settingsExisted = fs::exists(fs::symlink_status(installationFilePath(m_folder), ec));
    }
    DeliveryUndo(const DeliveryUndo&) = delete;
    DeliveryUndo& operator=(const DeliveryUndo&) = delete;
    ~DeliveryUndo() {
        if (m_kept) {
            return;
        }
        std::error_code ec;
        // The whole tree may go only because this run made the folder; one that was there before
        // can hold other files, so there the files are removed by name.
        if (m_folderIsNew) {
            fs::remove_all(m_folder, ec);
            return;
        }
        // Relies on deliverDatabase having refused a folder with an existing database, so what is
        // removed here comes from the failed run. Side files that do not exist are no error.
        for (const char* side : {"", "-wal", "-shm", "-journal"}) {
            fs::remove(m_databasePath + side, ec);
        }
        if (!m_settingsExisted) {
            fs::remove(installationFilePath(m_folder), ec);
        }
    }
    bool folderIsNew() const { return m_folderIsNew; }
    void keep() { m_kept = true; }

private:
    std::string m_folder;
    std::string m_databasePath;
    bool m_folderIsNew = false;
    bool m_settingsExisted = false;
    // False until keep() is called, so each early return after construction undoes the work.
    bool m_kept = false;
};

} // namespace

// The order matters: refusals that need no disk change come first, then the undo object, then the
// folder, the key, the database, its users and last the settings file.
Status deliverDatabase(const DeliveryRequest& request) {
    const std::string path = (fs::path(request.folder) / MAIL_DB_FILE).string();
    if (fs::exists(path)) {
        return Error{jet::DATABASE_EXISTS, "The database " + path + " already exists; nothing was changed."};
    }
    // The administrator goes first, so that hashed->front() below is the administrator's hash, and
    // is checked for repeats together with the other users.
    std::vector<UserEntry> all;
    if (request.admin) {
        all.push_back(*request.admin);
    }
    all.insert(all.end(), request.users.begin(), request.users.end());
    if (auto s = checkUsers(all); !s) {
        return s;
    }
    auto hashed = hashAll(all);
    if (!hashed) {
        return hashed.error();
    }
    // Declared before the folder is made; afterwards it would take the new folder for an old one
    // and leave it behind on failure.
    DeliveryUndo undo(request.folder, path);
    if (undo.folderIsNew()) {
        if (auto s = platform::files::makePrivateFolder(request.folder); !s) {
            return Error{s.error().code, "The data folder cannot be made: " + s.error().message + "."};
        }
    } else if (auto s = checkDataFolder(request.folder); !s) {
        return s;
    }
    // Creating files needs write permission on the folder and reaching them needs search
    // permission, so both are asked for before the database is begun.
    if (::access(request.folder.c_str(), W_OK | X_OK) != 0) {
        return platform::files::errnoError(errno, "The folder " + request.folder + " cannot be written",
                                           platform::files::ERROR_ACCESS_DENIED_CODE);
    }
    // Chooses the key in three ways. A key from the request is used and stored; a key of the
    // folder's own in the settings is used and not stored again; the default key is replaced by a
    // random one, which is stored.
    std::string password;
    bool storePassword = request.databasePassword.has_value();
    if (request.databasePassword) {
        password = *request.databasePassword;
    } else {
        auto installation = loadInstallationSettings(request.folder);
        if (!installation) {
            return installation.error();
        }
        password = installation->databasePassword;
        if (password == DEFAULT_DATABASE_PASSWORD) {
            // A key everybody knows protects nothing: each new database gets its own.
            auto generated = platform::secrets::newRandomSecret();
            if (!generated) {
                return generated.error();
            }
            password = std::move(*generated);
            storePassword = true;
        }
    }

    DeliveredOptions options;
    options.dunName = DELIVERED_LINK;
    options.scheduleType = DELIVERED_SCHEDULE;
    options.smtpServer = DELIVERED_SMTP_SERVER;
    options.dunUserName = DELIVERED_PROVIDER_ACCOUNT;
    options.dunPassword = DELIVERED_PROVIDER_ACCOUNT;
    // The same hash goes into the options and into the administrator's user row. Without an
    // administrator both option fields keep their defaults.
    if (request.admin) {
        options.adminName = request.admin->name;
        options.adminPasswordHash = hashed->front().hash;
    }
    Workspace workspace;
    Status status = createMailDatabase(workspace, path, password, options);
    if (status) {
        auto db = workspace.openDatabase(path, OpenMode::Shared, Access::ReadWrite, connectString(password));
        status = db ? addInTransaction(workspace, *db, *hashed) : Status(db.error());
    }
    // Stored after the users are committed. If this fails, the delivery fails and the database is
    // removed, since a generated key that was not recorded could not open it again.
    if (status && storePassword) {
        status = storeDatabasePassword(request.folder, password);
    }
    // Closed before the function returns, so that a failed delivery removes the database files
    // after the workspace has let go of them.
    workspace.close();
    if (status) {
        undo.keep();
    }
    return status;
}

// Everything that can be refused by checking, and all hashing, comes before the transaction.
Status setAdministrator(const std::string& folder, const UserEntry& admin, const std::vector<UserEntry>& users) {
    if (auto s = checkUsers(users); !s) {
        return s;
    }
    if (auto s = checkUserPassword(admin.password); !s) {
        return Error{ERROR_INVALID_PARAMETER, "The administrator: " + s.error().message + "."};
    }
    auto installation = loadInstallationSettings(folder);
    if (!installation) {
        return installation.error();
    }
    const std::string path = (fs::path(folder) / MAIL_DB_FILE).string();
    Workspace workspace;
    auto db = openMailDatabaseFile(workspace, path, installation->databasePassword);
    if (!db) {
        return db.error();
    }
    auto options = db->openRecordset("SELECT System_Admin, System_Password FROM Options", RecordsetType::Snapshot);
    if (!options) {
        return options.error();
    }
    // The UPDATE of Options below has no WHERE and would change nothing in an empty table while
    // still succeeding, so a missing row is refused here.
    if (options->eof()) {
        return Error{jet::NO_CURRENT_RECORD, "The database " + path + " has no Options row."};
    }
    const std::string current(platform::trim(options->field(0).valueOr(Variant()).toText()));
    // An administrator counts as set when both name and password are filled; a name without a
    // password can still be replaced.
    if (!current.empty() && !options->field(1).valueOr(Variant()).toText().empty()) {
        return Error{jet::DATABASE_EXISTS, "The database " + path + " already has the administrator " + current +
                                               "; change it in the control panel (Miscellaneous Options)."};
    }

    // An existing mail user becomes the administrator only with that user's password.
    std::vector<UserEntry> added = users;
    // Stays empty when the administrator is a new user. A match below needs a stored password that
    // is not empty, so emptiness tells the two cases apart later.
    std::string adminHash;
    auto user = db->openRecordset("SELECT User_Password FROM Users WHERE User_Name = ?", RecordsetType::Snapshot,
                                  {Variant(admin.name)});
    if (!user) {
        return user.error();
    }
    if (!user->eof()) {
        const std::string stored = user->field(0).valueOr(Variant()).toText();
        // The stored value may be a hash or plain text, and each needs its own comparison; an
        // empty stored password matches nothing.
        const bool matches = platform::secrets::isPasswordHash(stored)
                                 ? platform::secrets::verifyPassword(stored, admin.password)
                                 : !stored.empty() && stored == admin.password;
        if (!matches) {
            return Error{ERROR_INVALID_PARAMETER, "The mail user " + admin.name +
                                        " exists and the administrator's password is not that user's password."};
        }
        adminHash = stored;
    } else {
        // The address is checked only in this branch, since an existing user keeps the address in
        // the database.
        if (auto s = checkUser(admin, "The administrator: "); !s) {
            return s;
        }
        // Put first so that front() of the hashes is the administrator's. The list is then checked
        // again, because the administrator may repeat a name or address in it.
        added.insert(added.begin(), admin);
        if (auto s = checkUsers(added); !s) {
            return s;
        }
    }
    auto hashed = hashAll(added);
    if (!hashed) {
        return hashed.error();
    }
    if (adminHash.empty()) {
        adminHash = hashed->front().hash;
    } else if (!platform::secrets::isPasswordHash(adminHash)) {
        // A plain password of an older version is stored as its hash from now on, for both.
        auto hash = platform::secrets::hashPassword(admin.password);
        if (!hash) {
            return hash.error();
        }
        adminHash = *hash;
    }
    // Begun here instead of through addInTransaction, because the new users, the administrator's
    // password and the Options row must be committed together or not at all.
    if (auto s = workspace.beginTrans(); !s) {
        return s;
    }
    Status status = insertUsers(*db, *hashed);
    if (status) {
        // For a new administrator this writes the hash just inserted; for an existing user it
        // replaces a plain password with its hash, keeping Users and Options equal.
        auto changed = db->execute("UPDATE Users SET User_Password = ? WHERE User_Name = ?",
                                   {Variant(adminHash), Variant(admin.name)});
        status = changed ? Status() : Status(changed.error());
    }
    if (status) {
        auto changed = db->execute("UPDATE Options SET System_Admin = ?, System_Password = ?",
                                   {Variant(admin.name), Variant(adminHash)});
        status = changed ? Status() : Status(changed.error());
    }
    if (!status) {
        (void)workspace.rollback();
        return status;
    }
    return workspace.commitTrans();
}

// The list is checked and hashed before the database is opened, so a bad entry or a failed hash
// leaves it untouched. An existing name or address is found inside the transaction, which is then
// rolled back.
Status addUsers(const std::string& folder, const std::vector<UserEntry>& users) {
    if (auto s = checkUsers(users); !s) {
        return s;
    }
    auto installation = loadInstallationSettings(folder);
    if (!installation) {
        return installation.error();
    }
    auto hashed = hashAll(users);
    if (!hashed) {
        return hashed.error();
    }
    Workspace workspace;
    auto db = openMailDatabaseFile(workspace, (fs::path(folder) / MAIL_DB_FILE).string(),
                                   installation->databasePassword);
    if (!db) {
        return db.error();
    }
    return addInTransaction(workspace, *db, *hashed);
}

} // namespace mail
