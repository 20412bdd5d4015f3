// Databases and the workspace: opening and creating files, Execute, compaction, live copies and
// the replacement of a file by its compacted copy.
#include "platform/data/database.h"

#include "platform/data/database_impl.h"
#include "platform/data/jet_sql.h"
#include "platform/data/page_cipher.h"
#include "platform/files/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace platform::data {

namespace {

// Encrypted files use 4096-byte pages: every page carries its own random value and checksum, so
// small pages make long texts (whole mail messages) several times dearer to write and read.
constexpr const char* CIPHER_PAGE_SIZE_PRAGMA = "PRAGMA cipher_default_page_size = 4096";

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool folderOfExists(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return true;
    }
    struct stat st {};
    return ::stat(path.substr(0, slash == 0 ? 1 : slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

namespace detail {

void setCipherDefaults(sqlite3* db) {
    (void)usePageCipher();
    (void)sqlite3_exec(db, CIPHER_PAGE_SIZE_PRAGMA, nullptr, nullptr, nullptr);
}

namespace {

// SQLite's own busy wait sleeps longer and longer between tries (up to 100 ms), some forty tries
// in its time-out. A connection that commits back to back (the server's writing thread) holds the
// lock for most of each commit and lets it go for microseconds between two, so a waiter that looks
// that seldom finds it taken each time and gives up, although the lock was free thousands of times
// meanwhile. This one looks again about every millisecond, until the time-out has passed on the
// clock (a loaded machine stretches sleeps; it does not stretch the deadline).
int busyWait(void*, int count) {
    thread_local std::chrono::steady_clock::time_point since;
    const auto now = std::chrono::steady_clock::now();
    if (count == 0) {
        since = now;
    }
    if (now - since >= std::chrono::milliseconds(BUSY_TIMEOUT_MS)) {
        return 0;
    }
    std::this_thread::sleep_for(count < 16 ? std::chrono::microseconds(100) : std::chrono::microseconds(1000));
    return 1;
}

} // namespace

void setBusyWait(sqlite3* db) { sqlite3_busy_handler(db, busyWait, nullptr); }

} // namespace detail

std::string passwordFromConnect(std::string_view connect) {
    std::size_t start = 0;
    while (start <= connect.size()) {
        std::size_t end = connect.find(';', start);
        if (end == std::string_view::npos) {
            end = connect.size();
        }
        const std::string_view part = trim(connect.substr(start, end - start));
        if (part.size() >= 4 && equalsIgnoreCase(part.substr(0, 4), "pwd=")) {
            return std::string(part.substr(4));
        }
        start = end + 1;
    }
    return {};
}

void DatabaseImpl::close() {
    for (auto& weak : recordsets) {
        if (auto rs = weak.lock()) {
            rs->detach();
        }
    }
    recordsets.clear();
    cache.clear();
    tableNames.clear();
    if (checkpointer) {
        // Before the connection closes: this one is then the last and its close writes back the
        // rest of the log, as before.
        checkpointer->stop();
        checkpointer.reset();
    }
    if (db) {
        sqlite3_close_v2(db);
        db = nullptr;
    }
}

Database::Database() = default;
Database::~Database() = default;
Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;
Database::Database(std::shared_ptr<DatabaseImpl> impl) : m_impl(std::move(impl)) {}

bool Database::isOpen() const { return m_impl && m_impl->db; }

CheckpointCounts Database::checkpointCounts() const {
    return m_impl && m_impl->checkpointer ? m_impl->checkpointer->counts() : CheckpointCounts{};
}

bool Database::waitUntilWrittenBack(int timeoutMs) {
    return m_impl && m_impl->checkpointer && m_impl->checkpointer->waitUntilWrittenBack(timeoutMs);
}

const std::string& Database::path() const {
    static const std::string none;
    return m_impl ? m_impl->path : none;
}

long Database::recordsAffected() const { return m_impl ? m_impl->recordsAffected : 0; }

void Database::close() {
    if (m_impl) {
        m_impl->close();
    }
}

Result<long> Database::execute(std::string_view sql, const std::vector<Variant>& params) {
    if (!isOpen()) {
        return closedError();
    }
    DatabaseImpl& d = *m_impl;
    d.recordsAffected = 0;
    auto tokens = detail::tokenize(sql);
    if (!tokens) {
        return tokens.error();
    }
    if (auto ddl = detail::parseDdl(*tokens)) {
        if (!*ddl) {
            return (*ddl).error();
        }
        const detail::DdlStatement& s = **ddl;
        Status done = s.kind == detail::DdlStatement::Kind::CreateTable   ? d.createTable(s.table)
                      : s.kind == detail::DdlStatement::Kind::CreateIndex ? d.createIndex(s.target, s.index)
                                                                          : d.appendField(s.target, s.field);
        if (!done) {
            return done.error();
        }
        return 0L;
    }
    const std::string translated = detail::render(*tokens);
    if (!tokens->empty() && equalsIgnoreCase((*tokens)[0].text, "DROP")) {
        d.tableNames.clear(); // a table may go
    }
    auto stmt = d.cache.get(d.db, translated);
    if (!stmt) {
        return stmt.error();
    }
    if (sqlite3_column_count(*stmt) > 0) {
        return makeError(3065, "Cannot execute a select query.");
    }
    auto n = d.run(translated, params);
    if (!n) {
        return n.error();
    }
    d.recordsAffected = *n;
    return *n;
}

namespace {

// jet_like_pattern(p): a Jet LIKE pattern bound as a value, in SQLite's form.
void jetLikeFunction(sqlite3_context* context, int /*argc*/, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const std::string pattern = detail::jetLikePattern(
        std::string_view(text ? text : "", static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))));
    sqlite3_result_text(context, pattern.c_str(), static_cast<int>(pattern.size()), SQLITE_TRANSIENT);
}

// The connection a database's checkpoint thread uses: same key and cipher settings as the
// writer's, no busy time-out (it never waits for the writer or readers, it copies what it can).
sqlite3* openCheckpointConnection(const std::string& path, const std::string& key) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    setCipherDefaults(db);
    if (!key.empty()) {
        sqlite3_key(db, key.data(), static_cast<int>(key.size()));
    }
    // The first read proves the key (waiting, like any opener, while another connection recovers
    // the log); synchronous=FULL makes each checkpoint sync the file before the log may start over.
    setBusyWait(db);
    if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_master; PRAGMA synchronous = FULL", nullptr, nullptr,
                     nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 0);
    return db;
}

