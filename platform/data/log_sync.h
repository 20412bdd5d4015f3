#pragma once
// The sync to disk of a database's write-ahead log, taken out of its commits: a commit made with
// the connection's sync left off is in the log (every connection sees it, a crash of the program
// keeps it) but may not survive a power cut until the log file has been synced. LogDurability
// counts such commits and syncs the log file from any thread; one sync makes every commit
// counted before it durable. Syncs of several threads may run at once: a commit made while a sync
// runs does not wait for it to end before its own starts (the disk can serve both with one flush),
// and a sync whose commit an ended one covered returns at once.

#include "platform/core/result.h"

#include <atomic>
#include <mutex>
#include <string>

namespace platform::data::detail {

class LogDurability final {
public:
    explicit LogDurability(std::string databasePath) : m_path(std::move(databasePath)) {}

    // A commit without sync has ended (on the committing thread); returns its number.
    long long noteCommit() { return ++m_committed; }
    // Returns once the log holding commit number `commit` (and every one before it) is on disk.
    // A log that is gone was written back into the database file and removed when the last
    // connection closed, which syncs the file first: then there is nothing left to sync.
    Status syncThrough(long long commit);

private:
    const std::string m_path;
    std::atomic<long long> m_committed{0};
    std::mutex m_mutex;
    long long m_synced = 0;     // under m_mutex
    bool m_folderSynced = false; // under m_mutex: the log's folder entry, once
};

} // namespace platform::data::detail
