/*
 * Creates, opens and closes the server's databases and stores mail rows under numbered ids.
 * createMailDatabase builds a new file from mailSchema within one transaction. openMailDb notes
 * the paths and password in MailDatabases and leaves the opening to reopenMailDb, which also adds
 * tables that older files lack. openErrorDbAndTables must come after that, since it opens the Log
 * table through mailDb. addInMail and addOutMail take a number from the IdNos table with GetNextId
 * before they insert.
 */
#include "mail-server/core/mail_database.h"

#include "mail-server/core/message_bodies.h"

#include "platform/core/text.h"

#include <algorithm>
#include <array>
#include <climits>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

namespace mail {

using platform::Error;
using platform::Result;
using platform::Status;
using namespace platform::data;

namespace {

// Zero length is allowed so that an empty string can be stored as such, apart from null.
FieldDef text(const char* name, int width) {
    FieldDef f;
    f.name = name;
    f.kind = FieldKind::Text;
    f.size = width;
    f.allowZeroLength = true;
    return f;
}

// For the kinds without a width; Text columns go through text(), which sets one. A Boolean gets
// the default false, so a row that leaves it out still has a definite value.
FieldDef of(const char* name, FieldKind kind) {
    FieldDef f;
    f.name = name;
    f.kind = kind;
    f.allowZeroLength = kind == FieldKind::Memo;
    if (kind == FieldKind::Boolean) {
        f.defaultValue = Variant(false);
    }
    return f;
}

// Works on its own copy and returns it, so it can be wrapped around of() inside a table's column
// list.
FieldDef withDefault(FieldDef f, Variant value) {
    f.defaultValue = std::move(value);
    return f;
}

IndexDef primaryKey(const char* field) { return IndexDef{"PrimaryKey", {field}, true, true}; }

Status insertOptionsRow(Database& db, const DeliveredOptions& o) {
    auto rs = db.openRecordset("Options", RecordsetType::Table);
    if (!rs) {
        return rs.error();
    }
    // Every column of Options gets a value here, and the names must match those in mailSchema. So
    // must the kinds: Variant::integer goes with the Integer columns, while Dial_Interval is cast
    // because its column is a Long.
    const std::pair<const char*, Variant> values[] = {
        {"System_Admin", o.adminName},
        {"System_Password", o.adminPasswordHash},
        {"Send_Receive", Variant::integer(o.sendReceive)},
        {"Max_Size", Variant(o.maxSize)},
        {"Batch_Size", Variant::integer(o.batchSize)},
        {"DUN_Name", o.dunName},
        {"DUN_UserName", o.dunUserName},
        {"DUN_Password", o.dunPassword},
        {"DUN_Schedule_Type", o.scheduleType},
        {"SMTP_Server", o.smtpServer},
        {"Dial_Interval", Variant(static_cast<long>(o.dialInterval))},
        {"Dial_On_Startup", Variant(false)},
        {"DUN_Max_Retries", Variant::integer(o.maxRetries)},
        {"NormalShutdown", Variant(true)},
        {"Start_at_booting_time", Variant(false)},
    };
    // addNew opens a new row, setField fills it and update() writes it. An early return leaves the
    // row unwritten, and createMailDatabase then rolls back the rest.
    if (auto s = rs->addNew(); !s) {
        return s;
    }
    for (const auto& [name, value] : values) {
        if (auto s = rs->setField(name, value); !s) {
            return s;
        }
    }
    return rs->update();
}

Status insertCounters(Database& db) {
    // The names stand in capitals because GetNextId raises the name it is given before it looks it
    // up. LastId starts at 0, so the first id handed out is 1.
    for (const char* name : {"INMAIL", "OUTMAIL", "AUTORESPONDER", "POP3"}) {
        auto n = db.execute("INSERT INTO IdNos (IdName, LastId) VALUES (?, 0)", {Variant(name)});
        if (!n) {
            return n.error();
        }
    }
    return {};
}

} // namespace

std::string connectString(const std::string& password) { return ";pwd=" + password; }

// The tables for message files and fetched messages are not in this list. Their ensure functions
// create them, both for a new database and for an older one when it is opened.
std::vector<TableDef> mailSchema() {
    std::vector<TableDef> tables;
    tables.push_back({"Options",
                      {text("System_Admin", USER_NAME_WIDTH), text("System_Password", 255),
                       of("Send_Receive", FieldKind::Integer), of("Max_Size", FieldKind::Long),
                       of("Batch_Size", FieldKind::Integer), text("DUN_Name", 255), text("DUN_UserName", 255),
                       text("DUN_Password", 255), text("DUN_Schedule_Type", 1), text("SMTP_Server", 255),
                       of("Dial_Interval", FieldKind::Long), of("Dial_On_Startup", FieldKind::Boolean),
                       of("DUN_Max_Retries", FieldKind::Integer), of("NormalShutdown", FieldKind::Boolean),
                       of("Start_at_booting_time", FieldKind::Boolean)},
                      {}});
    tables.push_back({"Users",
                      {text("User_Name", USER_NAME_WIDTH), text("User_Password", 255), text("User_FullName", 100),
                       text("User_Email", ADDRESS_WIDTH), text("User_Fwd_Address", ADDRESS_WIDTH),
                       text("User_Fwd_Address_Int", USER_NAME_WIDTH),
                       withDefault(of("User_AutoResp_ID", FieldKind::Integer), Variant::integer(0)),
                       text("User_Add1", 100), text("User_Add2", 100), text("User_Add3", 100), text("User_City", 50),
                       text("User_Pin", 20), text("User_Phones", 100)},
                      {primaryKey("User_Name"), IndexDef{"user_email", {"User_Email"}, false, false}}});
    tables.push_back({"AliasEMails", {text("User_Name", USER_NAME_WIDTH), text("Alias_Email", ADDRESS_WIDTH)}, {}});
    tables.push_back({"AutoResponder",
                      {of("AutoResp_Id", FieldKind::Long), of("Data", FieldKind::Memo),
                       of("AutoResp_Date", FieldKind::Date), text("User_Name", USER_NAME_WIDTH)},
                      {primaryKey("AutoResp_Id")}});
    tables.push_back({"InMail",
                      {of("InMailID", FieldKind::Long), of("Data", FieldKind::Memo), of("In_Date", FieldKind::Date),
                       text("User_Name", USER_NAME_WIDTH), of("Size", FieldKind::Long),
                       of("Deleted", FieldKind::Boolean), text("Msg_Uid", UNIQUE_ID_WIDTH)},
                      // The mailbox index serves the POP3 sessions' look-ups by owner. It covers the
                      // listing's columns: in the row they lie after Data, and reaching them there
                      // would read (and decrypt) every page of every message in the mailbox.
                      {primaryKey("InMailID"),
                       IndexDef{"InMail_User", {"User_Name", "Deleted", "InMailID", "Msg_Uid", "Size"}, false, false}}});
    tables.push_back({"OutMail",
                      {of("OutMailID", FieldKind::Long), text("To", ADDRESS_WIDTH), text("From", ADDRESS_WIDTH),
                       of("Data", FieldKind::Memo), of("Out_date", FieldKind::Date),
                       withDefault(of("Send_Retry", FieldKind::Long), Variant(0L))},
                      {primaryKey("OutMailID")}});
    // One row for each counter, found by its name; GetNextId reads and raises LastId here.
    tables.push_back({"IdNos", {text("IdName", 20), of("LastId", FieldKind::Long)}, {primaryKey("IdName")}});
    tables.push_back({"POP3",
                      {of("Server_ID", FieldKind::Long), text("Server_Address", 255), text("Username", 255),
                       text("Password", 255)},
                      {primaryKey("Server_ID")}});
    tables.push_back({"ServerUsage",
                      {of("Date", FieldKind::Date), withDefault(of("Total_Mails_Received", FieldKind::Long), Variant(0L)),
                       withDefault(of("Total_Mails_Sent", FieldKind::Long), Variant(0L))},
                      {primaryKey("Date")}});
    tables.push_back({"NetUsage", {of("Date", FieldKind::Date), of("Online_Minutes", FieldKind::Long)}, {}});
    tables.push_back({"DialSchedule", {of("WeekDay", FieldKind::Integer), of("Time", FieldKind::Date)}, {}});
    tables.push_back({"Log", {of("Date", FieldKind::Date), text("Log", 255)}, {}});
    return tables;
}

// Gives either a database with its tables, options and counters, or an error. If a step inside the
// transaction fails, the work is rolled back and the new file removed, so that a later attempt is
// not stopped by the existence test.
Status createMailDatabase(Workspace& workspace, const std::string& path, const std::string& password,
                          const DeliveredOptions& options) {
    // Tested before anything is created, so the removal further down can only hit a file made by
    // this call.
    if (std::filesystem::exists(path)) {
        return Error{jet::DATABASE_EXISTS, "Database " + path + " already exists."};
    }
    auto db = workspace.createDatabase(path, connectString(password));
    if (!db) {
        return db.error();
    }
    if (auto s = workspace.beginTrans(); !s) {
        return s;
    }
    Status status;
    for (const auto& table : mailSchema()) {
        status = db->createTable(table);
        if (!status) {
            break;
        }
    }
    // Each further step runs only while status is good; the first error therefore passes through
    // to the end unchanged.
    if (status) {
        status = ensureBodyTable(*db);
    }
    if (status) {
        status = ensureFetchedUidsTable(*db);
    }
    if (status) {
        status = insertOptionsRow(*db, options);
    }
    if (status) {
        status = insertCounters(*db);
    }
    if (!status) {
        (void)workspace.rollback();
        // The database is closed before its file is removed. An error of the removal is dropped,
        // because status already holds the one that matters.
        db->close();
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return status;
    }
    status = workspace.commitTrans();
    db->close();
    return status;
}

// Runs at creation and again at each opening of the mail database, so it must do nothing when the
// table is there.
Status ensureFetchedUidsTable(Database& db) {
    if (db.tableExists(FETCHED_UIDS_TABLE)) {
        return {};
    }
    // The three columns form the key, so none may be null. An empty string is still accepted,
    // because text() allows zero length.
    auto required = [](const char* name, int width) {
        FieldDef f = text(name, width);
        f.required = true;
        return f;
    };
    // The key takes server and user name together with the message's id, so the same id may appear
    // again for another mailbox.
    return db.createTable({FETCHED_UIDS_TABLE,
                           {required("Server_Address", 255), required("Username", 255),
                            required("Msg_Uid", POP3_UID_WIDTH)},
                           {IndexDef{"PrimaryKey", {"Server_Address", "Username", "Msg_Uid"}, true, true}}});
}

// The fields are filled before the opening because reopenMailDb works from dbs alone. They stay
// filled when it fails, so it can be called again later without them. The error database gets only
// its path here.
Status openMailDb(MailDatabases& dbs, const std::string& folder, const std::string& password) {
    dbs.folder = folder;
    dbs.mailDbPath = (std::filesystem::path(folder) / MAIL_DB_FILE).string();
    dbs.errorDbPath = (std::filesystem::path(folder) / ERROR_DB_FILE).string();
    dbs.password = password;
    return reopenMailDb(dbs);
}

namespace {

// Pages of a database file are a multiple of 512 octets, and an encrypted file begins with its
// random 16-octet salt.
constexpr std::uintmax_t SMALLEST_PAGE = 512;
constexpr std::size_t SALT_SIZE = 16;

// Why a file cannot be a mail database, or nothing when it may be one.
std::optional<std::string> damageOf(const std::string& path) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        return std::nullopt; // the opening says why
    }
    // A file of 700 bytes is reported, since 700 leaves a remainder of 188 when divided by 512;
    // one of 1024 bytes passes.
    if (size < SMALLEST_PAGE || size % SMALLEST_PAGE != 0) {
        return "the file is " + std::to_string(size) + " bytes long, which is no whole number of pages";
    }
    std::array<char, SALT_SIZE> head{};
    std::ifstream in(path, std::ios::binary);
    // Sixteen random octets are practically never all zero, so a zeroed start means the salt was
    // lost. If the file cannot be read here, no verdict is given.
    if (in.read(head.data(), head.size()) &&
        std::all_of(head.begin(), head.end(), [](char c) { return c == 0; })) {
        return "its header is zeroed";
    }
    // Nothing suspicious was found, so the caller keeps the error it already had.
    return std::nullopt;
}

