#include "platform/data/database.h"

#include "platform/core/text.h"
#include "platform/data/jet_sql.h"
#include "platform/data/log_sync.h"
#include "platform/data/wal_checkpointer.h"
#include "platform/files/atomic_file.h"

#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>

namespace platform::data {


namespace {
// Errors made here carry Jet numbers.
[[maybe_unused]] constexpr DomainErrors makeError{ErrorDomain::Jet};
} // namespace

using detail::quoteIdentifier;
using detail::quoteString;

namespace {

constexpr int BUSY_TIMEOUT_MS = 3000;
// Encrypted files use 4096-byte pages: every page carries its own random value and checksum, so
// small pages make long texts (whole mail messages) several times dearer to write and read.
constexpr const char* CIPHER_PAGE_SIZE_PRAGMA = "PRAGMA cipher_default_page_size = 4096";
constexpr int MAX_TRANSACTION_DEPTH = 5;
constexpr std::size_t DATABASE_STATEMENT_CACHE = 64;

// Run on every new connection before its key is given: the page size applies to the files the
// connection keys (and attaches) afterwards.
void setCipherDefaults(sqlite3* db) { (void)sqlite3_exec(db, CIPHER_PAGE_SIZE_PRAGMA, nullptr, nullptr, nullptr); }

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

// Jet's numbers for what SQLite reports.
Error mapError(sqlite3* db, int rc, std::string_view what = {}) {
    const std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const int primary = rc & 0xff;
    auto field = [&](std::string_view prefix) {
        const std::size_t at = message.find(prefix);
        std::string name = at == std::string::npos ? std::string() : message.substr(at + prefix.size());
        const std::size_t dot = name.rfind('.');
        return dot == std::string::npos ? name : name.substr(dot + 1);
    };
    switch (rc) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
        return makeError(jet::DUPLICATE_KEY, "The changes were not made because they would create duplicate "
                                             "values in the index, primary key, or relationship.");
    case SQLITE_CONSTRAINT_NOTNULL:
        return makeError(jet::REQUIRED_NULL,
                         "The field '" + field("failed: ") + "' cannot contain a Null value because it is required.");
    case SQLITE_CONSTRAINT_CHECK:
        if (message.find("azl_") != std::string::npos) {
            return makeError(jet::ZERO_LENGTH, "Field '" + field("azl_") + "' cannot be a zero-length string.");
        }
        break;
    default:
        break;
    }
    switch (primary) {
    case SQLITE_NOTADB:
        return makeError(jet::NOT_A_VALID_PASSWORD, "Not a valid password.");
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        // Another connection held its write lock past the busy time-out: worth trying again.
        return makeError(jet::RECORD_LOCKED, "Could not update; currently locked by another connection. "
                                             "Try again later.");
    case SQLITE_READONLY:
        return makeError(jet::READ_ONLY, "Cannot update. Database or object is read-only.");
    case SQLITE_FULL:
        return makeError(jet::DISK_FULL, "Not enough space on disk: " + message);
    case SQLITE_CORRUPT:
        return makeError(jet::DAMAGED_DATABASE,
                         "The database file is damaged and cannot be read; repair or restore it: " + message);
    case SQLITE_IOERR:
        return makeError(jet::DISK_ERROR, "Disk or network error: " + message);
    case SQLITE_CANTOPEN:
        return makeError(jet::FILE_NOT_FOUND, "Could not open file: " + message);
    case SQLITE_ERROR:
        // A failed copy (the compaction's export) reports a full disk this way.
        if (message.find("disk is full") != std::string::npos) {
            return makeError(jet::DISK_FULL, "Not enough space on disk: " + message);
        }
        if (message.rfind("no such table: ", 0) == 0) {
            return makeError(jet::TABLE_NOT_FOUND,
                             "The database engine cannot find the input table or query '" + field("table: ") + "'.");
        }
        if (message.rfind("no such column: ", 0) == 0) {
            return makeError(jet::TOO_FEW_PARAMETERS,
                             "Too few parameters. Expected 1. (unknown name '" + field("column: ") + "')");
        }
        if (message.find("already exists") != std::string::npos) {
            return makeError(3010, message);
        }
        return makeError(jet::SYNTAX_ERROR, "Syntax error in query expression '" + cleanLine(what, 120) + "': " +
                                                message);
    default:
        break;
    }
    return makeError(jet::INVALID_ARGUMENT, message);
}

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
Status bindValue(sqlite3_stmt* stmt, int index, const Variant& v) {
    int rc = SQLITE_OK;
    switch (v.type()) {
    case VariantType::Null:
        rc = sqlite3_bind_null(stmt, index);
        break;
    case VariantType::Text: {
        const std::string_view t = v.bytes();
        rc = sqlite3_bind_text(stmt, index, t.data(), static_cast<int>(t.size()), SQLITE_STATIC);
        break;
    }
    case VariantType::Binary: {
        const std::string_view b = v.bytes();
        rc = sqlite3_bind_blob(stmt, index, b.data(), static_cast<int>(b.size()), SQLITE_STATIC);
        break;
    }
    case VariantType::Integer:
    case VariantType::Long:
    case VariantType::Boolean:
        rc = sqlite3_bind_int64(stmt, index, v.toLong());
        break;
    case VariantType::Double:
    case VariantType::Date:
        rc = sqlite3_bind_double(stmt, index, v.toDouble());
        break;
    }
    if (rc != SQLITE_OK) {
        return mapError(sqlite3_db_handle(stmt), rc);
    }
    return {};
}

Status bindAll(sqlite3_stmt* stmt, const std::vector<Variant>& params, int first = 1) {
    const int expected = sqlite3_bind_parameter_count(stmt) - (first - 1);
    if (expected != static_cast<int>(params.size())) {
        return makeError(jet::TOO_FEW_PARAMETERS, "Wrong number of parameters. Expected " + std::to_string(expected) +
                                                      ", given " + std::to_string(params.size()) + ".");
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (auto s = bindValue(stmt, first + static_cast<int>(i), params[i]); !s) {
            return s;
        }
    }
    return {};
}

std::optional<int> textSize(std::string_view decl) {
    const std::size_t open = decl.find('(');
    if (open == std::string_view::npos) {
        return std::nullopt;
    }
    int n = 0;
    std::from_chars(decl.data() + open + 1, decl.data() + decl.size(), n);
    return n > 0 ? std::optional<int>(n) : std::nullopt;
}

// The kind of a column from the type this layer declared it with (or SQLite's affinity rules
// for tables made elsewhere). nullopt: an expression, typed by its value.
std::optional<FieldKind> kindFromDecl(const char* declared) {
    if (!declared) {
        return std::nullopt;
    }
    const std::string d = toUpperAscii(declared);
    if (d == "LONGTEXT") {
        return FieldKind::Memo;
    }
    if (d == "SMALLINT") {
        return FieldKind::Integer;
    }
    if (d == "BIT") {
        return FieldKind::Boolean;
    }
    if (d == "DATETIME") {
        return FieldKind::Date;
    }
    if (d.find("INT") != std::string::npos) {
        return FieldKind::Long;
    }
    if (d.find("CHAR") != std::string::npos || d.find("CLOB") != std::string::npos ||
        d.find("TEXT") != std::string::npos) {
        return FieldKind::Text;
    }
    if (d.empty() || d.find("BLOB") != std::string::npos) {
        return FieldKind::Binary;
    }
    return FieldKind::Double;
}

std::string declFor(const FieldDef& f) {
    switch (f.kind) {
    case FieldKind::Text:
        return "TEXT(" + std::to_string(f.size > 0 ? f.size : 255) + ") COLLATE NOCASE";
    case FieldKind::Memo:
        return "LONGTEXT COLLATE NOCASE";
    case FieldKind::Integer:
        return "SMALLINT";
    case FieldKind::Long:
        return "INTEGER";
    case FieldKind::Counter:
        return "INTEGER PRIMARY KEY AUTOINCREMENT";
    case FieldKind::Double:
        return "DOUBLE";
    case FieldKind::Boolean:
        return "BIT NOT NULL DEFAULT 0";
    case FieldKind::Date:
        return "DATETIME";
    case FieldKind::Binary:
        return "BLOB";
    }
    return "BLOB";
}

std::string literal(const Variant& v) {
    switch (v.type()) {
    case VariantType::Null:
        return "NULL";
    case VariantType::Text:
    case VariantType::Binary:
        return quoteString(v.toText());
    case VariantType::Double:
    case VariantType::Date: {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", v.toDouble());
        return buf;
    }
    default:
        return std::to_string(v.toLong());
    }
}

std::string zeroLengthCheck(const std::string& field) {
    return " CONSTRAINT " + quoteIdentifier("azl_" + field) + " CHECK (" + quoteIdentifier(field) + " <> '')";
}

std::string columnSql(const FieldDef& f, bool partOfPrimaryKey) {
    std::string sql = quoteIdentifier(f.name) + " " + declFor(f);
    if ((f.required || partOfPrimaryKey) && f.kind != FieldKind::Boolean && f.kind != FieldKind::Counter) {
        sql += " NOT NULL";
    }
    if (!f.defaultValue.isNull() && f.kind != FieldKind::Boolean) {
        sql += " DEFAULT " + literal(f.defaultValue);
    } else if (f.kind == FieldKind::Boolean && !f.defaultValue.isNull()) {
        sql = quoteIdentifier(f.name) + " BIT NOT NULL DEFAULT " + (f.defaultValue.toBool() ? "1" : "0");
    }
    if ((f.kind == FieldKind::Text || f.kind == FieldKind::Memo) && !f.allowZeroLength) {
        sql += zeroLengthCheck(f.name);
    }
    return sql;
}

std::string sqliteIndexName(std::string_view table, std::string_view index) {
    return std::string(table) + ":" + std::string(index);
}

bool parseWhole(std::string_view text, double& out) {
    text = trim(text);
    if (text.empty()) {
        return false;
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

std::size_t utf8Length(std::string_view s) {
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The value as the field stores it, or a conversion error.
Result<Variant> coerce(const Variant& v, FieldKind kind, int size, const std::string& name) {
    auto conversion = [&] {
        return makeError(jet::CONVERSION, "Data type conversion error in field '" + name + "'.");
    };
    auto number = [&](double& out) {
        switch (v.type()) {
        case VariantType::Text:
            return parseWhole(v.toText(), out);
        case VariantType::Binary:
            return false;
        default:
            out = v.toDouble();
            return true;
        }
    };
    if (v.isNull()) {
        return kind == FieldKind::Boolean ? Variant(false) : Variant();
    }
    double d = 0;
    switch (kind) {
    case FieldKind::Text:
    case FieldKind::Memo: {
        std::string t = v.toText();
        if (kind == FieldKind::Text && size > 0 && utf8Length(t) > static_cast<std::size_t>(size)) {
            return makeError(3163, "The field '" + name + "' is too small to accept the amount of data.");
        }
        return Variant(std::move(t));
    }
    case FieldKind::Integer:
    case FieldKind::Long:
    case FieldKind::Counter: {
        if (!number(d)) {
            return conversion();
        }
        d = std::nearbyint(d);
        const double limit = kind == FieldKind::Integer ? 32768.0 : 2147483648.0;
        if (d < -limit || d >= limit) {
            return makeError(jet::NUMERIC_OVERFLOW, "Numeric field overflow in field '" + name + "'.");
        }
        return kind == FieldKind::Integer ? Variant::integer(static_cast<int>(d)) : Variant(static_cast<long>(d));
    }
    case FieldKind::Double:
        if (!number(d)) {
            return conversion();
        }
        return Variant(d);
    case FieldKind::Boolean:
        if (v.type() == VariantType::Text) {
            const std::string t = toUpperAscii(trim(v.toText()));
            if (t == "TRUE" || t == "YES" || t == "ON") {
                return Variant(true);
            }
            if (t == "FALSE" || t == "NO" || t == "OFF") {
                return Variant(false);
            }
        }
        if (!number(d)) {
            return conversion();
        }
        return Variant(d != 0);
    case FieldKind::Date:
        if (v.type() == VariantType::Text) {
            OleDate date;
            if (!parseOleDate(trim(v.toText()), date)) {
                return conversion();
            }
            return Variant(date);
        }
        if (!number(d)) {
            return conversion();
        }
        return Variant(OleDate{d});
    case FieldKind::Binary:
        return Variant::binary(v.toBinary());
    }
    return conversion();
}

Variant readColumn(sqlite3_stmt* stmt, int i, std::optional<FieldKind> kind) {
    const int type = sqlite3_column_type(stmt, i);
    if (type == SQLITE_NULL) {
        return kind == FieldKind::Boolean ? Variant(false) : Variant();
    }
    auto text = [&] {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
    };
    if (!kind) {
        switch (type) {
        case SQLITE_INTEGER:
            return Variant(static_cast<long>(sqlite3_column_int64(stmt, i)));
        case SQLITE_FLOAT:
            return Variant(sqlite3_column_double(stmt, i));
        case SQLITE_TEXT:
            return Variant(text());
        default:
            break;
        }
        kind = FieldKind::Binary;
    }
    switch (*kind) {
    case FieldKind::Text:
    case FieldKind::Memo:
        return Variant(text());
    case FieldKind::Integer:
        return Variant::integer(static_cast<int>(sqlite3_column_int64(stmt, i)));
    case FieldKind::Long:
    case FieldKind::Counter:
        return Variant(static_cast<long>(sqlite3_column_int64(stmt, i)));
    case FieldKind::Double:
        return Variant(sqlite3_column_double(stmt, i));
    case FieldKind::Boolean:
        return Variant(sqlite3_column_double(stmt, i) != 0);
    case FieldKind::Date:
        return Variant(OleDate{sqlite3_column_double(stmt, i)});
    case FieldKind::Binary: {
        const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
        const int n = sqlite3_column_bytes(stmt, i);
        return Variant::binary(std::vector<unsigned char>(p, p + n));
    }
    }
    return Variant();
}

Error closedError() { return makeError(jet::OBJECT_CLOSED, "Object invalid or no longer set."); }
Error noCurrentRecord() { return makeError(jet::NO_CURRENT_RECORD, "No current record."); }

} // namespace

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

// ---------------------------------------------------------------------------------------------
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

Result<std::vector<IndexDef>> DatabaseImpl::indexes(std::string_view table) {
    auto name = tableName(table);
    if (!name) {
        return makeError(jet::TABLE_NOT_FOUND, "The database engine cannot find the table '" + std::string(table) + "'.");
    }
    std::vector<IndexDef> out;
    sqlite3_stmt* list = nullptr;
    const std::string prefix = *name + ":";
    if (sqlite3_prepare_v2(db, ("PRAGMA index_list(" + quoteIdentifier(*name) + ")").c_str(), -1, &list, nullptr) !=
        SQLITE_OK) {
        return mapError(db, sqlite3_errcode(db));
    }
    while (sqlite3_step(list) == SQLITE_ROW) {
        const std::string sqliteName = reinterpret_cast<const char*>(sqlite3_column_text(list, 1));
        if (sqliteName.rfind(prefix, 0) != 0) {
            continue;
        }
        IndexDef idx;
        idx.name = sqliteName.substr(prefix.size());
        idx.unique = sqlite3_column_int(list, 2) != 0;
        idx.primary = equalsIgnoreCase(idx.name, "PrimaryKey");
        sqlite3_stmt* info = nullptr;
        if (sqlite3_prepare_v2(db, ("PRAGMA index_info(" + quoteIdentifier(sqliteName) + ")").c_str(), -1, &info,
                               nullptr) == SQLITE_OK) {
            while (sqlite3_step(info) == SQLITE_ROW) {
                idx.fields.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(info, 2)));
            }
        }
        sqlite3_finalize(info);
        out.push_back(idx);
    }
    sqlite3_finalize(list);
    return out;
}

Status DatabaseImpl::createIndex(std::string_view table, const IndexDef& index) {
    auto name = tableName(table);
    if (!name) {
        return makeError(jet::TABLE_NOT_FOUND, "The database engine cannot find the table '" + std::string(table) + "'.");
    }
    auto existing = indexes(*name);
    if (!existing) {
        return existing.error();
    }
    for (const IndexDef& idx : *existing) {
        if (equalsIgnoreCase(idx.name, index.name) || (index.primary && idx.primary)) {
            return makeError(jet::INDEX_EXISTS, "Index already exists.");
        }
    }
    if (index.fields.empty() || index.name.empty()) {
        return makeError(jet::INVALID_ARGUMENT, "An index needs a name and at least one field.");
    }
    std::string sql = std::string("CREATE ") + (index.unique || index.primary ? "UNIQUE " : "") + "INDEX " +
                      quoteIdentifier(sqliteIndexName(*name, index.name)) + " ON " + quoteIdentifier(*name) + " (";
    for (std::size_t i = 0; i < index.fields.size(); ++i) {
        sql += (i ? ", " : "") + quoteIdentifier(index.fields[i]);
    }
    sql += ")";
    if (auto s = exec(sql); !s) {
        return s.error().code == 3010 ? Status(makeError(jet::INDEX_EXISTS, "Index already exists.")) : s;
    }
    return {};
}

Status DatabaseImpl::createTable(const TableDef& def) {
    if (!db) {
        return closedError();
    }
    if (def.name.empty() || def.fields.empty()) {
        return makeError(jet::INVALID_ARGUMENT, "A table needs a name and at least one field.");
    }
    if (tableName(def.name)) {
        return makeError(3010, "Table '" + def.name + "' already exists.");
    }
    std::vector<std::string> keyFields;
    for (const IndexDef& idx : def.indexes) {
        if (idx.primary) {
            keyFields.insert(keyFields.end(), idx.fields.begin(), idx.fields.end());
        }
    }
    std::string sql = "CREATE TABLE " + quoteIdentifier(def.name) + " (";
    for (std::size_t i = 0; i < def.fields.size(); ++i) {
        const FieldDef& f = def.fields[i];
        const bool key = std::any_of(keyFields.begin(), keyFields.end(),
                                     [&](const std::string& k) { return equalsIgnoreCase(k, f.name); });
        sql += (i ? ", " : "") + columnSql(f, key);
    }
    sql += ")";
    // The table and its indexes appear together or not at all.
    if (auto s = exec("SAVEPOINT create_table"); !s) {
        return s;
    }
    Status result = exec(sql);
    for (const IndexDef& idx : def.indexes) {
        if (result) {
            result = createIndex(def.name, idx);
        }
    }
    if (!result) {
        (void)exec("ROLLBACK TO create_table");
    }
    (void)exec("RELEASE create_table");
    return result;
}

Status DatabaseImpl::appendField(std::string_view table, const FieldDef& field) {
    auto name = tableName(table);
    if (!name) {
        return makeError(jet::TABLE_NOT_FOUND, "The database engine cannot find the table '" + std::string(table) + "'.");
    }
    if (field.kind == FieldKind::Counter) {
        return makeError(jet::FIELD_DEFINITION, "A counter field cannot be added to an existing table.");
    }
    FieldDef f = field;
    if (f.required && f.defaultValue.isNull() && f.kind != FieldKind::Boolean) {
        f.required = false; // existing rows would break the rule
    }
    return exec("ALTER TABLE " + quoteIdentifier(*name) + " ADD COLUMN " + columnSql(f, false));
}

Status DatabaseImpl::setAllowZeroLength(std::string_view table, std::string_view field, bool allow) {
    auto name = tableName(table);
    if (!name) {
        return makeError(jet::TABLE_NOT_FOUND, "The database engine cannot find the table '" + std::string(table) + "'.");
    }
    auto list = fields(*name);
    if (!list) {
        return list.error();
    }
    auto it = std::find_if(list->begin(), list->end(), [&](const FieldInfo& f) { return equalsIgnoreCase(f.name, field); });
    if (it == list->end()) {
        return makeError(jet::ITEM_NOT_FOUND, "Item not found in this collection: " + std::string(field));
    }
    if (it->kind != FieldKind::Text && it->kind != FieldKind::Memo) {
        return makeError(jet::INVALID_ARGUMENT, "Only text fields take a zero-length setting.");
    }
    if (it->allowZeroLength == allow) {
        return {};
    }
    std::string sql = tableSql(*name);
    const std::string check = zeroLengthCheck(it->name);
    if (allow) {
        sql.erase(sql.find(check), check.size());
    } else {
        auto empty = scalar("SELECT count(*) FROM " + quoteIdentifier(*name) + " WHERE " + quoteIdentifier(it->name) +
                            " = ''");
        if (!empty || empty->toLong() > 0) {
            return makeError(jet::ZERO_LENGTH, "Field '" + it->name + "' already holds zero-length strings.");
        }
        // The column definition ends at the next top-level ',' or the closing ')'.
        const std::string head = quoteIdentifier(it->name) + " ";
        std::size_t at = sql.find("(" + head);
        at = at == std::string::npos ? sql.find(", " + head) : at;
        if (at == std::string::npos) {
            return makeError(jet::FIELD_DEFINITION, "The field definition cannot be changed.");
        }
        std::size_t end = at + 1;
        int depth = 0;
        bool quoted = false;
        for (; end < sql.size(); ++end) {
            const char c = sql[end];
            if (c == '\'' || c == '"') {
                quoted = !quoted;
            } else if (!quoted && c == '(') {
                ++depth;
            } else if (!quoted && c == ')') {
                if (depth == 0) {
                    break;
                }
                --depth;
            } else if (!quoted && depth == 0 && c == ',') {
                break;
            }
        }
        sql.insert(end, check);
    }
    // Adding or removing a CHECK constraint leaves the stored rows as they are, so the schema
    // text may be rewritten in place (the documented way for such changes). A second connection
    // does it, so that this one sees a new schema version and reads the schema again.
    sqlite3* other = nullptr;
    Status result = [&]() -> Status {
        if (int rc = sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
            rc != SQLITE_OK) {
            return mapError(other, rc);
        }
        setCipherDefaults(other);
        sqlite3_extended_result_codes(other, 1);
        if (!key.empty()) {
            sqlite3_key(other, key.data(), static_cast<int>(key.size()));
        }
        sqlite3_busy_timeout(other, BUSY_TIMEOUT_MS);
        std::string script = "BEGIN IMMEDIATE; PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = " +
                             quoteString(sql) + " WHERE type = 'table' AND name = " + quoteString(*name) + ";";
        char* err = nullptr;
        int rc = sqlite3_exec(other, script.c_str(), nullptr, nullptr, &err);
        sqlite3_free(err);
        if (rc != SQLITE_OK) {
            Error e = mapError(other, rc);
            (void)sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
            return e;
        }
        sqlite3_stmt* version = nullptr;
        long long v = 0;
        if (sqlite3_prepare_v2(other, "PRAGMA schema_version", -1, &version, nullptr) == SQLITE_OK &&
            sqlite3_step(version) == SQLITE_ROW) {
            v = sqlite3_column_int64(version, 0);
        }
        sqlite3_finalize(version);
        script = "PRAGMA schema_version = " + std::to_string(v + 1) + "; PRAGMA writable_schema = OFF; COMMIT;";
        rc = sqlite3_exec(other, script.c_str(), nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            Error e = mapError(other, rc);
            (void)sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
            return e;
        }
        return {};
    }();
    sqlite3_close_v2(other);
    cache.clear();
    return result;
}

Result<std::vector<FieldInfo>> DatabaseImpl::fields(std::string_view table) {
    auto name = tableName(table);
    if (!name) {
        return makeError(jet::TABLE_NOT_FOUND, "The database engine cannot find the table '" + std::string(table) + "'.");
    }
    const std::string sql = tableSql(*name);
    std::vector<FieldInfo> out;
    sqlite3_stmt* info = nullptr;
    if (sqlite3_prepare_v2(db, ("PRAGMA table_info(" + quoteIdentifier(*name) + ")").c_str(), -1, &info, nullptr) !=
        SQLITE_OK) {
        return mapError(db, sqlite3_errcode(db));
    }
    while (sqlite3_step(info) == SQLITE_ROW) {
        FieldInfo f;
        f.name = reinterpret_cast<const char*>(sqlite3_column_text(info, 1));
        const auto* decl = reinterpret_cast<const char*>(sqlite3_column_text(info, 2));
        f.kind = kindFromDecl(decl ? decl : "").value_or(FieldKind::Binary);
        if (f.kind == FieldKind::Long && sqlite3_column_int(info, 5) == 1 &&
            sql.find("AUTOINCREMENT") != std::string::npos) {
            f.kind = FieldKind::Counter;
        }
        f.size = f.kind == FieldKind::Text ? textSize(decl ? decl : "").value_or(255) : 0;
        f.required = sqlite3_column_int(info, 3) != 0;
        f.allowZeroLength = sql.find(zeroLengthCheck(f.name)) == std::string::npos;
        out.push_back(f);
    }
    sqlite3_finalize(info);
    return out;
}

// ---------------------------------------------------------------------------------------------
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

Status RecordsetImpl::find(std::string_view criteria, const std::vector<Variant>& findParams, long start,
                           long direction) {
    if (auto s = checkOpen(); !s) {
        return s;
    }
    if (type == RecordsetType::Table) {
        return makeError(jet::NOT_SUPPORTED, "Operation is not supported for this type of object.");
    }
    auto condition = detail::translate(criteria);
    if (!condition) {
        return condition.error();
    }
    // Each row is tested by SQLite itself, so the criteria mean what they mean in a query: a
    // dynaset asks its table (declared collations apply), a snapshot its copied values.
    std::string sql;
    if (!isSnapshot()) {
        sql = "SELECT 1 FROM " + quoteIdentifier(table) + " WHERE rowid = ? AND (" + *condition + ")";
    } else {
        sql = "SELECT 1 FROM (SELECT ";
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const bool text = columns[i].kind == FieldKind::Text || columns[i].kind == FieldKind::Memo ||
                              !columns[i].kind;
            sql += (i ? ", " : "") + std::string("?") + (text ? " COLLATE NOCASE" : "") + " AS " +
                   quoteIdentifier(columns[i].name);
        }
        sql += ") WHERE " + *condition;
    }
    auto stmt = stmts.get(db(), sql);
    if (!stmt) {
        return stmt.error();
    }
    const int valueCount = isSnapshot() ? static_cast<int>(columns.size()) : 1;
    if (sqlite3_bind_parameter_count(*stmt) != valueCount + static_cast<int>(findParams.size())) {
        return makeError(jet::TOO_FEW_PARAMETERS, "Wrong number of parameters in the criteria.");
    }
    const long n = count();
    ResetOnExit reset{*stmt};
    for (long p = start; p >= 0 && p < n; p += direction) {
        sqlite3_reset(*stmt);
        if (isSnapshot()) {
            for (int i = 0; i < valueCount; ++i) {
                (void)bindValue(*stmt, i + 1, rows[static_cast<std::size_t>(p)][static_cast<std::size_t>(i)]);
            }
        } else {
            sqlite3_bind_int64(*stmt, 1, ids[static_cast<std::size_t>(p)]);
        }
        if (auto s = bindAll(*stmt, findParams, valueCount + 1); !s) {
            sqlite3_reset(*stmt);
            return s;
        }
        const int rc = sqlite3_step(*stmt);
        sqlite3_reset(*stmt);
        if (rc == SQLITE_ROW) {
            noMatch = false;
            mode = Mode::None;
            setPos(p);
            return {};
        }
        if (rc != SQLITE_DONE) {
            return mapError(db(), rc, sql);
        }
    }
    noMatch = true;
    return {};
}

