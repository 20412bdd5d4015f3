#include "mail-server/core/message_commits.h"

#include "mail-server/core/server_context.h"
#include "platform/data/database.h"
#include "platform/sync/messages.h"
#include "platform/sync/worker_pool.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

namespace mail {

using platform::Status;
using platform::data::Access;
using platform::data::Database;
using platform::data::LogSync;
using platform::data::OpenMode;
using platform::data::Workspace;

namespace {

constexpr unsigned WM_FLUSH = platform::sync::WM_USER + 1;
// Messages join a group beyond the older half of those waiting while the group's texts stay
// within this: a 1 KB message costs little next to a commit's own work, a 50 KB one much more.
constexpr std::size_t GROUP_TEXT_BUDGET = 64 * 1024;
// The writing connection's page cache, in KiB: the connection's usual one, and while texts are
// prepared for their removal, room for their pages (about 600 texts of 50 KB). The memory is held
// only while it serves: the cache shrinks back once no prepared text waits.
constexpr int WRITER_CACHE_KIB = 8000;
constexpr int PREPARED_CACHE_KIB = 32 * 1024;
// Reads to prepare handed to the writing thread at a time: a message arriving meanwhile waits
// for them (about half a millisecond each at 50 KB).
constexpr std::size_t PREPARING_AT_ONCE = 2;

} // namespace

// The writing thread's own connection. Only the writing thread uses it while a group is being
// written; the event loop's thread closes it only in between (close waits for that).
struct MessageCommits::Writer {
    std::unique_ptr<Workspace> workspace;
    Database db;
    std::mutex mutex;
    std::condition_variable idle;
    bool busy = false; // under mutex
    int cacheKib = 0;  // the connection's page cache now (only on the writing thread)

