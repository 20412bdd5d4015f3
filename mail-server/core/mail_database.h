#pragma once
// The mail database: its schema, its opening and closing, the id counters, the error database
// and the error hook. Every table, column kind, binding column position and index of the mail
// server lives here; the rest of the server reads and writes rows through platform/data.

#include "platform/core/result.h"
#include "platform/data/database.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace mail {

inline constexpr const char* MAIL_DB_FILE = "MailServ.Mdb";
inline constexpr const char* ERROR_DB_FILE = "Errors.Mdb";
inline constexpr const char* TEMP_DB_FILE = "Temp.mdb";
// The database password of a delivered installation; a setting, never a constant of the code
// paths that open the file.
inline constexpr const char* DEFAULT_DATABASE_PASSWORD = "mlokvu";

// Text widths of the schema.
inline constexpr int USER_NAME_WIDTH = 50;
inline constexpr int ADDRESS_WIDTH = 254;
inline constexpr int UNIQUE_ID_WIDTH = 70;

// The table of unique ids (UIDL) of messages stored from a provider's POP3 account whose deletion
// that server has not confirmed yet: a session cut off before its QUIT leaves them on the server,
// and the next session deletes them instead of storing them again. Rows are keyed by the
// account's server address (trimmed) and user name.
inline constexpr const char* FETCHED_UIDS_TABLE = "FetchedUids";
// The longest unique id a POP3 server may give (RFC 1939 7).
inline constexpr int POP3_UID_WIDTH = 70;

// ";pwd=" followed by the password: the one connect string of every opening of the mail database.
std::string connectString(const std::string& password);

// Every table of the mail database, with its columns in their binding order and its indexes.
// InMail carries one column beyond the six the server's code reaches by position: Msg_Uid,
// the message's unique id for POP3 clients, which stays the same when compaction renumbers
// InMailID.
std::vector<platform::data::TableDef> mailSchema();

// The values of the one Options row of a new installation.
struct DeliveredOptions {
    std::string adminName;
    std::string adminPasswordHash; // also stored as that user's User_Password
    std::string dunName = "proxy";
    std::string dunUserName;
    std::string dunPassword;
    std::string scheduleType = "M";
    std::string smtpServer;
    int dialInterval = 30;
    int maxRetries = 3;
    int sendReceive = 1;
    int batchSize = 0;
    long maxSize = 800000;
};

// Creates a new mail database at path, encrypted with password: every table, the one Options
// row and the four IdNos counters. Fails if the file exists.
platform::Status createMailDatabase(platform::data::Workspace& workspace, const std::string& path,
                                    const std::string& password, const DeliveredOptions& options);

// The database-wide objects of the running server. The server has one; the compaction closes
// and reopens mailDb in place.
struct MailDatabases {
    std::string folder;
    std::string mailDbPath;
    std::string errorDbPath;
    std::string password;
    platform::data::Workspace workspace;
    platform::data::Database mailDb;
    platform::data::Database errorDb;
    platform::data::Recordset logTable;
    platform::data::Recordset errorTable;
    // Further connections to MailDb that parts of the server keep (a writing thread's), by owner:
    // each closes them after the work it has in progress. Called before MailDb closes or its
    // file is replaced; the owner opens them again when it next needs them.
    std::map<const void*, std::function<void()>> closeAlongside;
};

// Closes the further connections of closeAlongside.
void closeConnectionsAlongside(MailDatabases& dbs);

// Adds FetchedUids to a database that has none yet.
platform::Status ensureFetchedUidsTable(platform::data::Database& db);

// Opens a mail database file (shared, read-write) with its key. An empty file, or one that the
// key does not open and that cannot be a database (shorter than a page, not whole pages, a
// zeroed header), is reported as damaged, never as a wrong key, and is left exactly as it is.
platform::Result<platform::data::Database> openMailDatabaseFile(platform::data::Workspace& workspace,
                                                                const std::string& path,
                                                                const std::string& password);

// Sets the paths from folder and opens MailDb (shared, read-write, with the password).
platform::Status openMailDb(MailDatabases& dbs, const std::string& folder, const std::string& password);
// Reopens MailDb on its path after the compaction swapped the file.
platform::Status reopenMailDb(MailDatabases& dbs);
// Creates "Errors.Mdb" in the folder with its one table Errors. Failures are passed over: the
// opening that follows reports them.
void CreateErrorsDatabase(platform::data::Workspace& workspace, const std::string& folder);
// Creates the error database when missing, opens it, and opens the Log and Errors tables.
platform::Status openErrorDbAndTables(MailDatabases& dbs);
// Closes LogTable, ErrorTable, MailDb, ErrorDb and the workspace, in that order; reports nothing.
void CloseDatabases(MailDatabases& dbs);

// The next id of a counter of IdNos, ids given out as 32-bit numbers. The caller's name is
// upper-cased in place. A counter without a row is an error (nothing is added); read, increment
// and write happen without any other event in between.
platform::Result<long> GetNextId(platform::data::Database& db, std::string& counterName);

// The central error hook: takes the error and the tags of the failing procedure, and records
// nothing.
void LogError(long number, const std::string& description, const std::string& objectTag,
              const std::string& procedureTag);

// One row of a mailbox or of the outbox as the writers store it.
struct InMailRow {
    std::string data;
    platform::data::Variant inDate;   // Null for mail fetched from the provider
    platform::data::Variant userName; // Null for mail not yet distributed
    long size = 0;
    std::string uniqueId; // empty: a new one is made
};

struct OutMailRow {
    std::string to;
    std::string from;
    std::string data;
    platform::data::OleDate outDate;
};

// A new unique id for a stored message (random, 32 hex digits).
std::string newMessageUid();
// Store one row with an id from its counter; the caller runs the transaction. Returns the id.
platform::Result<long> addInMail(platform::data::Database& db, const InMailRow& row);
// A received message for a mailbox (Size its octets, a new unique id), without copying its text
// into a row first.
platform::Result<long> addInMail(platform::data::Database& db, const std::string& data, platform::data::Variant inDate,
                                 platform::data::Variant userName);
platform::Result<long> addOutMail(platform::data::Database& db, const OutMailRow& row);

} // namespace mail