Error damaged(const std::string& path, const std::string& why) {
    return Error{jet::DAMAGED_DATABASE, "The mail database " + path + " is damaged and cannot be read (" + why +
                                            "). It was left as it is: restore it from a backup."};
}

} // namespace

// Looks for an empty file before the engine opens it and for other damage only afterwards, once
// the engine has refused the password. Errors of other kinds are returned as the engine gave them.
Result<Database> openMailDatabaseFile(Workspace& workspace, const std::string& path, const std::string& password) {
    // An empty file would open as a new, empty database and be written to.
    std::error_code ec;
    // A missing file is no regular file, so it skips this test and is left to the opening below.
    if (std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) == 0 && !ec) {
        return damaged(path, "the file is empty");
    }
    auto db = workspace.openDatabase(path, OpenMode::Shared, Access::ReadWrite, connectString(password));
    // A damaged file can fail with the same error as a wrong password, because its contents no
    // longer fit the key. Only this error is therefore examined again, and without signs of damage
    // it stays a password error.
    if (!db && db.error().code == jet::NOT_A_VALID_PASSWORD) {
        if (auto why = damageOf(path)) {
            return damaged(path, *why);
        }
    }
    return db;
}

// Works from the path and password kept in dbs, so openMailDb must have filled them once.
Status reopenMailDb(MailDatabases& dbs) {
    auto db = openMailDatabaseFile(dbs.workspace, dbs.mailDbPath, dbs.password);
    if (!db) {
        return db.error();
    }
    // mailDb is replaced before the tables are checked. If one of the checks below fails, the
    // caller gets an error although the database is open.
    dbs.mailDb = std::move(*db);
    // Databases made before large messages went to files get the table of their files here, and
    // those made before fetched messages were remembered until their deletion get that table.
    if (auto s = ensureBodyTable(dbs.mailDb); !s) {
        return s;
    }
    return ensureFetchedUidsTable(dbs.mailDb);
}