Result<std::shared_ptr<DatabaseImpl>> openConnection(const std::string& path, OpenMode mode, Access access,
                                                     const std::string& key) {
    if (!folderOfExists(path)) {
        return makeError(jet::INVALID_PATH, "'" + cleanLine(path) + "' is not a valid path.");
    }
    if (!fileExists(path)) {
        return makeError(jet::FILE_NOT_FOUND, "Could not find file '" + cleanLine(path) + "'.");
    }
    auto impl = std::make_shared<DatabaseImpl>();
    impl->path = path;
    impl->key = key;
    const int flags = (access == Access::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                      SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &impl->db, flags, nullptr);
    if (rc != SQLITE_OK) {
        Error e = mapError(impl->db, rc);
        impl->close();
        return e;
    }
    setCipherDefaults(impl->db);
    sqlite3_extended_result_codes(impl->db, 1);
    if (!key.empty()) {
        sqlite3_key(impl->db, key.data(), static_cast<int>(key.size()));
    }
    setBusyWait(impl->db);
    sqlite3_create_function(impl->db, std::string(detail::JET_LIKE_FUNCTION).c_str(), 1,
                            SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, jetLikeFunction, nullptr, nullptr);
    auto fail = [&](Error e) {
        impl->close();
        if (e.code == jet::RECORD_LOCKED) {
            // At open, a lock that outlasts the time-out means another program holds the file.
            e = makeError(jet::FILE_IN_USE, "Could not use '" + cleanLine(path) + "'; file already in use.");
        }
        return e;
    };
    if (mode == OpenMode::Exclusive) {
        if (auto s = impl->exec("PRAGMA locking_mode = EXCLUSIVE"); !s) {
            return fail(s.error());
        }
    }
    // The first read tells a wrong key (the file does not decrypt to a database).
    if (auto s = impl->exec("SELECT count(*) FROM sqlite_master"); !s) {
        return fail(s.error());
    }
    if (access == Access::ReadWrite) {
        // WAL lets the data-bound windows read while the server writes; synchronous=FULL makes
        // every commit reach the disk before it returns, so a commit survives a power cut too.
        if (auto s = impl->exec("PRAGMA journal_mode = WAL"); !s) {
            return fail(s.error());
        }
        (void)impl->exec("PRAGMA synchronous = FULL");
        // A log that starts over is cut back to the limit (a reader may have let it grow past).
        (void)impl->exec("PRAGMA journal_size_limit = " + std::to_string(LOG_LIMIT_BYTES));
        impl->durability = std::make_shared<detail::LogDurability>(path);
        if (mode == OpenMode::Shared) {
            impl->checkpointer = std::make_unique<detail::WalCheckpointer>(
                impl->db, [path, key] { return openCheckpointConnection(path, key); });
        }
    }
    (void)impl->exec("PRAGMA temp_store = MEMORY");
    (void)impl->exec("PRAGMA cache_size = -8000");
    if (mode == OpenMode::Exclusive && access == Access::ReadWrite) {
        if (auto s = impl->exec("BEGIN EXCLUSIVE"); !s) {
            return fail(makeError(jet::FILE_IN_USE, "Could not use '" + cleanLine(path) +
                                                        "'; file already in use."));
        }
        (void)impl->exec("COMMIT");
    }
    return impl;
}

