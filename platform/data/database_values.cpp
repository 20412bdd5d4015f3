// Between the programs' values and SQLite's: Jet numbers for what SQLite reports, values bound to
// statements and read from their rows, the kinds of declared columns, and the conversion of a
// value to what a field stores.
#include "platform/data/database_impl.h"

#include <charconv>
#include <cmath>

namespace platform::data::detail {

// Looks at the extended code first, because only that tells the constraint failures apart, then at
// the primary code in the low byte. For example 2067 (SQLITE_CONSTRAINT_UNIQUE) has the primary
// code 19. Extended codes without a case of their own, such as those of SQLITE_BUSY, are caught by
// the second switch.
Error mapError(sqlite3* db, int rc, std::string_view what) {
    // Copied at once, since the next call on the connection may replace SQLite's text. Without a
    // connection only the general text for the code is available.
    const std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const int primary = rc & 0xff;
    // Takes the name after the prefix and drops any table or schema before the last dot: "NOT NULL
    // constraint failed: Users.User_Name" gives "User_Name". A missing prefix gives an empty name.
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
    // Zero-length checks are recognised by "azl_" in the constraint's name, with the field name
    // after it; renaming those constraints would break this. Any other CHECK failure ends as
    // INVALID_ARGUMENT with SQLite's message.
    case SQLITE_CONSTRAINT_CHECK:
        if (message.find("azl_") != std::string::npos) {
            return makeError(jet::ZERO_LENGTH, "Field '" + field("azl_") + "' cannot be a zero-length string.");
        }
        break;
    default:
        break;
    }
    switch (primary) {
    // SQLite reports this when the content does not read as a database, so a file of another kind
    // gets the password message too.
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
    // SQLITE_ERROR covers many causes, so only the message text tells them apart. The order
    // matters: whatever matches none of the tests is reported as a syntax error.
    case SQLITE_ERROR:
        // A failed copy (the compaction's export) reports a full disk this way.
        if (message.find("disk is full") != std::string::npos) {
            return makeError(jet::DISK_FULL, "Not enough space on disk: " + message);
        }
        if (message.rfind("no such table: ", 0) == 0) {
            return makeError(jet::TABLE_NOT_FOUND,
                             "The database engine cannot find the input table or query '" + field("table: ") + "'.");
        }
        // An unknown name is treated as a parameter that was given no value, hence this code and
        // not one for a missing column.
        if (message.rfind("no such column: ", 0) == 0) {
            return makeError(jet::TOO_FEW_PARAMETERS,
                             "Too few parameters. Expected 1. (unknown name '" + field("column: ") + "')");
        }
        if (message.find("already exists") != std::string::npos) {
            return makeError(3010, message);
        }
        // The statement is cut to 120 so that a long one does not swamp the message.
        return makeError(jet::SYNTAX_ERROR, "Syntax error in query expression '" + cleanLine(what, 120) + "': " +
                                                message);
    default:
        break;
    }
    return makeError(jet::INVALID_ARGUMENT, message);
}

// The index counts from 1, as in SQLite. Text and binary are bound with SQLITE_STATIC, so SQLite
// keeps a pointer and makes no copy: the Variant must stay alive and unchanged until the statement
// has finished with it or the parameter is bound anew.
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
    // A date is stored as its day number in a double, which readColumn turns back into an OleDate.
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

// Binds from position first onwards and leaves the earlier ones to the caller: with 5 parameters
// and first 3, exactly 3 values are expected. The count is checked before anything is bound,
// because SQLite would silently treat an unbound parameter as NULL.
Status bindAll(sqlite3_stmt* stmt, const std::vector<Variant>& params, int first) {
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

// Reads the number after the first bracket: "VARCHAR(50)" gives 50. No bracket, no digits straight
// after it, or a size of 0 gives no limit; from_chars leaves n at 0 when it cannot parse.
std::optional<int> textSize(std::string_view decl) {
    const std::size_t open = decl.find('(');
    if (open == std::string_view::npos) {
        return std::nullopt;
    }
    int n = 0;
    std::from_chars(decl.data() + open + 1, decl.data() + decl.size(), n);
    return n > 0 ? std::optional<int>(n) : std::nullopt;
}


// Exact names are tested before the substrings, because LONGTEXT contains TEXT and SMALLINT
// contains INT and would otherwise become Text and Long. A null declaration, which SQLite gives
// for an expression, yields no kind, and readColumn then goes by the stored type.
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
    // Whatever matches nothing above counts as a number, REAL and DOUBLE among them.
    return FieldKind::Double;
}

