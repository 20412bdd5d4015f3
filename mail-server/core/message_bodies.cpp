/*
 * Keeps message texts in sealed files beside the database, each under a random name and with its
 * own key, and links them to messages through the MessageBodies table. A text is written to its
 * file first, and then a message row and a body row are added for each message that uses it, so
 * several messages can share one file. Readers ask messageFile whether the text is in the row or
 * in a file. For deletion, the file names are collected while the rows still exist, the rows are
 * deleted, and then the files no row names any more are removed.
 */
#include "mail-server/core/message_bodies.h"

#include "mail-server/core/mail_database.h"
#include "platform/files/atomic_file.h"
#include "platform/secrets/data_protection.h"
#include "platform/secrets/sealed_file.h"

#include <filesystem>
#include <mutex>
#include <set>

namespace mail {

using platform::Error;
using platform::Result;
using platform::Status;
using namespace platform::data;
namespace fs = std::filesystem;

namespace {

// These widths apply when the table is created. ensureBodyTable leaves an existing table as it is,
// so a larger value here does not widen columns already made.
constexpr int NAME_WIDTH = 64;
constexpr int KEY_WIDTH = 64;
constexpr const char* CASCADE_NAME = "InMail_MessageBodies";

// Guards g_bodyWritten both while it is replaced and while it runs.
std::mutex g_hookMutex;
std::function<void(const std::string&)> g_bodyWritten;

FieldDef textField(const char* name, int width) {
    FieldDef f;
    f.name = name;
    f.kind = FieldKind::Text;
    f.size = width;
    f.required = true;
    return f;
}

std::string folderOfDatabase(const Database& db) { return platform::files::folderOf(db.path()); }

} // namespace

std::string bodiesFolder(const std::string& dataFolder) { return (fs::path(dataFolder) / BODIES_FOLDER).string(); }

// Creates the folder if needed and then checks what is really there. The order matters: a link to
// a directory passes as a folder when it is followed, but symlink_status looks at the link itself,
// so it is refused. A failed status query is refused too, since it does not report a directory.
Status makeBodiesFolder(const std::string& dataFolder) {
    const std::string folder = bodiesFolder(dataFolder);
    if (auto s = platform::files::makeFolders(folder); !s) {
        return s;
    }
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) {
        return Error{platform::files::ERROR_ACCESS_DENIED_CODE,
                     folder + " is a symbolic link, not the server's own folder; no message is written there"};
    }
    return {};
}

Status ensureBodyTable(Database& db) {
    if (!db.tableExists(BODIES_TABLE)) {
        // Msg_Uid is the key, so a message has at most one body. File_Name is only indexed,
        // because several messages may name the same file; the index serves the count in
        // removeUnreferencedBodies.
        TableDef table{BODIES_TABLE,
                       {textField("Msg_Uid", UNIQUE_ID_WIDTH), textField("File_Name", NAME_WIDTH),
                        textField("Body_Key", KEY_WIDTH)},
                       {IndexDef{"PrimaryKey", {"Msg_Uid"}, true, true},
                        IndexDef{"MessageBodies_File", {"File_Name"}, false, false}}};
        if (auto s = db.createTable(table); !s) {
            return s;
        }
    }
    // Requested on every call, not just after creating the table, so a table that already existed
    // gets the rule as well. Deleting an InMail row then takes its body row along, but not the
    // file on disk.
    return db.cascadeDeletes(CASCADE_NAME, "InMail", "Msg_Uid", BODIES_TABLE, "Msg_Uid");
}

Result<BodyFile> newBodyFile() {
    auto name = platform::secrets::newRandomSecret(BODY_NAME_DIGITS / 2);
    if (!name) {
        return name.error();
    }
    auto key = platform::secrets::newFileKey();
    if (!key) {
        return key.error();
    }
    return BodyFile{std::move(*name), std::move(*key)};
}

// The hook runs with the mutex held, so it must not call setBodyWrittenHook or write another body
// file on the same thread, as either would lock the mutex again.
void runBodyWrittenHook(const std::string& path) {
    std::lock_guard lock(g_hookMutex);
    if (g_bodyWritten) {
        g_bodyWritten(path);
    }
}

// On return the file exists but no row names it yet. Until addInMailWithBody has run, and its work
// is visible to other readers, removeOrphanBodies would take the file for an orphan, so the two
// must not overlap. If adding the rows fails, the file stays until it is removed by name or swept.
Result<BodyFile> writeBodyFile(const std::string& dataFolder, std::string_view text) {
    const std::string folder = bodiesFolder(dataFolder);
    if (auto s = makeBodiesFolder(dataFolder); !s) {
        return s.error();
    }
    auto body = newBodyFile();
    if (!body) {
        return body;
    }
    const std::string path = (fs::path(folder) / body->name).string();
    if (auto s = platform::secrets::writeSealedFile(path, body->key, text); !s) {
        return s.error();
    }
    runBodyWrittenHook(path);
    return body;
}

