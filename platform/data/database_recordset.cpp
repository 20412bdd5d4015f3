// Recordsets: opening one on a table or a query, moving, Seek and Find, and AddNew, Edit, Update
// and Delete.
#include "platform/data/database_impl.h"

#include "platform/data/jet_sql.h"

namespace platform::data {

using detail::quoteIdentifier;

// Walks row positions from start in steps of direction and runs one prepared SELECT per row; a row
// is a match when the statement yields a result. A start outside 0 to n - 1 runs no test and ends
// as a plain no match. Without a match only noMatch changes: position and any open edit stay as
// they were.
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
    // The row is looked up by rowid at the time of the test, so a row deleted since the keyset was
    // read yields nothing and is passed over.
    if (!isSnapshot()) {
        sql = "SELECT 1 FROM " + quoteIdentifier(table) + " WHERE rowid = ? AND (" + *condition + ")";
    } else {
        // Builds a one-row table out of the copied values, with each column's name as alias so
        // that the criteria can refer to it. Columns InMailID and Data give SELECT ? AS InMailID,
        // ? COLLATE NOCASE AS Data, names quoted.
        sql = "SELECT 1 FROM (SELECT ";
        for (std::size_t i = 0; i < columns.size(); ++i) {
            // Copied values carry no collation of their own, so text compares without regard to
            // ASCII case only because it is stated here. A column of unknown kind, such as an
            // expression, is treated as text too.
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
    // SQLite reads an unbound parameter as NULL, which would turn a forgotten value into a silent
    // no match. A snapshot of two columns with the criteria "[InMailID] = ?" must count 3: two row
    // values and one from the caller. Too many values are refused with the same error.
    if (sqlite3_bind_parameter_count(*stmt) != valueCount + static_cast<int>(findParams.size())) {
        return makeError(jet::TOO_FEW_PARAMETERS, "Wrong number of parameters in the criteria.");
    }
    const long n = count();
    ResetOnExit reset{*stmt};
    for (long p = start; p >= 0 && p < n; p += direction) {
        // SQLite refuses to bind to a statement that has been stepped and not reset, so each round
        // starts with a reset.
        sqlite3_reset(*stmt);
        if (isSnapshot()) {
            for (int i = 0; i < valueCount; ++i) {
                (void)bindValue(*stmt, i + 1, rows[static_cast<std::size_t>(p)][static_cast<std::size_t>(i)]);
            }
        } else {
            sqlite3_bind_int64(*stmt, 1, ids[static_cast<std::size_t>(p)]);
        }
        // The caller's values follow the row's own: from parameter 2 in a dynaset, from parameter
        // 3 in a snapshot of two columns.
        if (auto s = bindAll(*stmt, findParams, valueCount + 1); !s) {
            sqlite3_reset(*stmt);
            return s;
        }
        const int rc = sqlite3_step(*stmt);
        // The result code is already saved, so the statement can be reset at once; it then holds
        // no read open while the position changes.
        sqlite3_reset(*stmt);
        if (rc == SQLITE_ROW) {
            // Only a match drops an open AddNew or Edit.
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

// Finds a row by key with a single query instead of reading the keyset, so it also works before
// the recordset has navigated. The query returns a rowid; the place of that row in the keyset is
// worked out now or left for later.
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
    // The operator becomes part of the SQL text, so only these five are let through; anything else
    // is an invalid argument.
    static const std::map<std::string, std::string> ops = {
        {"=", "="}, {"<", "<"}, {"<=", "<="}, {">", ">"}, {">=", ">="}};
    const auto op = ops.find(std::string(trim(comparison)));
    if (op == ops.end() || keys.empty() || keys.size() > indexFields.size()) {
        return makeError(jet::INVALID_ARGUMENT, "Invalid argument.");
    }
    std::vector<Variant> bound;
    std::string lhs, rhs, order;
    // The less-than operators want the nearest row below the key, hence the reversed order. With
    // keys 1, 3 and 5, "<" 4 sorts downwards and takes 3, while ">=" 4 sorts upwards and takes 5.
    const bool descending = op->first[0] == '<';
    for (std::size_t i = 0; i < indexFields.size(); ++i) {
        const int c = columnIndex(indexFields[i]);
        // Fewer keys than index fields are allowed: only the leading fields are compared, yet all
        // of them order the result. One key on an index over A and B gives WHERE (A) >= (?) ORDER
        // BY A, B, rowid.
        if (i < keys.size()) {
            const Column& col = columns[static_cast<std::size_t>(c)];
            // The key is converted to the column's kind before it is compared; a key that cannot
            // be converted ends the Seek with the position untouched.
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
    // Rows with equal keys are settled by rowid: the lowest one wins going up, the highest going
    // down. It also completes the list, which ends in a comma after the loop.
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
    // From here on the old position and any open edit are gone, whether a row is found, none is
    // found or the step fails. The errors returned above leave both in place.
    mode = Mode::None;
    current.reset();
    currentDeleted = false;
    if (rc == SQLITE_ROW) {
        noMatch = false;
        currentId = sqlite3_column_int64(*stmt, 0);
        // A position of -2 means that the current row is known by currentId while its index in ids
        // is not.
        pos = -2;
        bof = eof = false;
        // The keyset can place the row only if this connection has changed no rows since it was
        // read and the database's generation is the same. Otherwise it is marked as not loaded,
        // and the row stays current by its id.
        if (keysetLoaded && keysetChanges == sqlite3_total_changes(db()) && keysetGeneration == owner->generation) {
            return ensurePosition();
        }
        keysetLoaded = false;
        return {};
    }
    if (rc != SQLITE_DONE) {
        return mapError(db(), rc, sql);
    }
    // A failed Seek leaves no current row: the recordset stands at its end and the former row is
    // not restored.
    noMatch = true;
    pos = -1;
    eof = true;
    bof = false;
    return {};
}

// Stores the open AddNew or Edit, writing only the fields marked dirty by setField, then brings
// the keyset into line or drops it. After an AddNew the current row is still the earlier one; the
// new row is reached through lastModified. A failure before or during the statement leaves the
// edit open, so the caller can correct a field and try again.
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
            // Fields never set are left out of the statement, so the table's own defaults apply to
            // them instead of a NULL from the buffer.
            if (dirty[i]) {
                names += (names.empty() ? "" : ", ") + quoteIdentifier(columns[i].name);
                marks += marks.empty() ? "?" : ", ?";
                values.push_back(buffer[i]);
            }
        }
        // SQLite has no syntax for an empty column list, so a record with no field set needs the
        // DEFAULT VALUES form.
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
        // An Edit in which nothing was set succeeds without touching the database, and still
        // counts the current row as the last modified one.
        if (sets.empty()) {
            mode = Mode::None;
            lastModified = currentId;
            return {};
        }
        sql = "UPDATE " + quoteIdentifier(table) + " SET " + sets + " WHERE rowid = ?";
        // The rowid goes last because its placeholder follows those of the SET list.
        values.push_back(Variant(static_cast<long long>(currentId)));
    }
    // Tells whether the row may now belong elsewhere in the index order. Setting a field counts
    // even if the new value equals the old one.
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
        // Read straight after the INSERT, since a later insert on the same connection would
        // replace the value.
        const long long id = sqlite3_last_insert_rowid(db());
        lastModified = id;
        if (type == RecordsetType::Dynaset || (keysetLoaded && indexFields.empty())) {
            ids.push_back(id); // new rows come last, in rowid order and in a dynaset alike
        } else {
            // The place of the new row in the index order is not known here, so the keyset has to
            // be read again.
            keysetLoaded = false;
        }
    } else {
        lastModified = currentId;
        // A dynaset keeps its rows where they are even when a field it was sorted by changes; only
        // a table recordset follows its index.
        if (type == RecordsetType::Table && keyChanged) {
            keysetLoaded = false;
        }
    }
    // The write itself raised the connection's change count, which seek compares with
    // keysetChanges. A keyset already adjusted above need not be read again on that account.
    if (keysetLoaded) {
        markFresh();
    }
    // An index into a dropped keyset means nothing any more. Negative positions are left alone, so
    // a recordset without a current row does not gain one.
    if (!keysetLoaded && type == RecordsetType::Table && pos >= 0) {
        pos = -2; // keep the current row by its id
    }
    mode = Mode::None;
    current.reset();
    return {};
}

// Deletes the current row and takes it out of the keyset, but leaves pos where it was. With ids
// 10, 20, 30 and pos 1, the list becomes 10, 30 and pos 1 now holds the following row;
// currentDeleted records that the recordset is not on that row yet.
Status RecordsetImpl::deleteCurrent() {
    if (auto s = checkOpen(); !s) {
        return s;
    }
    if (!updatable) {
        return makeError(jet::NOT_UPDATABLE, "This recordset is not updatable.");
    }
    // After a Seek the row may be known by id alone; the erase below needs its real index.
    if (auto s = ensurePosition(); !s) {
        return s;
    }
    if (!hasCurrent()) {
        return currentDeleted ? Status(makeError(jet::RECORD_DELETED, "Record is deleted.")) : Status(noCurrentRecord());
    }
    const std::string sql = "DELETE FROM " + quoteIdentifier(table) + " WHERE rowid = ?";
    // The row leaves ids only after the database has deleted it, so a refused DELETE changes
    // nothing in the recordset.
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

Recordset::Recordset() = default;
Recordset::~Recordset() = default;
Recordset::Recordset(Recordset&&) noexcept = default;
Recordset& Recordset::operator=(Recordset&&) noexcept = default;
Recordset::Recordset(std::shared_ptr<RecordsetImpl> impl) : m_impl(std::move(impl)) {}

// A recordset that is default-constructed, moved from or closed has no impl. These accessors still
// answer: it is not open and is at both bof and eof, so a loop on !eof() ends at once.
RecordsetType Recordset::type() const { return m_impl ? m_impl->type : RecordsetType::Snapshot; }
bool Recordset::isOpen() const { return m_impl && m_impl->open && m_impl->db(); }
bool Recordset::eof() const { return !m_impl || m_impl->eof; }
bool Recordset::bof() const { return !m_impl || m_impl->bof; }
bool Recordset::noMatch() const { return m_impl && m_impl->noMatch; }

Result<long> Recordset::recordCount() {
    if (!isOpen()) {
        return closedError();
    }
    // A table recordset may not have read its keyset, so the database counts the rows. The other
    // types report the rows they hold.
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
    // The move comes before count() because a table recordset has no keyset until it first
    // navigates. An empty recordset is reported as having no current record, not as success.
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
    // Moving by zero rows does not step; it only checks that the current row can be read.
    if (rows == 0) {
        return m_impl->currentRow() ? Status() : Status(noCurrentRecord());
    }
    return m_impl->step(rows);
}

Result<Bookmark> Recordset::bookmark() const {
    if (!m_impl || !m_impl->hasCurrent()) {
        return noCurrentRecord();
    }
    // A snapshot row is marked by its position, other rows by rowid: the third row of a snapshot
    // gives 2, a table row with rowid 40 gives 40 under every index. A mark is therefore
    // meaningful only for the kind of recordset it came from.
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
        // A row still held by id alone has no index to move to, but a mark that names this very
        // row is already satisfied.
        if (r.type == RecordsetType::Table && r.pos == -2 && r.currentId == mark.value) {
            return {};
        }
        return makeError(3159, "Not a valid bookmark.");
    }
    r.mode = RecordsetImpl::Mode::None;
    r.setPos(static_cast<long>(it - r.ids.begin()));
    return {};
}

// Holds the rowid of the row last stored by update. Passed to setBookmark, it leads to a record
// just added, which does not become current by itself.
Result<Bookmark> Recordset::lastModified() const {
    if (!m_impl || !m_impl->lastModified) {
        return noCurrentRecord();
    }
    return Bookmark{*m_impl->lastModified};
}

// Puts a table recordset into the order of an index, chosen without regard to case, and moves to
// the first row. The fields kept here are the ones seek compares its keys with. An unknown name
// leaves the former index in force.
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
            // The rowid at the end gives rows with equal keys a fixed order, the same one seek
            // uses when it goes upwards.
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
    // On an empty recordset the start is -1, which find treats as no match.
    return m_impl ? m_impl->find(criteria, params, m_impl->count() - 1, -1) : Status(closedError());
}

Status Recordset::findNext(std::string_view criteria, const std::vector<Variant>& params) {
    if (!m_impl) {
        return closedError();
    }
    // After a deletion the following row has moved into pos, so the search begins there. With pos
    // 4 it normally starts at 5, after a deletion at 4, and before the first row at 0.
    const long start = m_impl->bof ? 0 : m_impl->currentDeleted ? m_impl->pos : m_impl->pos + 1;
    return m_impl->find(criteria, params, start, 1);
}

Status Recordset::findPrevious(std::string_view criteria, const std::vector<Variant>& params) {
    if (!m_impl) {
        return closedError();
    }
    // From the end the search begins at the last row. A deletion needs no special case here, as
    // the rows before pos have not moved.
    const long start = m_impl->eof ? m_impl->count() - 1 : m_impl->pos - 1;
    return m_impl->find(criteria, params, start, -1);
}

namespace {

// "[Field] = ?" for a field of the recordset. The name is looked up among the recordset's own
// fields, so no text from the caller reaches the criteria unchecked.
template <typename Columns>
Result<std::string> equalCriteria(const Columns& columns, std::string_view field) {
    for (const auto& column : columns) {
        // The name comes from the recordset, not from the caller: "inmailid" gives "[InMailID] =
        // ?". A name containing a closing bracket would end the brackets early, so such a field
        // counts as not found.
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
    // The value travels as a parameter, so quotes inside it need no escaping.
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
    // While an AddNew or Edit is open, fields are read from the buffer. The caller sees the values
    // already set, and during AddNew those of the new record, not the current row.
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
    // Only columns with a declared type in a table can be written; an expression in the select
    // list has none.
    if (!col.updatable) {
        return makeError(3164, "Field '" + col.name + "' cannot be updated.");
    }
    // The value is converted for the column before anything is kept, so a refused value leaves the
    // buffer and the dirty mark as they were.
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
    // Starting a new record discards an AddNew or Edit already open. The position does not move,
    // so cancelUpdate returns to the same row.
    r.mode = RecordsetImpl::Mode::Add;
    r.buffer.assign(r.columns.size(), Variant());
    for (std::size_t i = 0; i < r.columns.size(); ++i) {
        if (r.columns[i].kind == FieldKind::Boolean) {
            // The other fields start as null. This false is for reading back; it is not marked
            // dirty, so update sends it only if setField is called.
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
    // An edit already open is given up first, even if the row then cannot be read.
    r.mode = RecordsetImpl::Mode::None;
    r.current.reset(); // edit the row as stored now
    auto row = r.currentRow();
    if (!row) {
        return row.error();
    }
    r.buffer = **row;
    r.dirty.assign(r.columns.size(), false);
    // Set last, so that a failed read never leaves the recordset in edit mode with an old buffer.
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
    // The buffer needs no clearing: it is read only in Add or Edit mode, and both addNew and edit
    // fill it afresh.
    m_impl->mode = RecordsetImpl::Mode::None;
    return {};
}

Status Recordset::deleteRecord() { return m_impl ? m_impl->deleteCurrent() : Status(closedError()); }

Status Recordset::requery(const std::vector<Variant>& params) {
    if (!isOpen()) {
        return closedError();
    }
    RecordsetImpl& r = *m_impl;
    // An empty list means the parameters given earlier are used again.
    if (!params.empty()) {
        r.params = params;
    }
    r.mode = RecordsetImpl::Mode::None;
    Status s = r.isSnapshot() ? r.loadSnapshot() : r.loadKeyset();
    if (s) {
        // Only a successful reload moves to the first row. An open edit is lost either way.
        r.setPos(0);
    }
    return s;
}

void Recordset::close() {
    if (m_impl) {
        // The impl is detached before the reference is dropped; closing a second time does
        // nothing.
        m_impl->detach();
        m_impl.reset();
    }
}

// Chooses between two ways of holding rows. A table or dynaset on a single table keeps rowids and
// fetches rows by id, which makes it updatable; everything else is copied whole as a snapshot. The
// recordset returned may thus be of another type than the one asked for.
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

    // A source of exactly one word or quoted identifier is a table name; anything longer is taken
    // as a query.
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
            // The name as the database has it replaces the caller's spelling in the statements
            // built below.
            simple->table = *name;
        }
    }

    // Reads the columns from the prepared statement without running it, so an empty table is
    // described as well.
    auto describe = [&](sqlite3_stmt* stmt, bool fromTable) {
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            RecordsetImpl::Column c;
            c.name = sqlite3_column_name(stmt, i);
            const char* decl = sqlite3_column_decltype(stmt, i);
            c.kind = kindFromDecl(decl);
            // A text column declared without a size gets 255; for other kinds the size is 0.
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
        // The query is split in two: the rest, such as the ORDER BY, decides which rowids come and
        // in what order, and fetchSql reads the selected fields of one row. SELECT InMailID FROM
        // InMail ORDER BY InMailID lists InMail.rowid in that order, then fetches InMailID by
        // rowid.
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
            // One rowid is enough to tell an empty table from a filled one and to have a current
            // row, without reading the whole keyset.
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
        // A bare table name is no statement, so it is wrapped in a SELECT; a query is written back
        // from its tokens.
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
    // The list holds weak references, so it keeps no recordset alive. Expired entries are removed
    // at each opening, or the list would grow with every recordset ever opened.
    d.recordsets.erase(std::remove_if(d.recordsets.begin(), d.recordsets.end(),
                                      [](const std::weak_ptr<RecordsetImpl>& w) { return w.expired(); }),
                       d.recordsets.end());
    d.recordsets.push_back(impl);
    return Recordset(impl);
}

} // namespace platform::data
