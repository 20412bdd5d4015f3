#pragma once
// The programs' database engine: workspaces with transactions, databases opened with a connect
// string whose ";pwd=" is the encryption key, table definitions, and recordsets of three kinds
// (table, dynaset, snapshot) with the Jet behaviour the programs rely on: text compares and keys
// ignore case, Null differs from "", yes/no is never Null, and failures carry Jet error numbers.
// Values from outside are bound as parameters ('?' in SQL and criteria texts), never pasted.
// One connection belongs to one thread.

#include "platform/core/result.h"
#include "platform/data/variant.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::data {

// Error numbers the programs branch on.
namespace jet {
inline constexpr long INVALID_ARGUMENT = 3001;
inline constexpr long OBJECT_CLOSED = 3420;
inline constexpr long NO_CURRENT_INDEX = 3019;
inline constexpr long UPDATE_WITHOUT_EDIT = 3020;
inline constexpr long NO_CURRENT_RECORD = 3021;
inline constexpr long DUPLICATE_KEY = 3022;
inline constexpr long FILE_NOT_FOUND = 3024;
inline constexpr long DISK_FULL = 3026;
inline constexpr long READ_ONLY = 3027;
inline constexpr long NOT_A_VALID_PASSWORD = 3031;
inline constexpr long DISK_ERROR = 3043;
inline constexpr long INVALID_PATH = 3044;
inline constexpr long DAMAGED_DATABASE = 3049;
inline constexpr long FILE_IN_USE = 3045;
inline constexpr long TOO_FEW_PARAMETERS = 3061;
inline constexpr long SYNTAX_ERROR = 3075;
inline constexpr long TABLE_NOT_FOUND = 3078;
inline constexpr long RECORD_DELETED = 3167;
inline constexpr long DATABASE_EXISTS = 3204;
inline constexpr long RECORD_LOCKED = 3218;
inline constexpr long NOT_SUPPORTED = 3251;
inline constexpr long ITEM_NOT_FOUND = 3265;
inline constexpr long INDEX_EXISTS = 3284;
inline constexpr long FIELD_DEFINITION = 3292;
inline constexpr long REQUIRED_NULL = 3314;
inline constexpr long ZERO_LENGTH = 3315;
inline constexpr long NOT_UPDATABLE = 3326;
inline constexpr long NUMERIC_OVERFLOW = 3349;
inline constexpr long CONVERSION = 3421;
} // namespace jet

enum class FieldKind { Text, Memo, Integer, Long, Double, Boolean, Date, Binary, Counter };

struct FieldDef {
    std::string name;
    FieldKind kind = FieldKind::Text;
    int size = 255;               // text width
    bool allowZeroLength = false; // "" may be stored (Jet's default is no)
    bool required = false;        // Null may not be stored
    Variant defaultValue;         // used when a new row leaves the field unset; Null = none
};

struct IndexDef {
    std::string name; // "PrimaryKey" for the primary index
    std::vector<std::string> fields;
    bool primary = false;
    bool unique = false;
};

struct TableDef {
    std::string name;
    std::vector<FieldDef> fields; // in this order: programs reach fields by position
    std::vector<IndexDef> indexes;
};

// What a table's field looks like to the program.
struct FieldInfo {
    std::string name;
    FieldKind kind = FieldKind::Text;
    int size = 0;
    bool allowZeroLength = true;
    bool required = false;
};

enum class OpenMode { Shared, Exclusive };
enum class Access { ReadWrite, ReadOnly };
enum class RecordsetType { Table, Dynaset, Snapshot };
// What a recordset's copy buffer holds: nothing, an edited row, or a new row.
enum class EditMode { None, Edit, Add };

struct Bookmark {
    long long value = 0;
    bool operator==(const Bookmark&) const = default;
};

// The write-ahead log of a database opened shared and read-write is kept under about this size:
// once it reaches it, the committing connection writes it back and cuts its file to nothing
// (unless a reader still needs part of it: then that part waits for the next commit), and a log
// that starts over is cut back to it. What a killed program leaves in the log, and so the room
// that writing it back may need on a full disk, stays within it and the last transaction.
inline constexpr long long LOG_LIMIT_BYTES = 4 * 1024 * 1024;

