// Table definitions: tables, fields and indexes made and read, the zero-length rule of text
// fields, and cascaded deletes.
#include "platform/data/database_impl.h"

#include "platform/data/jet_sql.h"

#include <cstdio>

namespace platform::data {

using detail::quoteIdentifier;
using detail::quoteString;

namespace {

// The declared type is where a field's kind and size are kept: fields() reads them back from it
// through kindFromDecl and textSize, so a changed spelling here must still be understood there. A
// text size of 50 gives TEXT(50), and 0 or less gives TEXT(255). NOCASE makes comparisons ignore
// the case of ASCII letters, and indexes on the column take it over.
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
        // SQLite accepts AUTOINCREMENT only on an INTEGER PRIMARY KEY column, so a counter is the
        // table's key by its declaration, without a separate index.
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
        // Seventeen significant digits bring any finite double back unchanged; 0.1 is written as
        // 0.10000000000000001. The longest such text, with sign and exponent, takes 24 characters
        // and fits the buffer. Dates are written as their number too.
        std::snprintf(buf, sizeof buf, "%.17g", v.toDouble());
        return buf;
    }
    default:
        return std::to_string(v.toLong());
    }
}

// This exact text is also the stored mark of the setting: fields() searches the table's SQL for it
// and setAllowZeroLength cuts it out or puts it in. If its wording changed, tables made earlier
// would read as allowing zero-length strings. NULL still passes, because SQLite rejects a row only
// when a CHECK is false, not when it is NULL.
std::string zeroLengthCheck(const std::string& field) {
    return " CONSTRAINT " + quoteIdentifier("azl_" + field) + " CHECK (" + quoteIdentifier(field) + " <> '')";
}

std::string columnSql(const FieldDef& f, bool partOfPrimaryKey) {
    std::string sql = quoteIdentifier(f.name) + " " + declFor(f);
    // Key fields need NOT NULL spelled out because createIndex makes the primary key as a unique
    // index, and SQLite lets such an index hold many NULLs. Boolean already carries NOT NULL in
    // its declaration.
    if ((f.required || partOfPrimaryKey) && f.kind != FieldKind::Boolean && f.kind != FieldKind::Counter) {
        sql += " NOT NULL";
    }
    if (!f.defaultValue.isNull() && f.kind != FieldKind::Boolean) {
        sql += " DEFAULT " + literal(f.defaultValue);
    } else if (f.kind == FieldKind::Boolean && !f.defaultValue.isNull()) {
        // Starts the column text afresh, since declFor has already written DEFAULT 0 and appending
        // would give a second DEFAULT clause. A default of true ends in DEFAULT 1.
        sql = quoteIdentifier(f.name) + " BIT NOT NULL DEFAULT " + (f.defaultValue.toBool() ? "1" : "0");
    }
    if ((f.kind == FieldKind::Text || f.kind == FieldKind::Memo) && !f.allowZeroLength) {
        sql += zeroLengthCheck(f.name);
    }
    return sql;
}

// SQLite index names are shared by the whole database, so the table name goes in front; this way
// each table can have its own PrimaryKey, as in InMail:PrimaryKey. indexes() strips the prefix
// again.
std::string sqliteIndexName(std::string_view table, std::string_view index) {
    return std::string(table) + ":" + std::string(index);
}

} // namespace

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
        // Passes over indexes not named by sqliteIndexName, such as those SQLite creates for
        // itself.
        if (sqliteName.rfind(prefix, 0) != 0) {
            continue;
        }
        IndexDef idx;
        idx.name = sqliteName.substr(prefix.size());
        idx.unique = sqlite3_column_int(list, 2) != 0;
        // The primary index is known by its name alone; SQLite sees it as an ordinary unique
        // index.
        idx.primary = equalsIgnoreCase(idx.name, "PrimaryKey");
        sqlite3_stmt* info = nullptr;
        if (sqlite3_prepare_v2(db, ("PRAGMA index_info(" + quoteIdentifier(sqliteName) + ")").c_str(), -1, &info,
                               nullptr) == SQLITE_OK) {
            while (sqlite3_step(info) == SQLITE_ROW) {
                idx.fields.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(info, 2)));
            }
        }
        // A failed prepare leaves the statement null, which sqlite3_finalize accepts.
        sqlite3_finalize(info);
        out.push_back(idx);
    }
    sqlite3_finalize(list);
    return out;
}

