#pragma once
// Backup and restore of the mail database through the archivers zip and unzip (started by
// argument vector and waited for). The archive is always "MailServ.Zip" with the entry
// "MailServ.Mdb" and one entry for each file of a large message (named as in the bodies folder),
// in an absolute folder that exists; the drive entries "A" and "B" are folders
// set in tarvexmail.ini:
//
//   [Backup]
//   DriveA=/media/backup
//   DriveB=/srv/backups/mail
//
// Backup takes a consistent copy of the database on a connection of its own (the server's goes on
// writing), so it can run on a worker; zips it in a private folder inside the data folder, tests
// the archive, and puts it in place with mode 0600: first as a file made exclusively beside it,
// then in one rename, so an older archive is replaced only by a tested one. The copy stays
// encrypted with the database key; the provider passwords, which the server keeps protected with
// its user's key, are in clear inside it, so that another installation can use them.
//
// Restore extracts only the entry "MailServ.Mdb" (no path from the archive is used) into a private
// folder in the data folder, opens it with the database key and checks its tables, then extracts
// the message files its rows name (names of the form this server makes, nothing else) and opens
// each with its key; an archive of an older version has none. An archive of another installation
// opens with that installation's database key (its recovery key, which tarvexmail-setup shows)
// and is given this installation's key. Only a checked copy is put in place of the database, its
// message files first, with one atomic rename, after the server has shut down.

#include "platform/core/result.h"

#include <string>

namespace mail {

struct ServerContext;

inline constexpr const char* BACKUP_ARCHIVE = "MailServ.Zip";
inline constexpr const char* BACKUP_SECTION = "Backup";
// The archive does not open with this installation's key: a recovery key is needed.
inline constexpr long RECOVERY_KEY_NEEDED = 3031;

// What a backup or restore job needs of the running server, taken on the event loop so that the
// job itself may run on any thread.
struct BackupSource {
    std::string dataFolder;
    std::string databasePath;
    std::string databaseKey;
};
BackupSource backupSourceOf(const ServerContext& ctx);

// The folder of a drive entry ("A", "B") from tarvexmail.ini, or the typed folder for "OTHER":
// refused when unset, relative or not an existing folder.
platform::Result<std::string> backupFolder(const std::string& dataFolder, const std::string& entry,
                                           const std::string& typed);

// Writes folder/MailServ.Zip from the mail database; on any thread.
platform::Status writeBackup(const BackupSource& source, const std::string& folder);
// The same on this thread.
platform::Status backupDatabase(ServerContext& ctx, const std::string& folder);

// A database taken out of an archive and checked, waiting in a private folder of the data folder
// until it replaces the live one or is dropped (the destructor removes it).
class RestoredDatabase final {
public:
    RestoredDatabase() = default;
    ~RestoredDatabase();
    RestoredDatabase(RestoredDatabase&& other) noexcept;
    RestoredDatabase& operator=(RestoredDatabase&& other) noexcept;
    const std::string& path() const { return m_path; }

private:
    friend platform::Result<RestoredDatabase> extractArchive(const BackupSource& source, const std::string& folder,
                                                             const std::string& recoveryKey);
    friend platform::Status replaceLiveDatabase(const ServerContext& ctx, RestoredDatabase& restored);
    std::string m_folder;
    std::string m_path;
    std::string m_bodies; // the files of its large messages, when it has any
};

// Refuses while a POP3 session holds a mailbox, a distribution or the provider session runs.
platform::Status checkServerIsQuiet(const ServerContext& ctx);

// The restore's first half, with the server serving, on any thread: extracts and checks the
// archive's database. An archive that does not open with this installation's key is opened with
// recoveryKey when one is given (and then given this installation's key), else refused with
// RECOVERY_KEY_NEEDED. Any failure leaves the live database untouched.
platform::Result<RestoredDatabase> extractArchive(const BackupSource& source, const std::string& folder,
                                                  const std::string& recoveryKey = {});
// The quiet check and extractArchive, on this thread.
platform::Result<RestoredDatabase> extractDatabase(ServerContext& ctx, const std::string& folder,
                                                   const std::string& recoveryKey = {});

// The second half, after the server's shutdown closed the databases: the checked copy takes the
// live database's place in one rename. The private folder goes, whatever the outcome.
platform::Status replaceLiveDatabase(const ServerContext& ctx, RestoredDatabase& restored);

} // namespace mail