// How often the write-ahead log of a database opened shared and read-write went back into the
// file: a thread of the database's own does that, not the connection that commits.
struct CheckpointCounts {
    long long background = 0; // by the database's thread
    long long onWriter = 0;   // by the committing connection, the log having reached its hard limit
};

class DatabaseImpl;
class RecordsetImpl;
class WorkspaceImpl;

class Recordset final {
public:
    Recordset();
    ~Recordset();
    Recordset(Recordset&&) noexcept;
    Recordset& operator=(Recordset&&) noexcept;

    RecordsetType type() const;
    bool isOpen() const;

    bool eof() const;
    bool bof() const;
    bool noMatch() const;
    // Table: the rows of the table now; dynaset and snapshot: the rows of the set.
    Result<long> recordCount();

    Status moveFirst();
    Status moveLast();
    Status moveNext();
    Status movePrevious();
    Status move(long rows);

    Result<Bookmark> bookmark() const;
    Status setBookmark(Bookmark mark);
    Result<Bookmark> lastModified() const;

    // Table recordsets: choose an index by name ("PrimaryKey"), then Seek with one value per
    // index field and a comparison "=", "<", "<=", ">", ">=". Sets NoMatch.
    Status setIndex(std::string_view indexName);
    Status seek(std::string_view comparison, const std::vector<Variant>& keys);

    // Criteria in Jet syntax ("User_Email = ?") with '?' bound to params in order. Sets NoMatch;
    // without a match the current record stays where it was.
    Status findFirst(std::string_view criteria, const std::vector<Variant>& params = {});
    Status findNext(std::string_view criteria, const std::vector<Variant>& params = {});
    Status findPrevious(std::string_view criteria, const std::vector<Variant>& params = {});
    Status findLast(std::string_view criteria, const std::vector<Variant>& params = {});
    // The common form: field equals value (text ignoring case). `field` must name a field of the
    // recordset (ITEM_NOT_FOUND otherwise).
    Status findFirstEqual(std::string_view field, const Variant& value);
    Status findNextEqual(std::string_view field, const Variant& value);

    int fieldCount() const;
    Result<std::string> fieldName(int position) const;
    // The field's kind when it comes from a table column; nothing for computed values.
    std::optional<FieldKind> fieldKind(int position) const;
    Result<Variant> field(std::string_view name);
    Result<Variant> field(int position); // 0-based, in table order
    Status setField(std::string_view name, const Variant& value);
    Status setField(int position, const Variant& value);

    Status addNew();
    Status edit();
    EditMode editMode() const;
    Status update();
    Status cancelUpdate();
    Status deleteRecord();

    Status requery(const std::vector<Variant>& params = {});
    void close();

private:
    friend class Database;
    explicit Recordset(std::shared_ptr<RecordsetImpl> impl);
    std::shared_ptr<RecordsetImpl> m_impl;
};

class Database final {
public:
    Database();
    ~Database();
    Database(Database&&) noexcept;
    Database& operator=(Database&&) noexcept;

    bool isOpen() const;
    const std::string& path() const;

    // source: a table name or a SELECT text in Jet syntax with '?' parameters.
    Result<Recordset> openRecordset(std::string_view source, RecordsetType type = RecordsetType::Dynaset,
                                    const std::vector<Variant>& params = {});
    // Runs one statement in Jet syntax; returns the number of rows it changed.
    Result<long> execute(std::string_view sql, const std::vector<Variant>& params = {});
    long recordsAffected() const;

    Status createTable(const TableDef& table);
    Status createIndex(std::string_view table, const IndexDef& index);
    Status appendField(std::string_view table, const FieldDef& field);
    Status setAllowZeroLength(std::string_view table, std::string_view field, bool allow);
    // Makes deleting a row of parentTable delete, in the same statement and transaction, the
    // rows of childTable whose childField equals the deleted row's parentField (an SQLite
    // trigger of that name, kept by copies and compactions). Nothing happens when a trigger of
    // that name exists; either table missing gives 3078.
    Status cascadeDeletes(std::string_view name, std::string_view parentTable, std::string_view parentField,
                          std::string_view childTable, std::string_view childField);
    // Writes a consistent copy of the database, encrypted with the same key, into the new file
    // target (which must not exist; 3204 otherwise). The copy is read inside one read
    // transaction, so it holds every row committed before it began (what is still in the
    // write-ahead log included) and nothing half-written, while other connections go on writing.
    // Not inside a transaction of this connection. A failed copy is removed.
    Status copyTo(const std::string& target);
    bool tableExists(std::string_view table);
    Result<std::vector<FieldInfo>> tableFields(std::string_view table);
    Result<std::vector<IndexDef>> tableIndexes(std::string_view table);