// Returns nothing when a step fails. openErrorDbAndTables, which calls it, goes on to open the
// database and its Errors table and reports what goes wrong there.
void CreateErrorsDatabase(Workspace& workspace, const std::string& folder) {
    const auto path = (std::filesystem::path(folder) / ERROR_DB_FILE).string();
    // This connect text has no pwd part: unlike the mail database, the error database is made and
    // opened without a password.
    auto created = workspace.createDatabase(path, ";LANGID=0x0409;CP=1252;COUNTRY=0");
    if (!created) {
        return;
    }
    created->close();
    auto db = workspace.openDatabase(path);
    if (!db) {
        return;
    }
    (void)db->execute("CREATE TABLE Errors (ErrDate DateTime, ErrNum Long, ErrDesc Text(50), ErrForm Text(50), "
                      "ErrEvent Text(50))");
    // The CREATE TABLE text does not speak of zero length, so empty strings are allowed
    // afterwards, column by column.
    for (const char* field : {"ErrDesc", "ErrForm", "ErrEvent"}) {
        (void)db->setAllowZeroLength("Errors", field, true);
    }
    db->close();
}

// Needs an open mailDb, because the Log table lies there while Errors lies in the error database.
// Both recordsets stay open in dbs until CloseDatabases.
Status openErrorDbAndTables(MailDatabases& dbs) {
    if (!std::filesystem::exists(dbs.errorDbPath)) {
        CreateErrorsDatabase(dbs.workspace, dbs.folder);
    }
    auto errorDb = dbs.workspace.openDatabase(dbs.errorDbPath);
    if (!errorDb) {
        return errorDb.error();
    }
    dbs.errorDb = std::move(*errorDb);
    auto log = dbs.mailDb.openRecordset("Log", RecordsetType::Table);
    if (!log) {
        return log.error();
    }
    dbs.logTable = std::move(*log);
    auto errors = dbs.errorDb.openRecordset("Errors", RecordsetType::Table);
    if (!errors) {
        return errors.error();
    }
    dbs.errorTable = std::move(*errors);
    return {};
}