Status makeEmptyFile(const std::string& path) {
    if (!folderOfExists(path)) {
        return makeError(jet::INVALID_PATH, "'" + cleanLine(path) + "' is not a valid path.");
    }
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) {
            return makeError(jet::DATABASE_EXISTS, "Database '" + cleanLine(path) + "' already exists.");
        }
        return makeError(jet::INVALID_PATH, "'" + cleanLine(path) + "' cannot be created.");
    }
    ::fchmod(fd, 0600);
    ::close(fd);
    return {};
}

} // namespace

Workspace::Workspace() : m_impl(std::make_shared<WorkspaceImpl>()) {}
Workspace::~Workspace() = default;

Result<Database> Workspace::openDatabase(const std::string& path, OpenMode mode, Access access,
                                         std::string_view connect) {
    auto impl = openConnection(path, mode, access, passwordFromConnect(connect));
    if (!impl) {
        return impl.error();
    }
    m_impl->databases.push_back(*impl);
    return Database(*impl);
}

Result<Database> Workspace::createDatabase(const std::string& path, std::string_view locale) {
    if (auto s = makeEmptyFile(path); !s) {
        return s.error();
    }
    auto impl = openConnection(path, OpenMode::Shared, Access::ReadWrite, passwordFromConnect(locale));
    if (!impl) {
        ::unlink(path.c_str());
        return impl.error();
    }
    if (auto s = (*impl)->exec("PRAGMA user_version = 1"); !s) {
        (*impl)->close();
        ::unlink(path.c_str());
        return s.error();
    }
    m_impl->databases.push_back(*impl);
    return Database(*impl);
}

