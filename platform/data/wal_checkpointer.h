#pragma once
// Writes the write-ahead log of a database back into its file on a thread of its own, so that the
// connection that commits does not pay for it. The writer's commits report how far the log has
// grown (a hook on the writer's connection); past WAL_CHECKPOINT_FRAMES new frames the thread
// copies what it can without waiting for anybody (a passive checkpoint), and once no commit has
// come for WAL_IDLE_MS it copies what the last commits left. When the writer has gone on during a
// checkpoint, the thread syncs what it copied and, WAL_CATCH_UP_FRAMES behind or more, copies
// again at once. The log starts over only when a writer begins after a checkpoint that copied all
// of it; should it still reach WAL_HARD_LIMIT_FRAMES (the writer never pausing long enough, or a
// reader having held its end), the writer checkpoints after its commit itself once a checkpoint of
// the thread has ended, so that its next transaction starts the log over in the same file when no
// reader needs it (without waiting for readers: otherwise it copies what it can, and tries again
// at its next commit). The thread has its own connection, made by the owner's opener (same key and cipher settings) when it first has
// work. Commits stay as durable as before: they are synced to the log before they return,
// whoever writes the log back later. Only for connections in shared locking mode: an exclusive
// one admits no second connection.

#include "platform/data/database.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

struct sqlite3;

namespace platform::data::detail {

// Frames (pages) of new log that make the thread write back: about 1 MB of 4096-byte pages, so
// that the thread keeps close behind a writer that never pauses.
inline constexpr int WAL_CHECKPOINT_FRAMES = 256;
// A log this long (LOG_LIMIT_BYTES of 4096-byte pages with their frame headers, about SQLite's
// own point) is written back by the writer itself and then starts over in place, so the log never
// takes more disk than that. A burst of commits (deleting mail one message at a time on a full
// disk) must not grow it further; by then the thread has copied most of it and the writer copies
// only the rest.
inline constexpr int WAL_FRAME_BYTES = 4096 + 24;
inline constexpr int WAL_HARD_LIMIT_FRAMES = static_cast<int>(LOG_LIMIT_BYTES / WAL_FRAME_BYTES);
// Frames still to copy after a checkpoint of the thread (the writer having gone on meanwhile) that
// make it copy again at once: about two groups of 50 KB messages.
inline constexpr int WAL_CATCH_UP_FRAMES = 64;
// Time without commits after which the rest of the log is written back.
inline constexpr int WAL_IDLE_MS = 250;

class WalCheckpointer final {
public:
    // Opens the thread's connection to the writer's file; nullptr when that fails.
    using Opener = std::function<sqlite3*()>;

    // Installs the commit hook on writer (which replaces SQLite's own checkpoint after commits).
    // The thread starts at the first commit.
    WalCheckpointer(sqlite3* writer, Opener opener);
    // Stops the thread (see stop()).
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

    // Removes the hook, ends the thread after the checkpoint it runs (if any) and closes its
    // connection. Called before the writer's connection closes, so the writer is the last one
    // and its close writes the rest of the log back.
    void stop();

    CheckpointCounts counts() const;
    // Waits until everything committed before the call has been written back by the thread, at
    // most timeoutMs; false when that did not happen in time.
    bool waitUntilWrittenBack(int timeoutMs);

private:
    static int onCommit(void* self, sqlite3* db, const char* name, int frames);
    void committed(sqlite3* db, const char* name, int frames);
    void run();
    struct Copied {
        bool whole = false; // all of the log as it was when the checkpoint began
        int upTo = 0;       // frames of the log now in the file
    };
    // Runs one passive checkpoint on the thread's connection.
    Copied checkpoint();
    // Syncs the database file (what the thread's checkpoints copied into it).
    void flushFile();
    // Runs checkpoint() with the mutex released; counts it, and when it copied the whole log
    // marks the commits up to upTo (all made before it began) written back. While the writer
    // keeps the log growing, syncs what was copied and copies again (see WAL_CATCH_UP_FRAMES).
    void checkpointUnlocked(std::unique_lock<std::mutex>& lock, long long upTo);

    sqlite3* m_writer;
    Opener m_opener;
    sqlite3* m_own = nullptr; // the thread's connection
    bool m_openFailed = false; // the thread's connection could not be made: no more tries

    // Used by the writer's thread only (in the commit hook).
    int m_framesAtLastRequest = 0;
    int m_lastFrames = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;     // the thread waits here for work
    std::condition_variable m_progress; // waiters for a write-back wait here
    bool m_stopping = false;
    bool m_checkpointing = false;       // the thread runs a checkpoint now
    bool m_writerCheckpointing = false; // the writer does (the thread starts none meanwhile)
    long long m_commits = 0;         // commits seen by the hook
    int m_lastReportedFrames = 0;    // the log's length after the last commit
    long long m_requested = 0;       // passive checkpoints asked for
    long long m_served = 0;          // of those, taken up by the thread
    long long m_writtenBackUpTo = 0; // commits wholly written back by the thread
    CheckpointCounts m_counts;
    std::thread m_thread;
};

} // namespace platform::data::detail