// Adds an index under its prefixed name after checking for a clash. The names of the existing ones
// come from indexes(), already without the prefix, so they compare directly with the requested
// name.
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
        // A second primary index is refused even under another name.
        if (equalsIgnoreCase(idx.name, index.name) || (index.primary && idx.primary)) {
            return makeError(jet::INDEX_EXISTS, "Index already exists.");
        }
    }
    if (index.fields.empty() || index.name.empty()) {
        return makeError(jet::INVALID_ARGUMENT, "An index needs a name and at least one field.");
    }
    // A primary index is made unique even if its unique flag is not set.
    std::string sql = std::string("CREATE ") + (index.unique || index.primary ? "UNIQUE " : "") + "INDEX " +
                      quoteIdentifier(sqliteIndexName(*name, index.name)) + " ON " + quoteIdentifier(*name) + " (";
    for (std::size_t i = 0; i < index.fields.size(); ++i) {
        sql += (i ? ", " : "") + quoteIdentifier(index.fields[i]);
    }
    sql += ")";
    if (auto s = exec(sql); !s) {
        // 3010 is the code createTable gives for a name already taken; for an index the caller
        // gets INDEX_EXISTS instead, as from the check above.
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
    // Gathered before any column is written, because NOT NULL on key fields belongs in the column
    // text and the indexes are created only after the table.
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
        // After the first failure the remaining indexes are skipped, so the first error is the one
        // returned.
        if (result) {
            result = createIndex(def.name, idx);
        }
    }
    // ROLLBACK TO undoes the work but leaves the savepoint open, so the RELEASE after it is needed
    // on success and failure alike.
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
    // SQLite's ADD COLUMN cannot add a primary key column, and a counter is declared as one.
    if (field.kind == FieldKind::Counter) {
        return makeError(jet::FIELD_DEFINITION, "A counter field cannot be added to an existing table.");
    }
    FieldDef f = field;
    // SQLite refuses to add a NOT NULL column without a default other than NULL. A required text
    // field with no default is therefore added as optional and reads back so; Boolean is exempt
    // because its declaration brings a default.
    if (f.required && f.defaultValue.isNull() && f.kind != FieldKind::Boolean) {
        f.required = false; // existing rows would break the rule
    }
    return exec("ALTER TABLE " + quoteIdentifier(*name) + " ADD COLUMN " + columnSql(f, false));
}