namespace {

// Accepts the text only if all of it is a number after trimming: " 3.5 " passes, "12abc" and an
// empty string do not. from_chars ignores the locale, so the decimal sign is always a point.
bool parseWhole(std::string_view text, double& out) {
    text = trim(text);
    if (text.empty()) {
        return false;
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// Counts characters by skipping UTF-8 continuation bytes (binary 10xxxxxx), so a two-byte "é"
// counts as 1.
std::size_t utf8Length(std::string_view s) {
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

} // namespace

Result<Variant> coerce(const Variant& v, FieldKind kind, int size, const std::string& name) {
    auto conversion = [&] {
        return makeError(jet::CONVERSION, "Data type conversion error in field '" + name + "'.");
    };
    // Text must parse as a number and binary is refused; the other types convert directly. Null
    // never gets here, as it is handled before the first use.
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
    // A Boolean field has no Null state, so Null becomes false; readColumn applies the same rule
    // when reading.
    if (v.isNull()) {
        return kind == FieldKind::Boolean ? Variant(false) : Variant();
    }
    double d = 0;
    switch (kind) {
    case FieldKind::Text:
    case FieldKind::Memo: {
        std::string t = v.toText();
        // The limit counts characters, not bytes, and applies to Text alone; Memo has none.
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
        // Rounding comes before the range check, with halves going to the even number in the
        // default mode: 2.5 becomes 2, while 32767.5 becomes 32768 and overflows an Integer.
        d = std::nearbyint(d);
        const double limit = kind == FieldKind::Integer ? 32768.0 : 2147483648.0;
        // The lower bound is allowed and the upper is not, giving -32768 to 32767 for Integer.
        // This must precede the casts, as casting a double that does not fit is undefined.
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
        // Text that is none of these words is tried as a number, so "0" is false, "-1" is true and
        // "maybe" is a conversion error.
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
        // Text goes to the date parser alone and is not retried as a number; other values are
        // taken as the day number.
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
    // Asked before any value is read, because SQLite leaves the type undefined once a read has
    // converted the column.
    const int type = sqlite3_column_type(stmt, i);
    if (type == SQLITE_NULL) {
        return kind == FieldKind::Boolean ? Variant(false) : Variant();
    }
    // The text is fetched before its length, since fetching may convert the value and change the
    // byte count. Using the length keeps embedded zero bytes.
    auto text = [&] {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
    };
    // Without a declared kind the stored type decides, and a blob falls through to the Binary case
    // below.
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
    // A declared kind wins over the stored type and SQLite converts as needed, so text without
    // leading digits in a Long column reads as 0.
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
        // Read as a double so that a stored 0.5 counts as true; an integer read would cut it to 0.
        return Variant(sqlite3_column_double(stmt, i) != 0);
    case FieldKind::Date:
        return Variant(OleDate{sqlite3_column_double(stmt, i)});
    case FieldKind::Binary: {
        // A zero-length blob comes back as a null pointer with n 0, which makes an empty range and
        // so an empty binary value, not Null.
        const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
        const int n = sqlite3_column_bytes(stmt, i);
        return Variant::binary(std::vector<unsigned char>(p, p + n));
    }
    }
    return Variant();
}

Error closedError() { return makeError(jet::OBJECT_CLOSED, "Object invalid or no longer set."); }
Error noCurrentRecord() { return makeError(jet::NO_CURRENT_RECORD, "No current record."); }

} // namespace platform::data::detail