Status RecordsetImpl::seek(std::string_view comparison, const std::vector<Variant>& keys) {
    if (auto s = checkOpen(); !s) {
        return s;
    }
    if (type != RecordsetType::Table) {
        return makeError(jet::NOT_SUPPORTED, "Operation is not supported for this type of object.");
    }
    if (indexFields.empty()) {
        return makeError(jet::NO_CURRENT_INDEX, "Operation invalid without a current index.");
    }
    static const std::map<std::string, std::string> ops = {
        {"=", "="}, {"<", "<"}, {"<=", "<="}, {">", ">"}, {">=", ">="}};
    const auto op = ops.find(std::string(trim(comparison)));
    if (op == ops.end() || keys.empty() || keys.size() > indexFields.size()) {
        return makeError(jet::INVALID_ARGUMENT, "Invalid argument.");
    }
    std::vector<Variant> bound;
    std::string lhs, rhs, order;
    const bool descending = op->first[0] == '<';
    for (std::size_t i = 0; i < indexFields.size(); ++i) {
        const int c = columnIndex(indexFields[i]);
        if (i < keys.size()) {
            const Column& col = columns[static_cast<std::size_t>(c)];
            auto key = coerce(keys[i], col.kind.value_or(FieldKind::Binary), 0, col.name);
            if (!key) {
                return key.error();
            }
            bound.push_back(*key);
            lhs += (i ? ", " : "") + quoteIdentifier(indexFields[i]);
            rhs += i ? ", ?" : "?";
        }
        order += quoteIdentifier(indexFields[i]) + (descending ? " DESC, " : ", ");
    }
    order += descending ? "rowid DESC" : "rowid";
    const std::string sql = "SELECT rowid FROM " + quoteIdentifier(table) + " WHERE (" + lhs + ") " + op->second +
                            " (" + rhs + ") ORDER BY " + order + " LIMIT 1";
    auto stmt = stmts.get(db(), sql);
    if (!stmt) {
        return stmt.error();
    }
    ResetOnExit reset{*stmt};
    if (auto s = bindAll(*stmt, bound); !s) {
        return s;
    }
    const int rc = sqlite3_step(*stmt);
    mode = Mode::None;
    current.reset();
    currentDeleted = false;
    if (rc == SQLITE_ROW) {
        noMatch = false;
        currentId = sqlite3_column_int64(*stmt, 0);
        pos = -2;
        bof = eof = false;
        if (keysetLoaded && keysetChanges == sqlite3_total_changes(db()) && keysetGeneration == owner->generation) {
            return ensurePosition();
        }
        keysetLoaded = false;
        return {};
    }
    if (rc != SQLITE_DONE) {
        return mapError(db(), rc, sql);
    }
    noMatch = true;
    pos = -1;
    eof = true;
    bof = false;
    return {};
}