// Switches the zero-length rule of a text field by editing the CHECK inside the stored CREATE
// TABLE text, since SQLite's ALTER TABLE has long had no general way to change a column. The write
// goes through a second connection that needs the write lock, so a write transaction open on this
// one would block it.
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
    // Besides saving work, this guarantees that the erase below finds its text: the flag is false
    // just when the check stands in the table's SQL.
    if (it->allowZeroLength == allow) {
        return {};
    }
    std::string sql = tableSql(*name);
    const std::string check = zeroLengthCheck(it->name);
    if (allow) {
        sql.erase(sql.find(check), check.size());
    } else {
        // Rewriting the schema text does not test stored rows, so rows that already break the rule
        // must be looked for first.
        auto empty = scalar("SELECT count(*) FROM " + quoteIdentifier(*name) + " WHERE " + quoteIdentifier(it->name) +
                            " = ''");
        if (!empty || empty->toLong() > 0) {
            return makeError(jet::ZERO_LENGTH, "Field '" + it->name + "' already holds zero-length strings.");
        }
        // The column definition ends at the next top-level ',' or the closing ')'.
        const std::string head = quoteIdentifier(it->name) + " ";
        // The first column follows the opening bracket and later ones follow a comma and a space,
        // the way createTable and columnSql lay them out.
        std::size_t at = sql.find("(" + head);
        at = at == std::string::npos ? sql.find(", " + head) : at;
        if (at == std::string::npos) {
            return makeError(jet::FIELD_DEFINITION, "The field definition cannot be changed.");
        }
        // Starting after the bracket or comma makes depth 0 the level of the column itself. In
        // TEXT(50) COLLATE NOCASE, the brackets raise depth to 1 and lower it to 0, so the scan
        // runs on to the comma after NOCASE.
        std::size_t end = at + 1;
        int depth = 0;
        bool quoted = false;
        for (; end < sql.size(); ++end) {
            const char c = sql[end];
            if (c == '\'' || c == '"') {
                // Commas and brackets inside quotes do not count. A doubled quote within a string
                // flips the flag twice and so changes nothing.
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
    // Wrapped in a lambda so that every early return still reaches the close below; SQLite usually
    // hands out a handle even when opening fails, and that must be closed too.
    Status result = [&]() -> Status {
        if (int rc = sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
            rc != SQLITE_OK) {
            return mapError(other, rc);
        }
        setCipherDefaults(other);
        sqlite3_extended_result_codes(other, 1);
        // The key has to be set before the first statement that reads the file.
        if (!key.empty()) {
            sqlite3_key(other, key.data(), static_cast<int>(key.size()));
        }
        setBusyWait(other);
        // BEGIN IMMEDIATE takes the write lock at once, so no other writer can change the schema
        // between this update and the new version number. SQLite refuses to update sqlite_master
        // unless writable_schema is on.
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
        // Each connection compares this number with the one its loaded schema came from, so going
        // from 41 to 42 makes them read the schema again.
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

// Puts a field together from two sources: table_info gives name, type, NOT NULL and key position,
// while AUTOINCREMENT and the zero-length check can be seen only in the table's SQL text.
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
        // A declaration that kindFromDecl does not know is reported as Binary.
        f.kind = kindFromDecl(decl ? decl : "").value_or(FieldKind::Binary);
        // Counter and Long are both declared INTEGER; being the first key column in a table whose
        // SQL says AUTOINCREMENT tells them apart.
        if (f.kind == FieldKind::Long && sqlite3_column_int(info, 5) == 1 &&
            sql.find("AUTOINCREMENT") != std::string::npos) {
            f.kind = FieldKind::Counter;
        }
        f.size = f.kind == FieldKind::Text ? textSize(decl ? decl : "").value_or(255) : 0;
        f.required = sqlite3_column_int(info, 3) != 0;
        // Kinds other than text never get the check from columnSql, so they read as allowing zero
        // length.
        f.allowZeroLength = sql.find(zeroLengthCheck(f.name)) == std::string::npos;
        out.push_back(f);
    }
    sqlite3_finalize(info);
    return out;
}

Status Database::createTable(const TableDef& table) { return m_impl ? m_impl->createTable(table) : Status(closedError()); }

// Deletes child rows through a trigger that runs for each parent row deleted, matching childField
// with the old value of parentField. With IF NOT EXISTS, a second call under the same name
// succeeds but keeps the first trigger, even if the tables or fields differ.
Status Database::cascadeDeletes(std::string_view name, std::string_view parentTable, std::string_view parentField,
                                std::string_view childTable, std::string_view childField) {
    if (!isOpen()) {
        return closedError();
    }
    DatabaseImpl& d = *m_impl;
    auto parent = d.tableName(parentTable);
    auto child = d.tableName(childTable);
    if (!parent || !child) {
        // Names the parent if it is missing, otherwise the child; if both are missing, the parent
        // is reported.
        return makeError(jet::TABLE_NOT_FOUND, "The database engine cannot find the table '" +
                                                   std::string(parent ? childTable : parentTable) + "'.");
    }
    return d.exec("CREATE TRIGGER IF NOT EXISTS " + quoteIdentifier(name) + " AFTER DELETE ON " +
                  quoteIdentifier(*parent) + " BEGIN DELETE FROM " + quoteIdentifier(*child) + " WHERE " +
                  quoteIdentifier(childField) + " = OLD." + quoteIdentifier(parentField) + "; END");
}

// Like the other forwarding methods here, it tests isOpen() before touching m_impl, so a closed
// database gives an error and not a null access.
Status Database::createIndex(std::string_view table, const IndexDef& index) {
    return isOpen() ? m_impl->createIndex(table, index) : Status(closedError());
}

Status Database::appendField(std::string_view table, const FieldDef& field) {
    return isOpen() ? m_impl->appendField(table, field) : Status(closedError());
}

Status Database::setAllowZeroLength(std::string_view table, std::string_view field, bool allow) {
    return isOpen() ? m_impl->setAllowZeroLength(table, field, allow) : Status(closedError());
}

// False can mean a closed database as well as an unknown table.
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

} // namespace platform::data
