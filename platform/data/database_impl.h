#pragma once
// The database code's own types, shared by database.cpp and the database_*.cpp files beside it:
// the connection behind a Database, the state behind a Recordset and a Workspace, the statement
// cache, and the helpers that turn SQLite's results into Jet numbers and Variants. Not for
// public headers: it shows SQLite.

#include "platform/core/text.h"
#include "platform/data/database.h"
#include "platform/data/log_sync.h"
#include "platform/data/wal_checkpointer.h"

#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::data::detail {

// Errors made by the database code carry Jet numbers.
inline constexpr DomainErrors makeError{ErrorDomain::Jet};

inline constexpr int BUSY_TIMEOUT_MS = 3000;
inline constexpr std::size_t DATABASE_STATEMENT_CACHE = 64;

// Run on every new connection before its key is given: the page size applies to the files the
// connection keys (and attaches) afterwards.
void setCipherDefaults(sqlite3* db);

// Makes the connection wait for another connection's lock until BUSY_TIMEOUT_MS have passed on the
// clock, trying again about every millisecond; then the statement fails (RECORD_LOCKED).
void setBusyWait(sqlite3* db);

// Jet's numbers for what SQLite reports.
Error mapError(sqlite3* db, int rc, std::string_view what = {});

// Finalizes on destruction; statements are reset by their users.
class StatementCache {
public:
    ~StatementCache() { clear(); }
    Result<sqlite3_stmt*> get(sqlite3* db, const std::string& sql) {
        if (auto it = m_stmts.find(sql); it != m_stmts.end()) {
            sqlite3_reset(it->second);
            sqlite3_clear_bindings(it->second);
            return it->second;
        }
        if (m_stmts.size() >= DATABASE_STATEMENT_CACHE) {
            clear();
        }
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        const int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, &tail);
        if (rc != SQLITE_OK) {
            return mapError(db, rc, sql);
        }
        if (!stmt) {
            return makeError(jet::SYNTAX_ERROR, "Empty SQL statement.");
        }
        m_stmts.emplace(sql, stmt);
        return stmt;
    }
    void clear() {
        for (auto& [sql, stmt] : m_stmts) {
            sqlite3_finalize(stmt);
        }
        m_stmts.clear();
    }

private:
    std::map<std::string, sqlite3_stmt*> m_stmts;
};

// Resets a statement when the scope ends, so it holds no read lock between uses, and forgets its
// values: they are bound without a copy and belong to the caller, whose storage is gone then.
struct ResetOnExit {
    sqlite3_stmt* stmt;
    ~ResetOnExit() {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
};

// Texts and blobs are bound without a copy (SQLITE_STATIC): v must stay alive and unchanged until
// the statement is reset and its bindings cleared (ResetOnExit), which every caller does before
// its values go out of scope. A one-megabyte message is then not copied once more.
Status bindValue(sqlite3_stmt* stmt, int index, const Variant& v);
Status bindAll(sqlite3_stmt* stmt, const std::vector<Variant>& params, int first = 1);

// The width n of a declared "TEXT(n)"; nullopt without one.
std::optional<int> textSize(std::string_view decl);
// The kind of a column from the type this layer declared it with (or SQLite's affinity rules
// for tables made elsewhere). nullopt: an expression, typed by its value.
std::optional<FieldKind> kindFromDecl(const char* declared);

// The value as the field stores it, or a conversion error.
Result<Variant> coerce(const Variant& v, FieldKind kind, int size, const std::string& name);
// Column i of the current row as a value of the kind, or typed by its value when kind is nullopt.
Variant readColumn(sqlite3_stmt* stmt, int i, std::optional<FieldKind> kind);

Error closedError();
Error noCurrentRecord();

} // namespace platform::data::detail