Status RecordsetImpl::update() {
    if (auto s = checkOpen(); !s) {
        return s;
    }
    if (mode == Mode::None) {
        return makeError(jet::UPDATE_WITHOUT_EDIT, "Update or CancelUpdate without AddNew or Edit.");
    }
    std::vector<Variant> values;
    std::string sql;
    if (mode == Mode::Add) {
        std::string names, marks;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (dirty[i]) {
                names += (names.empty() ? "" : ", ") + quoteIdentifier(columns[i].name);
                marks += marks.empty() ? "?" : ", ?";
                values.push_back(buffer[i]);
            }
        }
        sql = names.empty() ? "INSERT INTO " + quoteIdentifier(table) + " DEFAULT VALUES"
                            : "INSERT INTO " + quoteIdentifier(table) + " (" + names + ") VALUES (" + marks + ")";
    } else {
        std::string sets;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (dirty[i]) {
                sets += (sets.empty() ? "" : ", ") + quoteIdentifier(columns[i].name) + " = ?";
                values.push_back(buffer[i]);
            }
        }
        if (sets.empty()) {
            mode = Mode::None;
            lastModified = currentId;
            return {};
        }
        sql = "UPDATE " + quoteIdentifier(table) + " SET " + sets + " WHERE rowid = ?";
        values.push_back(Variant(static_cast<long long>(currentId)));
    }
    const bool keyChanged = std::any_of(indexFields.begin(), indexFields.end(), [&](const std::string& f) {
        const int c = columnIndex(f);
        return c >= 0 && dirty[static_cast<std::size_t>(c)];
    });
    auto stmt = stmts.get(db(), sql);
    if (!stmt) {
        return stmt.error();
    }
    ResetOnExit reset{*stmt};
    if (auto s = bindAll(*stmt, values); !s) {
        return s;
    }
    const int rc = sqlite3_step(*stmt);
    if (rc != SQLITE_DONE) {
        return mapError(db(), rc, sql); // nothing stored; the edit stays open, as in Jet
    }
    if (mode == Mode::Add) {
        const long long id = sqlite3_last_insert_rowid(db());
        lastModified = id;
        if (type == RecordsetType::Dynaset || (keysetLoaded && indexFields.empty())) {
            ids.push_back(id); // new rows come last, in rowid order and in a dynaset alike
        } else {
            keysetLoaded = false;
        }
    } else {
        lastModified = currentId;
        if (type == RecordsetType::Table && keyChanged) {
            keysetLoaded = false;
        }
    }
    if (keysetLoaded) {
        markFresh();
    }
    if (!keysetLoaded && type == RecordsetType::Table && pos >= 0) {
        pos = -2; // keep the current row by its id
    }
    mode = Mode::None;
    current.reset();
    return {};
}