Result<std::string> readBodyFile(const std::string& dataFolder, const BodyFile& body) {
    return platform::secrets::readSealedFile((fs::path(bodiesFolder(dataFolder)) / body.name).string(), body.key);
}

// Can be called several times with the same body: each call makes a new unique id, so two
// recipients get two message rows and two body rows that name one file. No transaction is opened
// here, so a caller that needs both rows or neither has to provide one.
Result<long> addInMailWithBody(Database& db, const BodyFile& body, long size, Variant inDate, Variant userName) {
    // The data member is left unset, because messageFile looks for a body file only when the row's
    // own text is empty.
    InMailRow row;
    row.inDate = std::move(inDate);
    row.userName = std::move(userName);
    row.size = size;
    row.uniqueId = newMessageUid();
    // The message row goes in first, since the body row refers to its Msg_Uid.
    auto id = addInMail(db, row);
    if (!id) {
        return id;
    }
    auto n = db.execute("INSERT INTO MessageBodies (Msg_Uid, File_Name, Body_Key) VALUES (?, ?, ?)",
                        {Variant(row.uniqueId), Variant(body.name), Variant(body.key)});
    if (!n) {
        return n.error();
    }
    return id;
}

// An empty optional means the text is the one in the row, and an error means the lookup itself
// failed. The query is skipped when the row has text, has no unique id, or the database has no
// body table.
Result<std::optional<BodyPath>> messageFile(Database& db, const std::string& data, const std::string& uniqueId) {
    if (!data.empty() || uniqueId.empty() || !db.tableExists(BODIES_TABLE)) {
        return std::optional<BodyPath>{};
    }
    auto rs = db.openRecordset("SELECT File_Name, Body_Key FROM MessageBodies WHERE Msg_Uid = ?", RecordsetType::Snapshot,
                               {Variant(uniqueId)});
    if (!rs) {
        return rs.error();
    }
    if (rs->eof()) {
        return std::optional<BodyPath>{}; // an empty message kept in the row
    }
    auto name = rs->field(0);
    auto key = rs->field(1);
    if (!name || !key) {
        return name ? key.error() : name.error();
    }
    return std::optional<BodyPath>{
        BodyPath{(fs::path(bodiesFolder(folderOfDatabase(db))) / name->toText()).string(), key->toText()}};
}

// The caller passes the row's own text, which comes back unchanged when no file belongs to the
// message. An unreadable file is an error and not an empty text, so a lost body cannot pass for an
// empty message.
Result<std::string> messageText(Database& db, std::string data, const std::string& uniqueId) {
    auto file = messageFile(db, data, uniqueId);
    if (!file) {
        return file.error();
    }
    if (!*file) {
        return data;
    }
    auto text = platform::secrets::readSealedFile((*file)->path, (*file)->key);
    if (!text) {
        return Error{text.error().code, "The text of message " + uniqueId + " cannot be read: " + text.error().message};
    }
    return text;
}

// Reads one piece from the start of the file, which spares opening a large message in full. A text
// kept in the row comes back whole, so callers must accept either the beginning or the complete
// message.
Result<std::string> messageHead(Database& db, std::string data, const std::string& uniqueId) {
    auto file = messageFile(db, data, uniqueId);
    if (!file) {
        return file.error();
    }
    if (!*file) {
        return data;
    }
    auto reader = platform::secrets::SealedFileReader::open((*file)->path, (*file)->key);
    if (!reader) {
        return reader.error();
    }
    std::string head;
    if (auto read = reader->next(head); !read) {
        return read.error();
    }
    return head;
}

// The result is empty both for an unknown id and for a message whose text is in its row. The
// returned name and key can be given to addInMailWithBody to add another message on the same file.
Result<std::optional<BodyFile>> bodyOfMessage(Database& db, long messageId) {
    auto rs = db.openRecordset("SELECT MessageBodies.File_Name, MessageBodies.Body_Key FROM MessageBodies INNER JOIN "
                               "InMail ON InMail.Msg_Uid = MessageBodies.Msg_Uid WHERE InMail.InMailID = ?",
                               RecordsetType::Snapshot, {Variant(messageId)});
    if (!rs) {
        return rs.error();
    }
    if (rs->eof()) {
        return std::optional<BodyFile>{};
    }
    auto name = rs->field(0);
    auto key = rs->field(1);
    if (!name || !key) {
        return name ? key.error() : name.error();
    }
    return std::optional<BodyFile>{BodyFile{name->toText(), key->toText()}};
}

