/*
 * Records the results of service checks as rows of one HISTORY table in a password-protected
 * database file. OnNewDocument settles the path and key from the profile and passes them to Open,
 * which opens or creates the file and brings its table up to date; StartNewHistory first moves an
 * existing file aside. RecordResults then adds rows, singly or grouped between BeginBatch and
 * EndBatch. Open also remembers path, key and file identity, from which FileGone tells that the
 * file was deleted or replaced and Reopen starts again.
 */
#include "service-watcher/core/history_database.h"

#include "platform/data/database.h"
#include "platform/core/base64.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace watcher {

namespace data = platform::data;

namespace {

constexpr std::string_view SECTION = "ConfigDatabase";

// A text as a whole number, or Null when it is none (the field stays empty).
data::Variant number(const std::string& text) {
    // The whole text must be a number in the 32-bit range: "443" gives 443, while "80x" gives Null
    // because parsing stops at the x. A number too long for strtoll is clamped to its limit and so
    // fails the range check as well.
    if (text.empty()) {
        return {};
    }
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || value < INT32_MIN || value > INT32_MAX) {
        return {};
    }
    return data::Variant(static_cast<long>(value));
}

data::Variant textField(const std::string& text, std::size_t width) {
    if (text.empty()) {
        return {};
    }
    return data::Variant(text.substr(0, width));
}

data::FieldDef field(std::string name, data::FieldKind kind) {
    data::FieldDef def;
    def.name = std::move(name);
    def.kind = kind;
    return def;
}

// Makes a key of 32 random bytes, which base64 turns into 44 printable characters that fit both
// the profile and the connect string.
std::string newKey() {
    std::random_device random;
    std::string bytes;
    for (int i = 0; i < 32; ++i) {
        bytes += static_cast<char>(random() & 0xFF);
    }
    return platform::base64Encode(bytes);
}

// A path in the profile wins. Otherwise the default is written back, so later starts use the same
// file; if that write fails, the path still serves this run. An empty result means no folder is
// known.
std::string pathSetting(WatcherProfile& profile, const std::string& dataFolder) {
    std::string path = profile.GetProfileString(SECTION, "DATABASE_FILE");
    if (path.empty() && !dataFolder.empty()) {
        path = (std::filesystem::path(dataFolder) / "Vantorix.mdb").string();
        (void)profile.WriteProfileString(SECTION, "DATABASE_FILE", path);
    }
    return path;
}

} // namespace

std::string HistoryProtocol(const std::string& protocol) { return protocol.substr(0, HISTORY_PROTOCOL_STORED_CHARS); }

std::string DefaultDataFolder() {
    namespace fs = std::filesystem;
    fs::path folder;
    // Only absolute paths count: a relative or empty XDG_DATA_HOME is passed over in favour of
    // HOME.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/') {
        folder = fs::path(data) / "pingrel";
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        folder = fs::path(home) / ".local" / "share" / "pingrel";
    } else {
        return {};
    }
    std::error_code error;
    // A failure is not reported here. If the database then cannot be made, writeCause can name the
    // missing folder.
    fs::create_directories(folder, error);
    return folder.string();
}

HistoryDatabase::HistoryDatabase() : m_workspace(std::make_unique<data::Workspace>()) {}
HistoryDatabase::~HistoryDatabase() { OnCloseDocument(); }

bool HistoryDatabase::IsOpen() const { return m_database && m_database->isOpen(); }

// The object keeps ownership. The pointer is valid only until OnCloseDocument, which Open,
// StartNewHistory and the destructor also call.
data::Database* HistoryDatabase::GetDatabase() { return IsOpen() ? m_database.get() : nullptr; }

platform::Status HistoryDatabase::OnNewDocument(WatcherProfile& profile, const std::string& dataFolder) {
    const std::string path = pathSetting(profile, dataFolder);
    if (path.empty()) {
        return platform::makeError(3044, "The history database has no folder: neither ConfigDatabase DATABASE_FILE, "
                                         "XDG_DATA_HOME nor HOME names one");
    }
    std::string key = profile.GetSecret(SECTION, "DATABASE_KEY");
    if (key.empty()) {
        // A new key could not open a file made with another one, so an existing file without its
        // key is an error and the profile stays unchanged.
        if (std::filesystem::exists(path)) {
            return platform::makeError(HISTORY_KEY_MISSING, "The key of the history database " + path +
                                                                " is missing from the profile (ConfigDatabase DATABASE_KEY)");
        }
        key = newKey();
        // The key is stored before the file is created; in the other order a failed write would
        // leave a database whose key nobody has.
        if (auto stored = profile.WriteSecret(SECTION, "DATABASE_KEY", key); !stored) {
            return stored;
        }
    }
    return Open(path, key);
}