    CheckpointCounts checkpointCounts() const;
    // Waits up to timeoutMs until the database's thread has written back into the file every
    // commit made so far; false when it has not (or the database has no such thread).
    bool waitUntilWrittenBack(int timeoutMs);

    void close();

private:
    friend class Workspace;
    explicit Database(std::shared_ptr<DatabaseImpl> impl);
    std::shared_ptr<DatabaseImpl> m_impl;
};

namespace detail {
class LogDurability;
}

// What makes the commits of Workspace::commitTransDeferringSync durable. Callable from any thread
// (also after the databases closed), as often as wanted; an empty one has nothing to sync.
class LogSync final {
public:
    // Returns once those commits (and every earlier one of the same connections) are on disk.
    Status operator()() const;

private:
    friend class Workspace;
    struct Log {
        std::shared_ptr<detail::LogDurability> durability;
        long long commit = 0;
    };
    std::vector<Log> m_logs;
};

// A session of the engine: opens and creates databases, and runs transactions over every
// database it has open. Transactions nest (up to five levels, as the programs expect).
class Workspace final {
public:
    Workspace();
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    // connect: ";pwd=secret" encrypts the file with that key; empty or no pwd = no encryption.
    Result<Database> openDatabase(const std::string& path, OpenMode mode = OpenMode::Shared,
                                  Access access = Access::ReadWrite, std::string_view connect = {});
    // locale: accepted and ignored, apart from a ";pwd=" part, which sets the key.
    Result<Database> createDatabase(const std::string& path, std::string_view locale = {});
    // Copies source into the new file target (which must not exist). The copy keeps the
    // source's key unless targetLocale names another ";pwd=". Needs the source to itself.
    Status compactDatabase(const std::string& source, const std::string& target, std::string_view connect = {},
                           std::string_view targetLocale = {});
    // Puts the database file source in the place of target with one atomic rename (a compacted
    // copy taking the place of its original). Each file is first opened alone with the key of
    // connect and closed again: that writes back what its write-ahead log still holds and proves
    // that no connection uses it (3045 otherwise). Then the engine's side files of both names are
    // removed, so the moved file never meets the log of the file it replaces. A failure before
    // the rename leaves both files as they were.
    Status replaceDatabase(const std::string& source, const std::string& target, std::string_view connect = {});

    // The outermost level takes the write lock at once and waits up to the busy time-out for
    // another writer; RECORD_LOCKED when it is still held then.
    Status beginTrans();
    // A commit that fails rolls the transaction back (no half-open transaction stays behind).
    Status commitTrans();
    // A transaction whose commit does not wait for the disk: begun with beginTransDeferringSync
    // and ended with commitTransDeferringSync, the transaction is in the write-ahead logs when
    // the commit returns (every connection sees it, and a crash of the program keeps it), and the
    // LogSync returned, run on any thread, waits until it would survive a power cut too. So the
    // committing thread goes on while the disk writes. Inner levels behave as beginTrans and
    // commitTrans; so does commitTrans on such a transaction (it syncs before it returns), and a
    // commit of any other transaction gives an empty LogSync (it was synced already).
    Status beginTransDeferringSync();
    Result<LogSync> commitTransDeferringSync();
    Status rollback();
    // True while a transaction of this workspace is open (any level).
    bool inTransaction() const;
    void close();

private:
    std::shared_ptr<WorkspaceImpl> m_impl;
};

// Deletes a closed database file together with the engine's side files of its name (its
// write-ahead log, shared-memory index and journal), so that a new file made under that name
// never meets them. A missing file is no error.
Status removeDatabaseFile(const std::string& path);

// The key that ";pwd=" names in a connect string ("" when none).
std::string passwordFromConnect(std::string_view connect);

} // namespace platform::data
