#pragma once
// The history database: one encrypted database file whose path is the setting DATABASE_FILE of
// ConfigDatabase (default "Vantorix.mdb" in the user's data folder), with the table HISTORY, one
// row per poll result. The file's key is a random secret kept protected in DATABASE_KEY, made with
// the file. Window thread only.

#include "service-watcher/core/watcher_profile.h"
#include "platform/core/result.h"

#include <memory>
#include <string>

namespace platform::data {
class Database;
class Workspace;
} // namespace platform::data

namespace watcher {

// Text widths of HISTORY; longer texts are cut to them.
constexpr std::size_t HISTORY_HOST_CHARS = 96;
constexpr std::size_t HISTORY_PROTOCOL_CHARS = 12;
constexpr std::size_t HISTORY_MESSAGE_CHARS = 255;
// The protocol as the history stores it: the result handlers write the row's protocol cut to this
// many characters, and View Logs asks for it the same way ("QUOTE OF THE DAY" is "QUOTE OF TH").
constexpr std::size_t HISTORY_PROTOCOL_STORED_CHARS = 11;
std::string HistoryProtocol(const std::string& protocol);

// OnNewDocument's error when the file exists but the profile holds no key for it.
constexpr int HISTORY_KEY_MISSING = 3031;

// The folder of the user's own data files: $XDG_DATA_HOME/pingrel, else ~/.local/share/pingrel
// (made when missing); empty when neither can be told.
std::string DefaultDataFolder();

class HistoryDatabase final {
public:
    HistoryDatabase();
    ~HistoryDatabase();
    HistoryDatabase(const HistoryDatabase&) = delete;
    HistoryDatabase& operator=(const HistoryDatabase&) = delete;

    // Opens (or creates) the file the profile names, writing the default path (Vantorix.mdb in
    // dataFolder) back when unset. A file whose key the profile lost is left alone and gives
    // HISTORY_KEY_MISSING.
    platform::Status OnNewDocument(WatcherProfile& profile, const std::string& dataFolder);
    // After HISTORY_KEY_MISSING: the unreadable file is renamed aside (the name it got is
    // returned) and a new history is made at the profile's path with a new key.
    platform::Result<std::string> StartNewHistory(WatcherProfile& profile, const std::string& dataFolder);
    // Opens the file at path with the key given.
    platform::Status Open(const std::string& path, const std::string& key);
    void OnCloseDocument();
    bool IsOpen() const;
    const std::string& Path() const { return m_path; }

    // One result: host, protocol, port, frequency, response time, message and failure ("0" or
    // "1") as texts; an empty text leaves its field empty.
    platform::Status RecordResults(const std::string& host, const std::string& protocol, const std::string& port,
                                   const std::string& frequency, const std::string& time, const std::string& message,
                                   const std::string& failure);
    // Deletes every row; the number deleted.
    platform::Result<long> ClearLog();
    // The RecordResults between them are one transaction: one write to disk for many rows.
    platform::Status BeginBatch();
    platform::Status EndBatch();
    // True when the open database's file is no longer the file at its path (deleted, or something
    // else put there: another file, a folder), or when a Reopen failed and the path may now be
    // used (nothing there, or a file): then Reopen should be tried.
    bool FileGone() const;
    // After a failed Reopen: no history until a Reopen works.
    bool Lost() const { return m_lost; }
    // Opens the file again at its path with its key: a gone file is made anew; whatever else now
    // stands at the path is never removed or written (the reopen fails instead).
    platform::Status Reopen();
    platform::data::Database* GetDatabase();

private:
    platform::Status ensureTable();
    std::unique_ptr<platform::data::Workspace> m_workspace;
    std::unique_ptr<platform::data::Database> m_database;
    std::string m_path;
    std::string m_key;
    // The open file's identity, to tell it from whatever is later put at its path.
    unsigned long long m_device = 0;
    unsigned long long m_inode = 0;
    bool m_lost = false;
};

} // namespace watcher