platform::Result<std::string> HistoryDatabase::StartNewHistory(WatcherProfile& profile, const std::string& dataFolder) {
    namespace fs = std::filesystem;
    // The file has to be closed before it is renamed, and closing also commits an open batch into
    // the old history.
    OnCloseDocument();
    const std::string path = pathSetting(profile, dataFolder);
    if (path.empty()) {
        return platform::makeError(3044, "The history database has no folder");
    }
    std::string aside;
    if (fs::exists(path)) {
        char stamp[32];
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
        aside = path + ".unreadable-" + stamp;
        // A second move within the same second finds its name taken and gets -2, the next one -3.
        for (int n = 2; fs::exists(aside); ++n) {
            aside = path + ".unreadable-" + stamp + "-" + std::to_string(n);
        }
        std::error_code error;
        fs::rename(path, aside, error);
        if (error) {
            return platform::makeError(error.value(), "The history database " + path + " could not be moved aside: " +
                                                          error.message());
        }
        // The engine's side files go with it: the new file must never meet the old one's log.
        for (const char* side : {"-wal", "-shm", "-journal"}) {
            if (fs::exists(path + side, error)) {
                fs::rename(path + side, aside + side, error);
            }
        }
    }
    const std::string key = newKey();
    // From here on the profile's key belongs to the new file and no longer to the one moved aside.
    if (auto stored = profile.WriteSecret(SECTION, "DATABASE_KEY", key); !stored) {
        return stored.error();
    }
    if (auto opened = Open(path, key); !opened) {
        return opened.error();
    }
    return aside;
}

namespace {

// Why a file that the engine could not open for writing was refused, when the file system tells.
std::string writeCause(const std::string& path) {
    namespace fs = std::filesystem;
    const std::string folder = fs::path(path).parent_path().empty() ? std::string(".") : fs::path(path).parent_path().string();
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            return path + " is a folder, not a database file";
        }
        if (::access(path.c_str(), R_OK) != 0) {
            return "no permission to read " + path;
        }
        if (::access(path.c_str(), W_OK) != 0) {
            return path + " is read-only (no permission to write it)";
        }
    } else if (::stat(folder.c_str(), &info) != 0) {
        return "its folder " + folder + " does not exist";
    }
    // Being allowed to write the file is not enough: making a journal needs write and search
    // permission on the folder too.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        return "its folder " + folder + " is read-only (the database needs to make its journal beside the file)";
    }
    return {};
}

} // namespace

platform::Status HistoryDatabase::Open(const std::string& path, const std::string& key) {
    OnCloseDocument();
    // Remembered before the attempt, so that Reopen can try again after a failure.
    m_path = path;
    m_key = key;
    const std::string connect = ";pwd=" + key;
    auto opened = std::filesystem::exists(path)
                      ? m_workspace->openDatabase(path, data::OpenMode::Exclusive, data::Access::ReadWrite, connect)
                      : m_workspace->createDatabase(path, connect);
    if (!opened) {
        const std::string cause = writeCause(path);
        return cause.empty() ? opened.error()
                             : platform::makeError(opened.error().code, opened.error().message + " (" + cause + ")");
    }
    m_database = std::make_unique<data::Database>(std::move(*opened));
    struct stat info {};
    // Device and inode identify the file itself rather than its name; FileGone compares them
    // later.
    if (::stat(path.c_str(), &info) == 0) {
        m_device = info.st_dev;
        m_inode = info.st_ino;
    }
    if (auto table = ensureTable(); !table) {
        const std::string cause = writeCause(path);
        return cause.empty() ? table : platform::makeError(table.error().code, table.error().message + " (" + cause + ")");
    }
    return {};
}

platform::Status HistoryDatabase::ensureTable() {
    auto text = [](std::string name, int size) {
        data::FieldDef field;
        field.name = std::move(name);
        field.size = size;
        field.allowZeroLength = true;
        return field;
    };
    if (!m_database->tableExists("HISTORY")) {
        data::TableDef table{"HISTORY",
                             {field("INDEX", data::FieldKind::Counter), text("HOST", 96), text("PROTOCOL", 12),
                              field("PORT", data::FieldKind::Long), field("FREQUENCY", data::FieldKind::Long),
                              field("TIME", data::FieldKind::Long), text("MESSAGE", 255),
                              field("FAILURE", data::FieldKind::Boolean),
                              field("DATESTAMP", data::FieldKind::Date)},
                             {data::IndexDef{"INDEX", {"INDEX"}, true, true},
                              data::IndexDef{"SERVICE", {"HOST", "PROTOCOL", "PORT"}, false, false}}};
        return m_database->createTable(table);
    }
    auto fields = m_database->tableFields("HISTORY");
    if (!fields) {
        return fields.error();
    }
    // A table made without FREQUENCY gets the column added at the end, and its existing rows are
    // kept.
    for (const auto& field : *fields) {
        if (field.name == "FREQUENCY") {
            return {};
        }
    }
    return m_database->appendField("HISTORY", field("FREQUENCY", data::FieldKind::Long));
}

