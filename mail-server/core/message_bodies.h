#pragma once
// Large mailbox messages kept outside the database pages. A message of BODY_FILE_THRESHOLD
// octets or more is sealed under a fresh random key into a file of the folder BODIES_FOLDER
// beside the database; its InMail rows keep every column but hold an empty Data, and the table
// MessageBodies ties each row's Msg_Uid to the file's name and key. Deleting an InMail row deletes
// its MessageBodies row in the same transaction (a cascade in the database), so the key is gone
// with the row; the file is removed after the commit, or at the next start when no row names it.
//
// Order of a store: the file is written and on disk (data and folder entry) before the rows'
// transaction commits. A crash before the commit leaves a file no row names (removed at the
// next start), a crash after it a row whose file is whole.
//
// One file serves every mailbox row of a message (each with a MessageBodies row of its own naming
// it) and internal forwards of them; a file goes only once no row names it any more.

#include "platform/core/result.h"
#include "platform/data/database.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mail {

// Messages from this size on go to a file of their own. Stored alone, a file costs more than the
// row at 32 KiB (0.9-1.3 ms against 0.6-0.8 ms), about the same at 64 KiB and far less at 1 MB
// (2.6-4.2 ms against 9 ms). A file also adds a sync of its own before the row's commit, while a
// row's commit no longer holds up the event loop (the log is synced on a worker), so with several
// clients 50 KB messages come in faster in the row than as files.
inline constexpr std::size_t BODY_FILE_THRESHOLD = 64 * 1024;
inline constexpr const char* BODIES_FOLDER = "MailBodies";
inline constexpr const char* BODIES_TABLE = "MessageBodies";
// A body file's name: this many random lower-case hexadecimal digits.
inline constexpr std::size_t BODY_NAME_DIGITS = 32;

// A sealed file of one message's text, not yet or already named by rows.
struct BodyFile {
    std::string name; // inside the bodies folder
    std::string key;  // never shown, logged or exported
};

// The bodies folder of the database in dataFolder.
std::string bodiesFolder(const std::string& dataFolder);

// Makes the bodies folder (0700) when missing; one that is a symbolic link is refused.
platform::Status makeBodiesFolder(const std::string& dataFolder);

// Adds MessageBodies and the cascade from InMail when the database has none yet.
platform::Status ensureBodyTable(platform::data::Database& db);

// A fresh random name and key for a body file (nothing written).
platform::Result<BodyFile> newBodyFile();

// Seals text into a new file of the bodies folder (made 0700 when missing). Touches no database,
// so it may run on any thread.
platform::Result<BodyFile> writeBodyFile(const std::string& dataFolder, std::string_view text);

// The text of a body file of the bodies folder of dataFolder.
platform::Result<std::string> readBodyFile(const std::string& dataFolder, const BodyFile& body);

// A mailbox row for a message whose text is in body (Size size, In_Date and User_Name as given,
// a new Msg_Uid), with its MessageBodies row, inside the caller's transaction. Returns the id.
platform::Result<long> addInMailWithBody(platform::data::Database& db, const BodyFile& body, long size,
                                         platform::data::Variant inDate, platform::data::Variant userName);

// The text of an InMail row read with its Data and Msg_Uid: the Data itself, or the text of the
// row's body file. A body file that is missing, damaged or not authentic is an error, never a
// part of the text.
platform::Result<std::string> messageText(platform::data::Database& db, std::string data, const std::string& uniqueId);

// The start of that text, enough for its header fields: the Data itself, or the first chunk of
// the body file (about 64 KiB), read without the rest of the file.
platform::Result<std::string> messageHead(platform::data::Database& db, std::string data, const std::string& uniqueId);

// Where the text of an InMail row read with its Data and Msg_Uid is kept when it is in a file:
// the file's path and its key; nothing when the text is the row's Data.
struct BodyPath {
    std::string path;
    std::string key;
};
platform::Result<std::optional<BodyPath>> messageFile(platform::data::Database& db, const std::string& data,
                                                      const std::string& uniqueId);

// The body file of the InMail row messageId; nothing when its text is in the row.
platform::Result<std::optional<BodyFile>> bodyOfMessage(platform::data::Database& db, long messageId);

// The body files named by the rows of these unique ids (read before deleting them).
platform::Result<std::vector<std::string>> bodyFilesOf(platform::data::Database& db,
                                                       const std::vector<std::string>& uniqueIds);

// The body files named by the mailbox rows of owner (read before deleting them).
platform::Result<std::vector<std::string>> bodyFilesOfOwner(platform::data::Database& db, const std::string& owner);

// Removes those of the named body files that no row names any more (after a delete committed).
void removeUnreferencedBodies(platform::data::Database& db, const std::vector<std::string>& names);

// Removes every file of the bodies folder that no row names: files of messages whose transaction
// never committed and files of deleted messages. Only while no message is being stored and no
// copy of the database is being made (at start-up). Returns how many it removed.
platform::Result<std::size_t> removeOrphanBodies(platform::data::Database& db);

// Test hook: runs after a body file is on disk, before its rows are written. Empty to remove.
void setBodyWrittenHook(std::function<void(const std::string& path)> hook);
// Runs the hook (by whoever wrote a body file).
void runBodyWrittenHook(const std::string& path);

} // namespace mail