Status RecordsetImpl::deleteCurrent() {
    if (auto s = checkOpen(); !s) {
        return s;
    }
    if (!updatable) {
        return makeError(jet::NOT_UPDATABLE, "This recordset is not updatable.");
    }
    if (auto s = ensurePosition(); !s) {
        return s;
    }
    if (!hasCurrent()) {
        return currentDeleted ? Status(makeError(jet::RECORD_DELETED, "Record is deleted.")) : Status(noCurrentRecord());
    }
    const std::string sql = "DELETE FROM " + quoteIdentifier(table) + " WHERE rowid = ?";
    if (auto n = owner->run(sql, {Variant(static_cast<long long>(currentId))}); !n) {
        return n.error();
    }
    ids.erase(ids.begin() + pos);
    markFresh();
    mode = Mode::None;
    current.reset();
    currentDeleted = true;
    return {};
}

// ---------------------------------------------------------------------------------------------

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

Recordset::Recordset() = default;
Recordset::~Recordset() = default;
Recordset::Recordset(Recordset&&) noexcept = default;
Recordset& Recordset::operator=(Recordset&&) noexcept = default;
Recordset::Recordset(std::shared_ptr<RecordsetImpl> impl) : m_impl(std::move(impl)) {}

RecordsetType Recordset::type() const { return m_impl ? m_impl->type : RecordsetType::Snapshot; }
bool Recordset::isOpen() const { return m_impl && m_impl->open && m_impl->db(); }
bool Recordset::eof() const { return !m_impl || m_impl->eof; }
bool Recordset::bof() const { return !m_impl || m_impl->bof; }
bool Recordset::noMatch() const { return m_impl && m_impl->noMatch; }