namespace platform::data {

// The database code uses these unqualified, as its own.
using detail::BUSY_TIMEOUT_MS;
using detail::bindAll;
using detail::bindValue;
using detail::closedError;
using detail::coerce;
using detail::kindFromDecl;
using detail::makeError;
using detail::mapError;
using detail::noCurrentRecord;
using detail::readColumn;
using detail::ResetOnExit;
using detail::setCipherDefaults;
using detail::setBusyWait;
using detail::StatementCache;
using detail::textSize;

class RecordsetImpl;

class DatabaseImpl {
public:
    sqlite3* db = nullptr;
    std::string path;
    std::string key; // kept for the rare second connection a schema change needs
    StatementCache cache;
    long recordsAffected = 0;
    long long generation = 0; // moves on at every commit or rollback
    // Table names as stored, by their upper-case form: every recordset and look-up resolves its
    // table, and reading the schema again would cost a read of the file whenever another
    // connection wrote. Only names found are kept; forgotten when this connection drops a table
    // and at every rollback (which may undo a table's making).
    std::map<std::string, std::string> tableNames;
    std::vector<std::weak_ptr<RecordsetImpl>> recordsets;
    // Writes the log back off this connection (shared read-write opens only).
    std::unique_ptr<detail::WalCheckpointer> checkpointer;
    // Syncs the log for commits that left it to the caller (read-write opens only).
    std::shared_ptr<detail::LogDurability> durability;

    ~DatabaseImpl() { close(); }
    void close();

    Status exec(const std::string& sql) {
        char* err = nullptr;
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
        sqlite3_free(err);
        return rc == SQLITE_OK ? Status() : Status(mapError(db, rc, sql));
    }

    // Runs a statement to its end with the values bound; returns the rows changed.
    Result<long> run(const std::string& sql, const std::vector<Variant>& params) {
        if (!db) {
            return closedError();
        }
        auto stmt = cache.get(db, sql);
        if (!stmt) {
            return stmt.error();
        }
        ResetOnExit reset{*stmt};
        if (auto s = bindAll(*stmt, params); !s) {
            return s.error();
        }
        int rc;
        while ((rc = sqlite3_step(*stmt)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) {
            return mapError(db, rc, sql);
        }
        return static_cast<long>(sqlite3_changes(db));
    }

    // One value of the first row, Null when there is no row.
    Result<Variant> scalar(const std::string& sql, const std::vector<Variant>& params = {}) {
        if (!db) {
            return closedError();
        }
        auto stmt = cache.get(db, sql);
        if (!stmt) {
            return stmt.error();
        }
        ResetOnExit reset{*stmt};
        if (auto s = bindAll(*stmt, params); !s) {
            return s.error();
        }
        const int rc = sqlite3_step(*stmt);
        if (rc == SQLITE_ROW) {
            return readColumn(*stmt, 0, std::nullopt);
        }
        if (rc != SQLITE_DONE) {
            return mapError(db, rc, sql);
        }
        return Variant();
    }

    long long dataVersion() {
        auto v = scalar("PRAGMA data_version");
        return v ? v->toLong() : 0;
    }

    std::string tableSql(std::string_view table) {
        auto v = scalar("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE",
                        {Variant(table)});
        return v ? v->toText() : std::string();
    }

    // The table's name as stored, or nullopt.
    std::optional<std::string> tableName(std::string_view table) {
        if (table.empty() || equalsIgnoreCase(table.substr(0, std::min<std::size_t>(7, table.size())), "sqlite_")) {
            return std::nullopt;
        }
        std::string upper = toUpperAscii(table);
        if (auto known = tableNames.find(upper); known != tableNames.end()) {
            return known->second;
        }
        auto v = scalar("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE",
                        {Variant(table)});
        if (!v || v->isNull()) {
            return std::nullopt;
        }
        return tableNames.emplace(std::move(upper), v->toText()).first->second;
    }

    Result<std::vector<IndexDef>> indexes(std::string_view table);
    Status createIndex(std::string_view table, const IndexDef& index);
    Status createTable(const TableDef& def);
    Status appendField(std::string_view table, const FieldDef& field);
    Status setAllowZeroLength(std::string_view table, std::string_view field, bool allow);
    Result<std::vector<FieldInfo>> fields(std::string_view table);
};

// A recordset. Table and dynaset recordsets keep the row ids of their rows (a keyset) and read a
// row's values from the table when it becomes current, so they see changes made elsewhere; a
// snapshot keeps a copy of its rows. A table recordset reads its keyset only when it navigates
// (a Seek alone reads one index entry) and reads it again when the table has changed.
class RecordsetImpl {
public:
    struct Column {
        std::string name;
        std::optional<FieldKind> kind;
        int size = 0;
        bool updatable = false;
    };