// Call this before deleting the messages, because the cascade removes the rows it reads. Ids
// without a body are skipped: for three ids of which one has none, two names come back, so
// positions do not match the input. A shared file can appear twice.
Result<std::vector<std::string>> bodyFilesOf(Database& db, const std::vector<std::string>& uniqueIds) {
    std::vector<std::string> names;
    for (const auto& uid : uniqueIds) {
        auto rs = db.openRecordset("SELECT File_Name FROM MessageBodies WHERE Msg_Uid = ?", RecordsetType::Snapshot,
                                   {Variant(uid)});
        if (!rs) {
            return rs.error();
        }
        if (!rs->eof()) {
            auto name = rs->field(0);
            if (!name) {
                return name.error();
            }
            names.push_back(name->toText());
        }
    }
    return names;
}

// Like bodyFilesOf, this must run before the owner's messages are deleted. Files shared with other
// owners are included, so the names are candidates and not a list to delete outright.
Result<std::vector<std::string>> bodyFilesOfOwner(Database& db, const std::string& owner) {
    auto rs = db.openRecordset("SELECT DISTINCT MessageBodies.File_Name FROM MessageBodies INNER JOIN InMail "
                               "ON InMail.Msg_Uid = MessageBodies.Msg_Uid WHERE InMail.User_Name = ?",
                               RecordsetType::Snapshot, {Variant(owner)});
    if (!rs) {
        return rs.error();
    }
    std::vector<std::string> names;
    for (; !rs->eof(); (void)rs->moveNext()) {
        auto name = rs->field(0);
        if (!name) {
            return name.error();
        }
        names.push_back(name->toText());
    }
    return names;
}

// Call this after the rows are gone. If two messages share a file, deleting the first leaves a
// count of 1 and the file stays; deleting the second gives 0 and the file goes. The set drops
// repeated names.
void removeUnreferencedBodies(Database& db, const std::vector<std::string>& names) {
    const std::string folder = bodiesFolder(folderOfDatabase(db));
    for (const auto& name : std::set<std::string>(names.begin(), names.end())) {
        auto rs = db.openRecordset("SELECT Count(*) FROM MessageBodies WHERE File_Name = ?", RecordsetType::Snapshot,
                                   {Variant(name)});
        // Doubt keeps the file: a failed query skips it, and an unreadable count is taken as 1. A
        // failed removal is ignored, which leaves the file for removeOrphanBodies.
        if (rs && !rs->eof() && rs->field(0).valueOr(Variant(1L)).toLong() == 0) {
            std::error_code ignored;
            fs::remove(fs::path(folder) / name, ignored);
        }
    }
}

Result<std::size_t> removeOrphanBodies(Database& db) {
    const std::string folder = bodiesFolder(folderOfDatabase(db));
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(folder, ec);
    if (!fs::exists(status)) {
        return std::size_t{0};
    }
    // Only the server's own folder is swept, never one a link leads to.
    if (!fs::is_directory(status)) {
        return Error{platform::files::ERROR_ACCESS_DENIED_CODE,
                     folder + " is no folder of the server's own (a symbolic link or a file); nothing in it removed"};
    }
    // The full list of names is built before anything is deleted. Any error while reading it ends
    // the sweep, because a partial list would make files still in use look like orphans.
    std::set<std::string> named;
    auto rs = db.openRecordset("SELECT File_Name FROM MessageBodies", RecordsetType::Snapshot);
    if (!rs) {
        return rs.error();
    }
    for (; !rs->eof(); (void)rs->moveNext()) {
        auto name = rs->field(0);
        if (!name) {
            return name.error();
        }
        named.insert(name->toText());
    }
    std::size_t removed = 0;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        // Links and subfolders are left alone, since symlink_status does not follow a link and
        // only regular files pass.
        if (entry.symlink_status(ec).type() == fs::file_type::regular && named.count(name) == 0 &&
            fs::remove(entry.path(), ec)) {
            ++removed;
        }
    }
    if (ec) {
        return Error{platform::files::ERROR_READ_FAULT_CODE, "The folder " + folder + " cannot be read: " + ec.message()};
    }
    return removed;
}

// An empty function switches the hook off. The call waits for a hook that is running on another
// thread, so the old one is no longer in use when this returns.
void setBodyWrittenHook(std::function<void(const std::string& path)> hook) {
    std::lock_guard lock(g_hookMutex);
    g_bodyWritten = std::move(hook);
}

} // namespace mail