void HistoryDatabase::OnCloseDocument() {
    // Rows of an unfinished batch are committed, not dropped, and this must happen while the
    // database is still open. A second call finds nothing to do.
    if (m_workspace->inTransaction()) {
        (void)m_workspace->commitTrans();
    }
    if (m_database) {
        m_database->close();
        m_database.reset();
    }
}

platform::Status HistoryDatabase::RecordResults(const std::string& host, const std::string& protocol,
                                                const std::string& port, const std::string& frequency,
                                                const std::string& time, const std::string& message,
                                                const std::string& failure) {
    if (!IsOpen()) {
        return platform::makeError(3420, "The history database is not open");
    }
    auto rs = m_database->openRecordset("HISTORY", data::RecordsetType::Table);
    if (!rs) {
        return rs.error();
    }
    // Empty text becomes Null, and Null fields are skipped below, so their columns stay unset. For
    // failure, "" is Null, "0" is false and anything else is true. INDEX is missing here because
    // it is a counter column.
    const std::pair<const char*, data::Variant> fields[] = {
        {"HOST", textField(host, HISTORY_HOST_CHARS)},
        {"PROTOCOL", textField(protocol, HISTORY_PROTOCOL_CHARS)},
        {"PORT", number(port)},
        {"FREQUENCY", number(frequency)},
        {"TIME", number(time)},
        {"MESSAGE", textField(message, HISTORY_MESSAGE_CHARS)},
        {"FAILURE", failure.empty() ? data::Variant() : data::Variant(failure != "0")},
        {"DATESTAMP", data::Variant(data::oleNow())},
    };
    if (auto added = rs->addNew(); !added) {
        return added;
    }
    for (const auto& [name, value] : fields) {
        if (value.isNull()) {
            continue;
        }
        if (auto set = rs->setField(name, value); !set) {
            (void)rs->cancelUpdate();
            return set;
        }
    }
    return rs->update();
}

platform::Status HistoryDatabase::BeginBatch() {
    if (!IsOpen()) {
        return platform::makeError(3420, "The history database is not open");
    }
    return m_workspace->beginTrans();
}

platform::Status HistoryDatabase::EndBatch() {
    // No open transaction counts as success, since OnCloseDocument may already have committed the
    // batch.
    if (!m_workspace->inTransaction()) {
        return {};
    }
    return m_workspace->commitTrans();
}

bool HistoryDatabase::FileGone() const {
    struct stat info {};
    const bool present = ::stat(m_path.c_str(), &info) == 0;
    // An error such as a denied folder does not prove the file is gone, and a wrong yes would make
    // Reopen drop the open database.
    if (!present && errno != ENOENT) {
        return false; // cannot tell
    }
    if (IsOpen()) {
        // A deleted file stays usable through its open handle, so writes would succeed and be lost
        // with it. A file put in its place has another inode.
        return !present || info.st_dev != m_device || info.st_ino != m_inode;
    }
    // With nothing open, this answers yes only after a failed Reopen, and only if the path is free
    // or holds a regular file; a folder there is not worth a retry.
    return m_lost && (!present || S_ISREG(info.st_mode));
}

platform::Status HistoryDatabase::Reopen() {
    const std::string path = m_path;
    const std::string key = m_key;
    if (FileGone()) {
        OnCloseDocument();
        struct stat info {};
        // FileGone is also true for a replaced file. Side files are removed only when the path is
        // really empty, as a replacement may have its own.
        if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) {
            // The new file must not meet the side files the old one left.
            if (auto removed = data::removeDatabaseFile(path); !removed) {
                m_lost = true;
                return removed;
            }
        }
    }
    auto opened = Open(path, key);
    m_lost = !opened;
    // Open can fail in ensureTable with the database already open, so it is closed here and IsOpen
    // tells the truth.
    if (!opened) {
        OnCloseDocument();
    }
    return opened;
}

platform::Result<long> HistoryDatabase::ClearLog() {
    if (!IsOpen()) {
        return platform::makeError(3420, "The history database is not open");
    }
    // Removes the rows but keeps the table, so recording can go on. Inside a batch the deletion
    // belongs to that transaction.
    return m_database->execute("DELETE FROM HISTORY");
}

} // namespace watcher