    std::shared_ptr<DatabaseImpl> owner;
    RecordsetType type = RecordsetType::Dynaset;
    bool open = true;
    bool updatable = false;
    std::string table;              // base table of table and dynaset recordsets
    std::string fetchSql;           // one row by id
    std::string keysetSql;          // the ids in order
    std::vector<Variant> params;    // of keysetSql
    std::string sourceSql;          // snapshot source
    std::vector<Column> columns;
    StatementCache stmts;

    std::vector<long long> ids;     // table and dynaset
    std::vector<std::vector<Variant>> rows; // snapshot
    bool keysetLoaded = false;
    long long keysetChanges = -1, keysetVersion = -1, keysetGeneration = -1;

    // Position: an index into ids/rows when known; a table recordset after a Seek knows only the
    // id (pos = -2) until it navigates.
    long pos = -1;
    long long currentId = 0;
    bool bof = true, eof = true;
    bool currentDeleted = false;
    bool noMatch = false;
    std::optional<std::vector<Variant>> current;

    enum class Mode { None, Add, Edit } mode = Mode::None;
    std::vector<Variant> buffer;
    std::vector<bool> dirty;
    std::optional<long long> lastModified;

    std::string indexName;
    std::vector<std::string> indexFields;

    sqlite3* db() const { return owner ? owner->db : nullptr; }

    void detach() {
        stmts.clear();
        open = false;
    }

    Status checkOpen() const { return open && db() ? Status() : Status(closedError()); }

    bool isSnapshot() const { return table.empty(); }

    long count() const { return isSnapshot() ? static_cast<long>(rows.size()) : static_cast<long>(ids.size()); }

    // Runs sql with the recordset's parameters and hands each result row to onRow.
    // A snapshot reads its rows at once and keeps no statement between reads, so it takes its
    // statement from the database's cache: a look-up repeated for every message is prepared once.
    template <typename OnRow>
    Status forEachRow(const std::string& sql, OnRow onRow) {
        auto stmt = (isSnapshot() ? owner->cache : stmts).get(db(), sql);
        if (!stmt) {
            return stmt.error();
        }
        ResetOnExit reset{*stmt};
        if (auto s = bindAll(*stmt, params); !s) {
            return s;
        }
        int rc;
        while ((rc = sqlite3_step(*stmt)) == SQLITE_ROW) {
            onRow(*stmt);
        }
        return rc == SQLITE_DONE ? Status() : Status(mapError(db(), rc, sql));
    }

    Status loadKeyset() {
        ids.clear();
        if (auto s = forEachRow(keysetSql, [&](sqlite3_stmt* stmt) { ids.push_back(sqlite3_column_int64(stmt, 0)); });
            !s) {
            return s;
        }
        keysetLoaded = true;
        markFresh();
        return {};
    }

    void markFresh() {
        if (type != RecordsetType::Table) {
            return;
        }
        keysetChanges = sqlite3_total_changes(db());
        keysetVersion = owner->dataVersion();
        keysetGeneration = owner->generation;
    }

    Status loadSnapshot() {
        rows.clear();
        return forEachRow(sourceSql, [&](sqlite3_stmt* stmt) {
            std::vector<Variant> row;
            for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
                row.push_back(readColumn(stmt, i, columns[static_cast<std::size_t>(i)].kind));
            }
            rows.push_back(std::move(row));
        });
    }

