#include "platform/data/wal_checkpointer.h"

#include "platform/data/database_impl.h"

#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <chrono>

namespace platform::data::detail {

WalCheckpointer::WalCheckpointer(sqlite3* writer, Opener opener) : m_writer(writer), m_opener(std::move(opener)) {
    // The hook takes the place of SQLite's checkpoint after commits (itself such a hook).
    sqlite3_wal_hook(m_writer, &WalCheckpointer::onCommit, this);
}

WalCheckpointer::~WalCheckpointer() { stop(); }

void WalCheckpointer::stop() {
    if (m_writer) {
        sqlite3_wal_hook(m_writer, nullptr, nullptr);
        m_writer = nullptr;
    }
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_progress.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_own) {
        sqlite3_close_v2(m_own);
        m_own = nullptr;
    }
}

CheckpointCounts WalCheckpointer::counts() const {
    std::lock_guard lock(m_mutex);
    return m_counts;
}

bool WalCheckpointer::waitUntilWrittenBack(int timeoutMs) {
    std::unique_lock lock(m_mutex);
    const long long target = m_commits;
    return m_progress.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return m_writtenBackUpTo >= target || m_stopping; }) &&
           m_writtenBackUpTo >= target;
}

int WalCheckpointer::onCommit(void* self, sqlite3* db, const char* name, int frames) {
    static_cast<WalCheckpointer*>(self)->committed(db, name, frames);
    return SQLITE_OK; // the commit stands whatever happens here
}

void WalCheckpointer::committed(sqlite3* db, const char* name, int frames) {
    bool writerCheckpointed = false;
    if (frames >= WAL_HARD_LIMIT_FRAMES) {
        // The log never started over: the writer gave the thread's checkpoints no pause in which
        // to finish. Between two transactions of its own the writer can finish one, once a
        // checkpoint the thread runs now (which holds the checkpoint lock) has ended.
        {
            std::unique_lock lock(m_mutex);
            m_progress.wait(lock, [&] { return !m_checkpointing; });
            m_writerCheckpointing = true;
        }
        // Restarting: copies what it can (as a passive checkpoint when another connection writes),
        // so that the next transaction starts the log over unless a reader still uses it. The
        // file keeps its length: the log is then written over in place, and a commit's sync writes
        // only its pages, where a log cut to nothing grows the file again at every commit and
        // every sync writes its new length too (about twice as slow). The connection's busy wait
        // is off meanwhile, so that neither a writer nor a reader is waited for.
        sqlite3_busy_handler(db, nullptr, nullptr);
        writerCheckpointed = sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr) ==
                             SQLITE_OK;
        setBusyWait(db);
        std::lock_guard lock(m_mutex);
        m_writerCheckpointing = false;
    }
    if (frames < m_lastFrames) {
        m_framesAtLastRequest = 0; // the log started over from its beginning
    }
    m_lastFrames = frames;
    const bool request = frames - m_framesAtLastRequest >= WAL_CHECKPOINT_FRAMES;
    if (request) {
        m_framesAtLastRequest = frames;
    }
    {
        std::lock_guard lock(m_mutex);
        ++m_commits;
        m_lastReportedFrames = frames;
        m_requested += request ? 1 : 0;
        m_counts.onWriter += writerCheckpointed ? 1 : 0;
        if (!m_thread.joinable() && !m_stopping) {
            try {
                m_thread = std::thread([this] { run(); });
            } catch (...) {
                // No thread: the hard limit above still keeps the log bounded.
            }
        }
    }
    m_wake.notify_one();
}

WalCheckpointer::Copied WalCheckpointer::checkpoint() {
    if (!m_own && !m_openFailed) {
        m_own = m_opener();
        m_openFailed = m_own == nullptr;
    }
    if (!m_own) {
        return {};
    }
    int log = -1;
    int done = -1;
    // Passive: copies what no reader still needs, without waiting for the writer or readers.
    const int rc = sqlite3_wal_checkpoint_v2(m_own, "main", SQLITE_CHECKPOINT_PASSIVE, &log, &done);
    if (rc != SQLITE_OK || log < 0) {
        return {};
    }
    return {log == done, done};
}

void WalCheckpointer::flushFile() {
    // SQLite syncs the file only after a checkpoint that copied the whole log. Until then the
    // copied pages stay in the system's cache, and the sync that finally comes (by the writer,
    // at the hard limit) would have to write megabytes while every commit waits for it.
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(m_own, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK && file &&
        file->pMethods) {
        (void)file->pMethods->xSync(file, SQLITE_SYNC_NORMAL);
    }
}

void WalCheckpointer::checkpointUnlocked(std::unique_lock<std::mutex>& lock, long long upTo) {
    for (;;) {
        m_checkpointing = true;
        lock.unlock();
        const Copied copied = checkpoint();
        lock.lock();
        m_checkpointing = false;
        ++m_counts.background;
        if (copied.whole) {
            m_writtenBackUpTo = std::max(m_writtenBackUpTo, upTo);
        }
        m_progress.notify_all();
        // Whole means all of the log as it was when the checkpoint began. When the writer went on
        // meanwhile, the copied pages go to disk now, while the writer does not wait for them;
        // then, when a good part of the log is still to copy, the thread copies again at once
        // rather than at the next request, so that the log's end is never far ahead and the
        // writer, should it reach the hard limit, copies little.
        if (copied.upTo <= 0 || m_lastReportedFrames <= copied.upTo || m_stopping || m_writerCheckpointing) {
            return;
        }
        lock.unlock();
        flushFile();
        lock.lock();
        if (m_stopping || m_writerCheckpointing || m_lastReportedFrames - copied.upTo < WAL_CATCH_UP_FRAMES) {
            return;
        }
        upTo = m_commits;
        m_served = m_requested;
    }
}

void WalCheckpointer::run() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (m_writerCheckpointing) {
            m_wake.wait(lock, [&] { return m_stopping || !m_writerCheckpointing; });
            continue;
        }
        if (m_openFailed) {
            m_wake.wait(lock, [&] { return m_stopping; });
            break;
        }
        if (m_served < m_requested) {
            m_served = m_requested;
            checkpointUnlocked(lock, m_commits);
            continue;
        }
        if (m_writtenBackUpTo < m_commits) {
            // Idle long enough: write back what the last commits left, so that the next
            // transaction starts the log over. The log file keeps its length: a log that starts
            // over from its beginning is written in place, while one grown anew from an empty
            // file makes every commit's sync write the file's new length too.
            const long long seen = m_commits;
            if (m_wake.wait_for(lock, std::chrono::milliseconds(WAL_IDLE_MS),
                                [&] { return m_stopping || m_served < m_requested || m_commits != seen; })) {
                continue;
            }
            checkpointUnlocked(lock, seen);
            continue;
        }
        m_wake.wait(lock, [&] { return m_stopping || m_served < m_requested || m_writtenBackUpTo < m_commits; });
    }
}

} // namespace platform::data::detail