    void close() {
        std::unique_lock lock(mutex);
        idle.wait(lock, [this] { return !busy; });
        db.close();
        workspace.reset();
    }
};

// One group on its way: filled in by the writing thread, answered from the event loop.
struct MessageCommits::Group {
    std::string path;
    std::string connect;
    int cacheKib = WRITER_CACHE_KIB;
    std::vector<Message> messages;
    std::vector<Status> results;
    std::vector<bool> refused;
    LogSync sync;
};

namespace {

// Opens the writer's connection when it is closed.
platform::Status openWriter(MessageCommits::Writer& writer, const std::string& path, const std::string& connect) {
    if (writer.db.isOpen()) {
        return {};
    }
    writer.workspace = std::make_unique<Workspace>();
    auto db = writer.workspace->openDatabase(path, OpenMode::Shared, Access::ReadWrite, connect);
    if (!db) {
        writer.workspace.reset();
        return db.error();
    }
    writer.db = std::move(*db);
    writer.cacheKib = 0;
    return {};
}

// Sets the writer's page cache (open) to kib unless it is that already.
void setWriterCache(MessageCommits::Writer& writer, int kib) {
    if (writer.cacheKib != kib) {
        // A pragma goes as a query.
        (void)writer.db.openRecordset("PRAGMA cache_size = -" + std::to_string(kib),
                                      platform::data::RecordsetType::Snapshot);
        writer.cacheKib = kib;
    }
}

// Writes a group in one transaction on the writer's connection (opened first when closed). Runs
// the writes of every message not refused yet; a message whose writes fail is refused with its
// error, everything is rolled back and the rest is written again without it.
void writeGroup(MessageCommits::Writer& writer, MessageCommits::Group& group) {
    const std::size_t n = group.messages.size();
    group.results.assign(n, Status());
    group.refused.assign(n, false);
    if (auto opened = openWriter(writer, group.path, group.connect); !opened) {
        group.results.assign(n, opened);
        return;
    }
    setWriterCache(writer, group.cacheKib);
    Workspace& workspace = *writer.workspace;
    for (bool again = true; again;) {
        again = false;
        Status status = workspace.beginTransDeferringSync();
        for (std::size_t i = 0; status && i < n; ++i) {
            if (group.refused[i]) {
                continue;
            }
            if (Status own = group.messages[i].writes(writer.db); !own) {
                group.results[i] = own;
                group.refused[i] = true;
                (void)workspace.rollback();
                again = true;
                break;
            }
        }
        if (again) {
            continue;
        }
        if (status) {
            // A commit that fails has rolled the whole transaction back: every message of the
            // group is answered with its error, none is stored.
            if (auto committed = workspace.commitTransDeferringSync()) {
                group.sync = std::move(*committed);
            } else {
                status = committed.error();
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (!group.refused[i]) {
                group.results[i] = status;
            }
        }
    }
}

} // namespace

std::size_t MessageCommits::groupSize(const std::vector<Message>& waiting) {
    std::size_t take = (waiting.size() + 1) / 2;
    std::size_t text = 0;
    for (std::size_t i = 0; i < take; ++i) {
        text += waiting[i].textBytes;
    }
    while (take < waiting.size() && text + waiting[take].textBytes <= GROUP_TEXT_BUDGET) {
        text += waiting[take++].textBytes;
    }
    return take;
}

MessageCommits::MessageCommits(ServerContext& ctx)
    : m_ctx(ctx), m_writer(std::make_shared<Writer>()),
      m_wake(std::make_unique<platform::sync::MessageReceiver>([this](unsigned message, std::uintptr_t, std::intptr_t) {
          if (message == WM_FLUSH) {
              m_posted = false;
              flush();
          }
      })),
      m_writes(std::make_unique<platform::sync::WorkerPool>(1)), m_syncs(std::make_unique<platform::sync::WorkerPool>(4)) {
    m_ctx.dbs.closeAlongside[this] = [writer = m_writer] { writer->close(); };
}

MessageCommits::~MessageCommits() {
    m_ctx.dbs.closeAlongside.erase(this);
    // The group being written ends first; then the connection closes.
    m_writes.reset();
    m_syncs.reset();
    m_writer->close();
}

void MessageCommits::add(Writes writes, Done done, std::size_t textBytes) {
    m_waiting.push_back(Message{std::move(writes), std::move(done), textBytes});
    if (!m_posted) {
        // Posted messages run after the sockets that were ready in this turn have been read, so
        // every session that finished a message meanwhile is waiting when the next group is taken.
        m_posted = m_wake->PostMessage(WM_FLUSH);
    }
}

void MessageCommits::prepare(Reads reads) {
    ++m_prepared;
    if (m_preparing.size() >= PREPARING_WAITING) {
        return; // only a cost saved is lost
    }
    m_preparing.push_back(std::move(reads));
    if (!m_posted) {
        m_posted = m_wake->PostMessage(WM_FLUSH);
    }
}

void MessageCommits::releasePrepared(std::size_t count) { m_prepared -= std::min(count, m_prepared); }

void MessageCommits::startPreparing() {
    if (m_preparing.empty()) {
        return;
    }
    if (!m_ctx.dbs.mailDb.isOpen()) {
        m_preparing.clear();
        return;
    }
    const std::size_t n = std::min(PREPARING_AT_ONCE, m_preparing.size());
    auto reads = std::make_shared<std::vector<Reads>>(std::make_move_iterator(m_preparing.begin()),
                                                      std::make_move_iterator(m_preparing.begin() + static_cast<std::ptrdiff_t>(n)));
    m_preparing.erase(m_preparing.begin(), m_preparing.begin() + static_cast<std::ptrdiff_t>(n));
    m_writing = true;
    {
        std::lock_guard lock(m_writer->mutex);
        m_writer->busy = true;
    }
    m_writes->submit(
        [writer = m_writer, reads, path = m_ctx.dbs.mailDbPath, connect = connectString(m_ctx.dbs.password)] {
            if (openWriter(*writer, path, connect)) {
                setWriterCache(*writer, PREPARED_CACHE_KIB);
                for (const Reads& read : *reads) {
                    read(writer->db);
                }
            }
            std::lock_guard lock(writer->mutex);
            writer->busy = false;
            writer->idle.notify_all();
        },
        [this] {
            m_writing = false;
            flush();
        });
}

void MessageCommits::flush() {
    if (m_writing || m_stopped) {
        return;
    }
    if (m_waiting.empty()) {
        startPreparing();
        return;
    }
    if (m_ctx.dbs.workspace.inTransaction()) {
        // Somebody's transaction is open on the server's connection (an event loop run inside
        // it): it holds the write lock. Try again at the next turn.
        if (!m_posted) {
            m_posted = m_wake->PostMessage(WM_FLUSH);
        }
        return;
    }
    if (!m_ctx.dbs.mailDb.isOpen()) {
        // The server's database is closed (or being replaced): nothing can be stored now.
        const std::vector<Message> refused = std::move(m_waiting);
        m_waiting.clear();
        const Status closed = platform::Error{platform::data::jet::OBJECT_CLOSED, "The mail database is closed."};
        for (const Message& message : refused) {
            message.done(closed);
        }
        return;
    }
    auto group = std::make_shared<Group>();
    const auto taken = m_waiting.begin() + static_cast<std::ptrdiff_t>(groupSize(m_waiting));
    group->messages.assign(std::make_move_iterator(m_waiting.begin()), std::make_move_iterator(taken));
    m_waiting.erase(m_waiting.begin(), taken);
    group->path = m_ctx.dbs.mailDbPath;
    group->connect = connectString(m_ctx.dbs.password);
    group->cacheKib = m_prepared > 0 ? PREPARED_CACHE_KIB : WRITER_CACHE_KIB;
    m_writing = true;
    {
        std::lock_guard lock(m_writer->mutex);
        m_writer->busy = true;
    }
    m_writes->submit(
        [writer = m_writer, group] {
            writeGroup(*writer, *group);
            std::lock_guard lock(writer->mutex);
            writer->busy = false;
            writer->idle.notify_all();
        },
        [this, group] { written(group); });
}

void MessageCommits::written(const std::shared_ptr<Group>& group) {
    m_writing = false;
    std::vector<Message> stored;
    for (std::size_t i = 0; i < group->messages.size(); ++i) {
        if (group->refused[i] || !group->results[i]) {
            group->messages[i].done(group->results[i]);
        } else {
            stored.push_back(std::move(group->messages[i]));
        }
    }
    if (!stored.empty()) {
        auto synced = std::make_shared<Status>();
        ++m_syncing;
        m_syncs->submit([sync = std::move(group->sync), synced] { *synced = sync(); },
                        [this, stored = std::move(stored), synced] {
                            --m_syncing;
                            for (const Message& message : stored) {
                                message.done(*synced);
                            }
                        });
    }
    flush();
}

} // namespace mail