void closeConnectionsAlongside(MailDatabases& dbs) {
    // A close function must not add or remove entries of closeAlongside, since this loop is still
    // walking through it.
    for (auto& [owner, close] : dbs.closeAlongside) {
        close();
    }
}

// Goes from the dependent to the depended on: connections kept by others, then the two recordsets,
// then the databases they belong to, and the workspace last. The paths and the password stay in
// dbs.
void CloseDatabases(MailDatabases& dbs) {
    closeConnectionsAlongside(dbs);
    dbs.logTable.close();
    dbs.errorTable.close();
    dbs.mailDb.close();
    dbs.errorDb.close();
    dbs.workspace.close();
}

// Gives the next number of a counter and leaves counterName in capitals in the caller's variable,
// which is why callers pass a named string. With LastId at 41 it tries to write 42. If another
// connection wrote 42 first, the condition LastId = 41 matches no row, and the next round reads 42
// and tries 43.
Result<long> GetNextId(Database& db, std::string& counterName) {
    counterName = platform::toUpperAscii(counterName);
    // Plain statements rather than a table recordset: every stored message takes an id, and a
    // prepared statement costs far less than loading the table's index. The number is taken only
    // if nobody took it meanwhile (another connection, outside a transaction), else read again.
    for (;;) {
        auto rs = db.openRecordset("SELECT LastId FROM IdNos WHERE IdName = ?", RecordsetType::Snapshot,
                                   {Variant(counterName)});
        if (!rs) {
            return rs.error();
        }
        if (rs->eof()) {
            return Error{jet::NO_CURRENT_RECORD, "No id counter named " + counterName + "."};
        }
        auto last = rs->field(0);
        if (!last) {
            return last.error();
        }
        // The reading is ended before the update of the same row begins.
        rs->close();
        // The column holds 32 bits while a C++ long may hold 64, so the limit is tested
        // explicitly. The last id given out is 2147483647; after that the counter reports an error
        // instead of wrapping round.
        if (last->toLong() >= INT32_MAX) {
            return Error{jet::NUMERIC_OVERFLOW, "The id counter " + counterName + " is exhausted."};
        }
        const long next = last->toLong() + 1;
        // A null LastId needs a statement of its own: in SQL, LastId = NULL is true for no row, so
        // the ordinary update would change nothing and the loop would go round for ever.
        auto n = last->isNull()
                     ? db.execute("UPDATE IdNos SET LastId = ? WHERE IdName = ? AND LastId IS NULL",
                                  {Variant(next), Variant(counterName)})
                     : db.execute("UPDATE IdNos SET LastId = ? WHERE IdName = ? AND LastId = ?",
                                  {Variant(next), Variant(counterName), Variant(last->toLong())});
        if (!n) {
            return n.error();
        }
        // One changed row means the number belongs to this caller. With no changed row, somebody
        // else was faster and the counter is read again.
        if (*n > 0) {
            return next;
        }
    }
}