    // Table recordsets follow the table: a keyset read before a change elsewhere is read again,
    // and the current row keeps its place.
    Status ensurePosition() {
        if (isSnapshot()) {
            return {};
        }
        const bool stale = type == RecordsetType::Table &&
                           (!keysetLoaded || keysetChanges != sqlite3_total_changes(db()) ||
                            keysetGeneration != owner->generation || keysetVersion != owner->dataVersion());
        if (stale) {
            const bool hadRow = pos >= 0 || pos == -2;
            const long oldPos = pos;
            if (auto s = loadKeyset(); !s) {
                return s;
            }
            if (hadRow) {
                auto it = std::find(ids.begin(), ids.end(), currentId);
                if (it != ids.end()) {
                    pos = static_cast<long>(it - ids.begin());
                } else {
                    pos = std::min<long>(std::max<long>(oldPos, 0), count());
                    currentDeleted = true;
                }
            }
        } else if (pos == -2) {
            auto it = std::find(ids.begin(), ids.end(), currentId);
            pos = it == ids.end() ? count() : static_cast<long>(it - ids.begin());
        }
        return {};
    }

    void setPos(long p) {
        current.reset();
        currentDeleted = false;
        const long n = count();
        if (n == 0) {
            pos = 0;
            bof = eof = true;
            return;
        }
        if (p < 0) {
            pos = -1;
            bof = true;
            eof = false;
        } else if (p >= n) {
            pos = n;
            eof = true;
            bof = false;
        } else {
            pos = p;
            bof = eof = false;
            if (!isSnapshot()) {
                currentId = ids[static_cast<std::size_t>(p)];
            }
        }
    }

    bool hasCurrent() const { return !bof && !eof && !currentDeleted; }

    Result<const std::vector<Variant>*> currentRow() {
        if (auto s = checkOpen(); !s) {
            return s.error();
        }
        if (currentDeleted) {
            return makeError(jet::RECORD_DELETED, "Record is deleted.");
        }
        if (!hasCurrent()) {
            return noCurrentRecord();
        }
        if (isSnapshot()) {
            return &rows[static_cast<std::size_t>(pos)];
        }
        if (!current) {
            auto stmt = stmts.get(db(), fetchSql);
            if (!stmt) {
                return stmt.error();
            }
            ResetOnExit reset{*stmt};
            sqlite3_bind_int64(*stmt, 1, currentId);
            const int rc = sqlite3_step(*stmt);
            if (rc == SQLITE_DONE) {
                return makeError(jet::RECORD_DELETED, "Record is deleted.");
            }
            if (rc != SQLITE_ROW) {
                return mapError(db(), rc, fetchSql);
            }
            std::vector<Variant> row;
            for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
                row.push_back(readColumn(*stmt, i, columns[static_cast<std::size_t>(i)].kind));
            }
            current = std::move(row);
        }
        return &*current;
    }

    Status moveTo(long target) {
        if (auto s = checkOpen(); !s) {
            return s;
        }
        if (mode != Mode::None) {
            mode = Mode::None; // moving away cancels an edit, as in Jet
        }
        if (auto s = ensurePosition(); !s) {
            return s;
        }
        setPos(target);
        return {};
    }

    Status step(long delta) {
        if (auto s = checkOpen(); !s) {
            return s;
        }
        if (auto s = ensurePosition(); !s) {
            return s;
        }
        if ((delta > 0 && eof) || (delta < 0 && bof)) {
            return noCurrentRecord();
        }
        long from = pos;
        if (currentDeleted && delta > 0) {
            from -= 1; // the deleted row's place is taken by the next one
        }
        mode = Mode::None;
        setPos(from + delta);
        return {};
    }

    int columnIndex(std::string_view name) const {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (equalsIgnoreCase(columns[i].name, name)) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    Status find(std::string_view criteria, const std::vector<Variant>& findParams, long start, long direction);
    Status seek(std::string_view comparison, const std::vector<Variant>& keys);
    Status update();
    Status deleteCurrent();
};

class WorkspaceImpl {
public:
    std::vector<std::weak_ptr<DatabaseImpl>> databases;
    int depth = 0;
    // The outermost transaction was begun with the log's sync left to the committer.
    bool deferredSync = false;

    std::vector<std::shared_ptr<DatabaseImpl>> live() {
        std::vector<std::shared_ptr<DatabaseImpl>> out;
        for (auto& w : databases) {
            if (auto d = w.lock(); d && d->db) {
                out.push_back(d);
            }
        }
        return out;
    }
};

} // namespace platform::data