Status Workspace::compactDatabase(const std::string& source, const std::string& target, std::string_view connect,
                                  std::string_view targetLocale) {
    const std::string key = passwordFromConnect(connect);
    const std::string targetKey = passwordFromConnect(targetLocale).empty() ? key : passwordFromConnect(targetLocale);
    auto src = openConnection(source, OpenMode::Exclusive, Access::ReadWrite, key);
    if (!src) {
        return src.error();
    }
    DatabaseImpl& d = **src;
    if (auto s = makeEmptyFile(target); !s) {
        return s;
    }
    Status result = [&]() -> Status {
        if (auto n = d.run("ATTACH DATABASE ? AS compact_target KEY ?", {Variant(target), Variant(targetKey)}); !n) {
            return n.error();
        }
        auto exported = d.scalar("SELECT sqlcipher_export('compact_target')");
        (void)d.exec("DETACH DATABASE compact_target");
        if (!exported) {
            return exported.error();
        }
        return {};
    }();
    d.close();
    if (!result) {
        ::unlink(target.c_str()); // a partial copy is of no use to anyone
    }
    return result;
}

Status Database::copyTo(const std::string& target) {
    if (!isOpen()) {
        return closedError();
    }
    DatabaseImpl& d = *m_impl;
    if (sqlite3_get_autocommit(d.db) == 0) {
        return makeError(jet::INVALID_ARGUMENT, "A database cannot be copied inside a transaction.");
    }
    if (auto s = makeEmptyFile(target); !s) {
        return s;
    }
    Status result = [&]() -> Status {
        if (auto n = d.run("ATTACH DATABASE ? AS live_copy KEY ?", {Variant(target), Variant(d.key)}); !n) {
            return n.error();
        }
        // One transaction: the export reads every table from one snapshot of the file.
        Status copied = d.exec("BEGIN");
        if (copied) {
            auto exported = d.scalar("SELECT sqlcipher_export('live_copy')");
            copied = exported ? d.exec("COMMIT") : Status(exported.error());
            if (!copied) {
                (void)d.exec("ROLLBACK");
            }
        }
        (void)d.exec("DETACH DATABASE live_copy");
        return copied;
    }();
    if (!result) {
        (void)removeDatabaseFile(target); // a partial copy is of no use to anyone
    }
    return result;
}

namespace {

Status removeSideFiles(const std::string& path) {
    for (const char* side : {"-wal", "-shm", "-journal"}) {
        const std::string name = path + side;
        if (::unlink(name.c_str()) != 0 && errno != ENOENT) {
            return makeError(jet::DISK_ERROR, "Could not remove '" + cleanLine(name) + "'.");
        }
    }
    return {};
}

} // namespace

Status removeDatabaseFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return makeError(jet::DISK_ERROR, "Could not remove '" + cleanLine(path) + "'.");
    }
    return removeSideFiles(path);
}

Status Workspace::replaceDatabase(const std::string& source, const std::string& target, std::string_view connect) {
    const std::string key = passwordFromConnect(connect);
    for (const std::string* path : {&source, &target}) {
        // The last connection to close writes the log back into the file and removes it.
        auto settled = openConnection(*path, OpenMode::Exclusive, Access::ReadWrite, key);
        if (!settled) {
            return settled.error();
        }
        (*settled)->close();
        struct stat wal {};
        if (::stat((*path + "-wal").c_str(), &wal) == 0 && wal.st_size > 0) {
            return makeError(jet::FILE_IN_USE, "Could not use '" + cleanLine(*path) +
                                                   "'; its log could not be written back.");
        }
    }
    for (const std::string* path : {&source, &target}) {
        if (auto s = removeSideFiles(*path); !s) {
            return s;
        }
    }
    if (auto moved = platform::files::moveFile(source, target); !moved) {
        return makeError(jet::DISK_ERROR, moved.error().message);
    }
    return {};
}

void Workspace::close() {
    while (m_impl->depth > 0) {
        (void)rollback();
    }
    for (auto& d : m_impl->live()) {
        d->close();
    }
    m_impl->databases.clear();
}

} // namespace platform::data
