#pragma once
// The history database: one encrypted database file whose path is the setting DATABASE_FILE of
// ConfigDatabase (default "Vantorix.mdb" in the start folder), with the table HISTORY, one row per
// poll result. The file's key is a random secret kept protected in DATABASE_KEY, made with the
// file. Window thread only.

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

class HistoryDatabase final {
public:
    HistoryDatabase();
    ~HistoryDatabase();
    HistoryDatabase(const HistoryDatabase&) = delete;
    HistoryDatabase& operator=(const HistoryDatabase&) = delete;

    // Opens (or creates) the file the profile names, writing the default path back when unset.
    platform::Status OnNewDocument(WatcherProfile& profile, const std::string& startFolder);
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
    platform::data::Database* GetDatabase();

private:
    platform::Status ensureTable();
    std::unique_ptr<platform::data::Workspace> m_workspace;
    std::unique_ptr<platform::data::Database> m_database;
    std::string m_path;
};

} // namespace watcher