Result<long> Recordset::recordCount() {
    if (!isOpen()) {
        return closedError();
    }
    if (m_impl->type == RecordsetType::Table) {
        auto n = m_impl->owner->scalar("SELECT count(*) FROM " + quoteIdentifier(m_impl->table));
        if (!n) {
            return n.error();
        }
        return n->toLong();
    }
    return m_impl->count();
}

Status Recordset::moveFirst() {
    if (!m_impl) {
        return closedError();
    }
    if (auto s = m_impl->moveTo(0); !s) {
        return s;
    }
    return m_impl->count() == 0 ? Status(noCurrentRecord()) : Status();
}

Status Recordset::moveLast() {
    if (!m_impl) {
        return closedError();
    }
    if (auto s = m_impl->moveTo(0); !s) {
        return s;
    }
    if (m_impl->count() == 0) {
        return noCurrentRecord();
    }
    m_impl->setPos(m_impl->count() - 1);
    return {};
}

Status Recordset::moveNext() { return m_impl ? m_impl->step(1) : Status(closedError()); }
Status Recordset::movePrevious() { return m_impl ? m_impl->step(-1) : Status(closedError()); }

Status Recordset::move(long rows) {
    if (!m_impl) {
        return closedError();
    }
    if (rows == 0) {
        return m_impl->currentRow() ? Status() : Status(noCurrentRecord());
    }
    return m_impl->step(rows);
}