void LogError(long, const std::string&, const std::string&, const std::string&) {}

// Makes 32 hexadecimal digits from two 64-bit random numbers, so the Msg_Uid column must be at
// least that wide. Each thread has its own generator, seeded at its first use, and so no lock is
// needed.
std::string newMessageUid() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char HEX[] = "0123456789abcdef";
    std::string uid;
    for (int half = 0; half < 2; ++half) {
        auto bits = generator();
        // Sixteen digits of four bits use up one number, lowest bits first: a value ending in 2F
        // adds "f" and then "2".
        for (int i = 0; i < 16; ++i, bits >>= 4) {
            uid.push_back(HEX[bits & 0xF]);
        }
    }
    return uid;
}

namespace {

// Common end of both addInMail forms. The id is taken before the insert, so if the insert fails
// outside a transaction that number is spent and leaves a gap.
Result<long> insertInMail(Database& db, Variant data, Variant inDate, Variant userName, long size,
                          const std::string& uniqueId) {
    std::string counter = "INMAIL";
    auto id = GetNextId(db, counter);
    if (!id) {
        return id.error();
    }
    // New mail always starts as not deleted. A unique id brought by the caller is kept, and an
    // empty one is replaced by a new one.
    auto n = db.execute("INSERT INTO InMail (InMailID, Data, In_Date, User_Name, [Size], Deleted, Msg_Uid) "
                        "VALUES (?, ?, ?, ?, ?, False, ?)",
                        {Variant(*id), std::move(data), std::move(inDate), std::move(userName), Variant(size),
                         Variant(uniqueId.empty() ? newMessageUid() : uniqueId)});
    if (!n) {
        return n.error();
    }
    return *id;
}

} // namespace

// Stores row.size as given, without comparing it with the length of row.data; the caller answers
// for it.
Result<long> addInMail(Database& db, const InMailRow& row) {
    return insertInMail(db, Variant(row.data), row.inDate, row.userName, row.size, row.uniqueId);
}

// For a text that is stored whole: the size is its length in bytes, and the empty last argument
// makes insertInMail draw a new unique id.
Result<long> addInMail(Database& db, const std::string& data, Variant inDate, Variant userName) {
    return insertInMail(db, Variant(data), std::move(inDate), std::move(userName), static_cast<long>(data.size()), {});
}

// Ids come from the OUTMAIL counter, which runs apart from INMAIL, so an outgoing and a received
// message may bear the same number.
Result<long> addOutMail(Database& db, const OutMailRow& row) {
    std::string counter = "OUTMAIL";
    auto id = GetNextId(db, counter);
    if (!id) {
        return id.error();
    }
    // To and From are words of SQL itself and need the brackets to be read as column names.
    // Send_Retry begins at 0 for each new message.
    auto n = db.execute("INSERT INTO OutMail (OutMailID, [To], [From], Data, Out_date, Send_Retry) "
                        "VALUES (?, ?, ?, ?, ?, 0)",
                        {Variant(*id), Variant(row.to), Variant(row.from), Variant(row.data), Variant(row.outDate)});
    if (!n) {
        return n.error();
    }
    return *id;
}

} // namespace mail