Result<Bookmark> Recordset::bookmark() const {
    if (!m_impl || !m_impl->hasCurrent()) {
        return noCurrentRecord();
    }
    return Bookmark{m_impl->isSnapshot() ? m_impl->pos : m_impl->currentId};
}

Status Recordset::setBookmark(Bookmark mark) {
    if (!isOpen()) {
        return closedError();
    }
    RecordsetImpl& r = *m_impl;
    if (auto s = r.ensurePosition(); !s) {
        return s;
    }
    if (r.isSnapshot()) {
        if (mark.value < 0 || mark.value >= r.count()) {
            return makeError(3159, "Not a valid bookmark.");
        }
        r.setPos(static_cast<long>(mark.value));
        return {};
    }
    auto it = std::find(r.ids.begin(), r.ids.end(), mark.value);
    if (it == r.ids.end()) {
        if (r.type == RecordsetType::Table && r.pos == -2 && r.currentId == mark.value) {
            return {};
        }
        return makeError(3159, "Not a valid bookmark.");
    }
    r.mode = RecordsetImpl::Mode::None;
    r.setPos(static_cast<long>(it - r.ids.begin()));
    return {};
}

Result<Bookmark> Recordset::lastModified() const {
    if (!m_impl || !m_impl->lastModified) {
        return noCurrentRecord();
    }
    return Bookmark{*m_impl->lastModified};
}

Status Recordset::setIndex(std::string_view indexName) {
    if (!isOpen()) {
        return closedError();
    }
    RecordsetImpl& r = *m_impl;
    if (r.type != RecordsetType::Table) {
        return makeError(jet::NOT_SUPPORTED, "Operation is not supported for this type of object.");
    }
    auto list = r.owner->indexes(r.table);
    if (!list) {
        return list.error();
    }
    for (const IndexDef& idx : *list) {
        if (equalsIgnoreCase(idx.name, indexName)) {
            r.indexName = idx.name;
            r.indexFields = idx.fields;
            std::string order;
            for (const std::string& f : idx.fields) {
                order += quoteIdentifier(f) + ", ";
            }
            r.keysetSql = "SELECT rowid FROM " + quoteIdentifier(r.table) + " ORDER BY " + order + "rowid";
            r.keysetLoaded = false;
            if (auto s = r.loadKeyset(); !s) {
                return s;
            }
            r.setPos(0);
            return {};
        }
    }
    return makeError(jet::ITEM_NOT_FOUND, "Item not found in this collection: " + std::string(indexName));
}

Status Recordset::seek(std::string_view comparison, const std::vector<Variant>& keys) {
    return m_impl ? m_impl->seek(comparison, keys) : Status(closedError());
}

Status Recordset::findFirst(std::string_view criteria, const std::vector<Variant>& params) {
    return m_impl ? m_impl->find(criteria, params, 0, 1) : Status(closedError());
}

Status Recordset::findLast(std::string_view criteria, const std::vector<Variant>& params) {
    return m_impl ? m_impl->find(criteria, params, m_impl->count() - 1, -1) : Status(closedError());
}

Status Recordset::findNext(std::string_view criteria, const std::vector<Variant>& params) {
    if (!m_impl) {
        return closedError();
    }
    const long start = m_impl->bof ? 0 : m_impl->currentDeleted ? m_impl->pos : m_impl->pos + 1;
    return m_impl->find(criteria, params, start, 1);
}

Status Recordset::findPrevious(std::string_view criteria, const std::vector<Variant>& params) {
    if (!m_impl) {
        return closedError();
    }
    const long start = m_impl->eof ? m_impl->count() - 1 : m_impl->pos - 1;
    return m_impl->find(criteria, params, start, -1);
}

namespace {

// "[Field] = ?" for a field of the recordset. The name is looked up among the recordset's own
// fields, so no text from the caller reaches the criteria unchecked.
template <typename Columns>
Result<std::string> equalCriteria(const Columns& columns, std::string_view field) {
    for (const auto& column : columns) {
        if (equalsIgnoreCase(column.name, field) && column.name.find(']') == std::string::npos) {
            return "[" + column.name + "] = ?";
        }
    }
    return makeError(jet::ITEM_NOT_FOUND, "Item not found in this collection: '" + cleanLine(field) + "'.");
}

} // namespace

Status Recordset::findFirstEqual(std::string_view field, const Variant& value) {
    if (!m_impl) {
        return closedError();
    }
    auto criteria = equalCriteria(m_impl->columns, field);
    return criteria ? findFirst(*criteria, {value}) : Status(criteria.error());
}

Status Recordset::findNextEqual(std::string_view field, const Variant& value) {
    if (!m_impl) {
        return closedError();
    }
    auto criteria = equalCriteria(m_impl->columns, field);
    return criteria ? findNext(*criteria, {value}) : Status(criteria.error());
}

int Recordset::fieldCount() const { return m_impl ? static_cast<int>(m_impl->columns.size()) : 0; }

Result<std::string> Recordset::fieldName(int position) const {
    if (!m_impl || position < 0 || position >= fieldCount()) {
        return makeError(jet::ITEM_NOT_FOUND, "Item not found in this collection: " + std::to_string(position));
    }
    return m_impl->columns[static_cast<std::size_t>(position)].name;
}

std::optional<FieldKind> Recordset::fieldKind(int position) const {
    if (!m_impl || position < 0 || position >= fieldCount()) {
        return std::nullopt;
    }
    return m_impl->columns[static_cast<std::size_t>(position)].kind;
}

Result<Variant> Recordset::field(std::string_view name) {
    if (!m_impl) {
        return closedError();
    }
    const int i = m_impl->columnIndex(name);
    if (i < 0) {
        return makeError(jet::ITEM_NOT_FOUND, "Item not found in this collection: " + std::string(name));
    }
    return field(i);
}

Result<Variant> Recordset::field(int position) {
    if (!m_impl) {
        return closedError();
    }
    RecordsetImpl& r = *m_impl;
    if (position < 0 || position >= fieldCount()) {
        return makeError(jet::ITEM_NOT_FOUND, "Item not found in this collection: " + std::to_string(position));
    }
    if (r.mode != RecordsetImpl::Mode::None) {
        return r.buffer[static_cast<std::size_t>(position)];
    }
    auto row = r.currentRow();
    if (!row) {
        return row.error();
    }
    return (**row)[static_cast<std::size_t>(position)];
}

Status Recordset::setField(std::string_view name, const Variant& value) {
    if (!m_impl) {
        return closedError();
    }
    const int i = m_impl->columnIndex(name);
    if (i < 0) {
        return makeError(jet::ITEM_NOT_FOUND, "Item not found in this collection: " + std::string(name));
    }
    return setField(i, value);
}

Status Recordset::setField(int position, const Variant& value) {
    if (!isOpen()) {
        return closedError();
    }
    RecordsetImpl& r = *m_impl;
    if (position < 0 || position >= fieldCount()) {
        return makeError(jet::ITEM_NOT_FOUND, "Item not found in this collection: " + std::to_string(position));
    }
    if (r.mode == RecordsetImpl::Mode::None) {
        return makeError(jet::UPDATE_WITHOUT_EDIT, "Update or CancelUpdate without AddNew or Edit.");
    }
    const auto& col = r.columns[static_cast<std::size_t>(position)];
    if (!col.updatable) {
        return makeError(3164, "Field '" + col.name + "' cannot be updated.");
    }
    auto stored = coerce(value, col.kind.value_or(FieldKind::Binary), col.size, col.name);
    if (!stored) {
        return stored.error();
    }
    r.buffer[static_cast<std::size_t>(position)] = *stored;
    r.dirty[static_cast<std::size_t>(position)] = true;
    return {};
}

Status Recordset::addNew() {
    if (!isOpen()) {
        return closedError();
    }
    RecordsetImpl& r = *m_impl;
    if (!r.updatable) {
        return makeError(jet::NOT_UPDATABLE, "This recordset is not updatable.");
    }
    r.mode = RecordsetImpl::Mode::Add;
    r.buffer.assign(r.columns.size(), Variant());
    for (std::size_t i = 0; i < r.columns.size(); ++i) {
        if (r.columns[i].kind == FieldKind::Boolean) {
            r.buffer[i] = Variant(false);
        }
    }
    r.dirty.assign(r.columns.size(), false);
    return {};
}

Status Recordset::edit() {
    if (!isOpen()) {
        return closedError();
    }
    RecordsetImpl& r = *m_impl;
    if (!r.updatable) {
        return makeError(jet::NOT_UPDATABLE, "This recordset is not updatable.");
    }
    r.mode = RecordsetImpl::Mode::None;
    r.current.reset(); // edit the row as stored now
    auto row = r.currentRow();
    if (!row) {
        return row.error();
    }
    r.buffer = **row;
    r.dirty.assign(r.columns.size(), false);
    r.mode = RecordsetImpl::Mode::Edit;
    return {};
}

EditMode Recordset::editMode() const {
    if (!m_impl) {
        return EditMode::None;
    }
    switch (m_impl->mode) {
    case RecordsetImpl::Mode::Edit:
        return EditMode::Edit;
    case RecordsetImpl::Mode::Add:
        return EditMode::Add;
    default:
        return EditMode::None;
    }
}

Status Recordset::update() { return m_impl ? m_impl->update() : Status(closedError()); }

Status Recordset::cancelUpdate() {
    if (!m_impl) {
        return closedError();
    }
    if (m_impl->mode == RecordsetImpl::Mode::None) {
        return makeError(jet::UPDATE_WITHOUT_EDIT, "Update or CancelUpdate without AddNew or Edit.");
    }
    m_impl->mode = RecordsetImpl::Mode::None;
    return {};
}

Status Recordset::deleteRecord() { return m_impl ? m_impl->deleteCurrent() : Status(closedError()); }

Status Recordset::requery(const std::vector<Variant>& params) {
    if (!isOpen()) {
        return closedError();
    }
    RecordsetImpl& r = *m_impl;
    if (!params.empty()) {
        r.params = params;
    }
    r.mode = RecordsetImpl::Mode::None;
    Status s = r.isSnapshot() ? r.loadSnapshot() : r.loadKeyset();
    if (s) {
        r.setPos(0);
    }
    return s;
}

void Recordset::close() {
    if (m_impl) {
        m_impl->detach();
        m_impl.reset();
    }
}

// ---------------------------------------------------------------------------------------------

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

Result<Recordset> Database::openRecordset(std::string_view source, RecordsetType type,
                                          const std::vector<Variant>& params) {
    if (!isOpen()) {
        return closedError();
    }
    DatabaseImpl& d = *m_impl;
    auto tokens = detail::tokenize(source);
    if (!tokens) {
        return tokens.error();
    }
    auto impl = std::make_shared<RecordsetImpl>();
    impl->owner = m_impl;
    impl->type = type;
    impl->params = params;

    const bool tableName = tokens->size() == 1 && ((*tokens)[0].kind == detail::TokenKind::Word ||
                                                    (*tokens)[0].kind == detail::TokenKind::Identifier);
    std::optional<detail::SimpleSelect> simple;
    if (tableName) {
        auto name = d.tableName((*tokens)[0].text);
        if (!name) {
            return makeError(jet::TABLE_NOT_FOUND,
                             "The database engine cannot find the input table or query '" + (*tokens)[0].text + "'.");
        }
        simple = detail::SimpleSelect{*name, "*", ""};
    } else if (type == RecordsetType::Table) {
        return makeError(jet::INVALID_ARGUMENT, "A table recordset opens on a table name.");
    } else {
        simple = detail::analyseSelect(*tokens);
        if (simple) {
            auto name = d.tableName(simple->table);
            if (!name) {
                return makeError(jet::TABLE_NOT_FOUND, "The database engine cannot find the input table or query '" +
                                                           simple->table + "'.");
            }
            simple->table = *name;
        }
    }

    auto describe = [&](sqlite3_stmt* stmt, bool fromTable) {
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            RecordsetImpl::Column c;
            c.name = sqlite3_column_name(stmt, i);
            const char* decl = sqlite3_column_decltype(stmt, i);
            c.kind = kindFromDecl(decl);
            c.size = c.kind == FieldKind::Text ? textSize(decl).value_or(255) : 0;
            c.updatable = fromTable && decl != nullptr;
            impl->columns.push_back(c);
        }
    };

    if (simple && type != RecordsetType::Snapshot) {
        const std::string table = quoteIdentifier(simple->table);
        impl->table = simple->table;
        impl->updatable = true;
        impl->fetchSql = "SELECT " + simple->selectList + " FROM " + table + " WHERE " + table + ".rowid = ?";
        impl->keysetSql = "SELECT " + table + ".rowid FROM " + table + (simple->rest.empty() ? "" : " " + simple->rest);
        auto stmt = impl->stmts.get(d.db, impl->fetchSql);
        if (!stmt) {
            return stmt.error();
        }
        describe(*stmt, true);
        // A table recordset reads its keyset when it first navigates; a Seek needs none.
        if (type == RecordsetType::Dynaset) {
            if (auto s = impl->loadKeyset(); !s) {
                return s.error();
            }
            impl->setPos(0);
        } else {
            auto any = d.scalar("SELECT rowid FROM " + table + " LIMIT 1");
            if (!any) {
                return any.error();
            }
            if (any->isNull()) {
                impl->keysetLoaded = false;
                impl->setPos(0);
            } else {
                impl->currentId = any->toLong();
                impl->pos = -2;
                impl->bof = impl->eof = false;
            }
        }
    } else {
        if (type == RecordsetType::Dynaset) {
            impl->type = RecordsetType::Snapshot; // a grouped or joined query cannot be updated
        }
        impl->sourceSql = simple && tableName ? "SELECT * FROM " + quoteIdentifier(simple->table)
                                              : detail::render(*tokens);
        auto stmt = d.cache.get(d.db, impl->sourceSql);
        if (!stmt) {
            return stmt.error();
        }
        describe(*stmt, false);
        if (auto s = impl->loadSnapshot(); !s) {
            return s.error();
        }
        impl->setPos(0);
    }
    d.recordsets.erase(std::remove_if(d.recordsets.begin(), d.recordsets.end(),
                                      [](const std::weak_ptr<RecordsetImpl>& w) { return w.expired(); }),
                       d.recordsets.end());
    d.recordsets.push_back(impl);
    return Recordset(impl);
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

Status Database::createTable(const TableDef& table) { return m_impl ? m_impl->createTable(table) : Status(closedError()); }

Status Database::cascadeDeletes(std::string_view name, std::string_view parentTable, std::string_view parentField,
                                std::string_view childTable, std::string_view childField) {
    if (!isOpen()) {
        return closedError();
    }
    DatabaseImpl& d = *m_impl;
    auto parent = d.tableName(parentTable);
    auto child = d.tableName(childTable);
    if (!parent || !child) {
        return makeError(jet::TABLE_NOT_FOUND, "The database engine cannot find the table '" +
                                                   std::string(parent ? childTable : parentTable) + "'.");
    }
    return d.exec("CREATE TRIGGER IF NOT EXISTS " + quoteIdentifier(name) + " AFTER DELETE ON " +
                  quoteIdentifier(*parent) + " BEGIN DELETE FROM " + quoteIdentifier(*child) + " WHERE " +
                  quoteIdentifier(childField) + " = OLD." + quoteIdentifier(parentField) + "; END");
}

Status Database::createIndex(std::string_view table, const IndexDef& index) {
    return isOpen() ? m_impl->createIndex(table, index) : Status(closedError());
}

Status Database::appendField(std::string_view table, const FieldDef& field) {
    return isOpen() ? m_impl->appendField(table, field) : Status(closedError());
}

Status Database::setAllowZeroLength(std::string_view table, std::string_view field, bool allow) {
    return isOpen() ? m_impl->setAllowZeroLength(table, field, allow) : Status(closedError());
}

bool Database::tableExists(std::string_view table) { return isOpen() && m_impl->tableName(table).has_value(); }

Result<std::vector<FieldInfo>> Database::tableFields(std::string_view table) {
    if (!isOpen()) {
        return closedError();
    }
    return m_impl->fields(table);
}

Result<std::vector<IndexDef>> Database::tableIndexes(std::string_view table) {
    if (!isOpen()) {
        return closedError();
    }
    return m_impl->indexes(table);
}

// ---------------------------------------------------------------------------------------------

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
    sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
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
    sqlite3_busy_timeout(impl->db, BUSY_TIMEOUT_MS);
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

Status Workspace::beginTrans() {
    if (m_impl->depth >= MAX_TRANSACTION_DEPTH) {
        return makeError(3003, "Could not start transaction; too many transactions already nested.");
    }
    // The outermost level takes the write lock at once (IMMEDIATE): a deferred transaction that
    // read first could not take it later once another connection had committed, and would fail
    // without waiting. Taking it at the start lets the busy time-out apply.
    const auto databases = m_impl->live();
    for (std::size_t i = 0; i < databases.size(); ++i) {
        // A read-only connection takes no write lock.
        const bool readOnly = sqlite3_db_readonly(databases[i]->db, "main") == 1;
        const std::string sql = m_impl->depth > 0 ? "SAVEPOINT trans" + std::to_string(m_impl->depth)
                                : readOnly        ? "BEGIN"
                                                  : "BEGIN IMMEDIATE";
        if (auto s = databases[i]->exec(sql); !s) {
            for (std::size_t j = 0; j < i; ++j) {
                (void)databases[j]->exec(m_impl->depth == 0 ? "ROLLBACK" : "RELEASE trans" + std::to_string(m_impl->depth));
            }
            return s;
        }
    }
    ++m_impl->depth;
    return {};
}

namespace {

// Ends the innermost level with a commit (the outermost with COMMIT).
Status commitLevel(WorkspaceImpl& w) {
    if (w.depth == 0) {
        return makeError(3034, "Commit or rollback without a transaction.");
    }
    --w.depth;
    const std::string sql = w.depth == 0 ? "COMMIT" : "RELEASE trans" + std::to_string(w.depth);
    Status result;
    for (auto& d : w.live()) {
        if (auto s = d->exec(sql); !s && result) {
            result = s;
        }
        ++d->generation;
    }
    if (!result && w.depth == 0) {
        // A failed COMMIT (a busy reader, a full disk) may leave the transaction open; it must not
        // stay open with the caller believing it ended.
        for (auto& d : w.live()) {
            if (sqlite3_get_autocommit(d->db) == 0) {
                (void)d->exec("ROLLBACK");
                d->tableNames.clear();
            }
        }
    }
    return result;
}

// The sync level of the connections that keep a durable log.
void setLogSync(const std::vector<std::shared_ptr<DatabaseImpl>>& databases, bool atCommit) {
    for (const auto& d : databases) {
        if (d->durability) {
            (void)d->exec(atCommit ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL");
        }
    }
}

} // namespace

Status Workspace::beginTransDeferringSync() {
    if (m_impl->depth > 0) {
        return beginTrans();
    }
    // SQLite reads the sync level at the commit but lets it change only outside a transaction.
    const auto databases = m_impl->live();
    setLogSync(databases, false);
    Status begun = beginTrans();
    if (!begun) {
        setLogSync(databases, true);
        return begun;
    }
    m_impl->deferredSync = true;
    return {};
}

Result<LogSync> Workspace::commitTransDeferringSync() {
    if (m_impl->depth == 0) {
        return makeError(3034, "Commit or rollback without a transaction.");
    }
    const bool deferred = m_impl->depth == 1 && m_impl->deferredSync;
    const auto databases = m_impl->live();
    const Status committed = commitLevel(*m_impl);
    LogSync sync;
    if (deferred) {
        m_impl->deferredSync = false;
        setLogSync(databases, true);
        for (const auto& d : databases) {
            if (d->durability && committed) {
                sync.m_logs.push_back(LogSync::Log{d->durability, d->durability->noteCommit()});
            }
        }
    }
    if (!committed) {
        return committed.error();
    }
    return sync;
}

Status Workspace::commitTrans() {
    auto sync = commitTransDeferringSync();
    return sync ? (*sync)() : Status(sync.error());
}

Status LogSync::operator()() const {
    for (const auto& log : m_logs) {
        if (auto s = log.durability->syncThrough(log.commit); !s) {
            return s;
        }
    }
    return {};
}

bool Workspace::inTransaction() const { return m_impl->depth > 0; }

Status Workspace::rollback() {
    if (m_impl->depth == 0) {
        return makeError(3034, "Commit or rollback without a transaction.");
    }
    --m_impl->depth;
    const std::string name = "trans" + std::to_string(m_impl->depth);
    Status result;
    for (auto& d : m_impl->live()) {
        if (m_impl->depth == 0) {
            if (auto s = d->exec("ROLLBACK"); !s && result) {
                result = s;
            }
        } else {
            if (auto s = d->exec("ROLLBACK TO " + name); !s && result) {
                result = s;
            }
            (void)d->exec("RELEASE " + name);
        }
        ++d->generation;
        d->tableNames.clear();
    }
    if (m_impl->depth == 0 && m_impl->deferredSync) {
        m_impl->deferredSync = false;
        setLogSync(m_impl->live(), true);
    }
    return result;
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
