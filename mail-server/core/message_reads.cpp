#include "mail-server/core/message_reads.h"

#include "mail-server/core/server_context.h"
#include "platform/data/database.h"
#include "platform/sync/worker_pool.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace mail {

using platform::Error;
using platform::Result;
using platform::data::Access;
using platform::data::Database;
using platform::data::OpenMode;
using platform::data::RecordsetType;
using platform::data::Variant;
using platform::data::Workspace;

namespace {

std::mutex g_hookMutex;
std::function<void()> g_readHook;

void runReadHook() {
    std::function<void()> hook;
    {
        std::lock_guard lock(g_hookMutex);
        hook = g_readHook;
    }
    if (hook) {
        hook();
    }
}

// One reader connection; used by one worker at a time.
struct Reader {
    Workspace workspace;
    Database db;
};

// A reader connection's page cache, in KiB.
constexpr int READER_CACHE_KIB = 1024;

const Error CLOSED{platform::data::jet::OBJECT_CLOSED, "The mail database is closed."};

} // namespace

// The reader connections: those not in use, and how many are. The event loop's closing waits
// until none is in use, drops them and counts a new era; reads asked for in an earlier era fail.
struct MessageReads::Connections {
    std::mutex mutex;
    std::condition_variable idle;
    std::vector<std::unique_ptr<Reader>> free; // under mutex
    unsigned inUse = 0;                        // under mutex
    std::uint64_t era = 0;                     // under mutex

    // A connection for a read asked for in era, or nothing when the database closed since.
    Result<std::unique_ptr<Reader>> take(std::uint64_t askedIn, const std::string& path, const std::string& connect) {
        {
            std::lock_guard lock(mutex);
            if (askedIn != era) {
                return CLOSED;
            }
            ++inUse;
            if (!free.empty()) {
                auto reader = std::move(free.back());
                free.pop_back();
                return reader;
            }
        }
        auto reader = std::make_unique<Reader>();
        auto db = reader->workspace.openDatabase(path, OpenMode::Shared, Access::ReadOnly, connect);
        if (!db) {
            giveBack(nullptr);
            return db.error();
        }
        reader->db = std::move(*db);
        // Every read wants other pages, and the writer's next commit empties the cache anyway:
        // room for the tree's upper pages and one text is enough.
        (void)reader->db.openRecordset("PRAGMA cache_size = -" + std::to_string(READER_CACHE_KIB),
                                       RecordsetType::Snapshot);
        return reader;
    }

    void giveBack(std::unique_ptr<Reader> reader) {
        std::lock_guard lock(mutex);
        if (reader) {
            free.push_back(std::move(reader));
        }
        if (--inUse == 0) {
            idle.notify_all();
        }
    }

    void close() {
        std::vector<std::unique_ptr<Reader>> closing;
        {
            std::unique_lock lock(mutex);
            ++era;
            idle.wait(lock, [this] { return inUse == 0; });
            closing.swap(free);
        }
        // Connections given back after the wait belong to the new era's reads: none is in use
        // here, so every one taken so far is in closing.
        for (auto& reader : closing) {
            reader->db.close();
        }
    }

    std::uint64_t currentEra() {
        std::lock_guard lock(mutex);
        return era;
    }
};

namespace {

// The text of one row on a reader connection: the row's Data, or where its body file is.
Result<MessageRowText> readRow(Database& db, const std::string& owner, std::int64_t id, const std::string& uniqueId) {
    auto data = mailboxRowData(db, owner, id, uniqueId);
    if (!data) {
        return data.error();
    }
    MessageRowText row;
    row.text = std::move(*data);
    auto file = messageFile(db, row.text, uniqueId);
    if (!file) {
        return file.error();
    }
    row.file = std::move(*file);
    return row;
}

} // namespace

Result<std::string> mailboxRowData(Database& db, const std::string& owner, std::int64_t id,
                                   const std::string& uniqueId) {
    auto rs = db.openRecordset("SELECT Data FROM InMail WHERE InMailID = ? AND User_Name = ? AND Msg_Uid = ?",
                               RecordsetType::Snapshot,
                               {Variant(static_cast<long>(id)), Variant(owner), Variant(uniqueId)});
    if (!rs) {
        return rs.error();
    }
    if (rs->eof()) {
        return Error{platform::data::jet::NO_CURRENT_RECORD, "The message is no longer in the mailbox."};
    }
    auto data = rs->field(0);
    if (!data) {
        return data.error();
    }
    return data->toText();
}

MessageReads::MessageReads(ServerContext& ctx)
    : m_ctx(ctx), m_connections(std::make_shared<Connections>()),
      m_workers(std::make_unique<platform::sync::WorkerPool>(MESSAGE_READ_WORKERS)) {
    m_ctx.dbs.closeAlongside[this] = [connections = m_connections] { connections->close(); };
}

MessageReads::~MessageReads() {
    m_ctx.dbs.closeAlongside.erase(this);
    m_workers.reset(); // the reads running end first
    m_connections->close();
}

void MessageReads::read(const std::string& owner, std::int64_t id, const std::string& uniqueId, Done done) {
    auto result = std::make_shared<Result<MessageRowText>>(CLOSED);
    if (m_ctx.dbs.mailDb.isOpen()) {
        m_workers->submit(
            [connections = m_connections, era = m_connections->currentEra(), path = m_ctx.dbs.mailDbPath,
             connect = connectString(m_ctx.dbs.password), owner, id, uniqueId, result] {
                runReadHook();
                auto reader = connections->take(era, path, connect);
                if (!reader) {
                    *result = reader.error();
                    return;
                }
                *result = readRow((*reader)->db, owner, id, uniqueId);
                connections->giveBack(std::move(*reader));
            },
            [result, done = std::move(done)] { done(std::move(*result)); });
        return;
    }
    // Closed: answered from the event loop all the same, never inside this call.
    m_workers->submit([] {}, [result, done = std::move(done)] { done(std::move(*result)); });
}

MessageReads& messageReads(ServerContext& ctx) {
    if (!ctx.messageReads) {
        ctx.messageReads = std::make_shared<MessageReads>(ctx);
    }
    return *ctx.messageReads;
}

void setMessageReadHook(std::function<void()> hook) {
    std::lock_guard lock(g_hookMutex);
    g_readHook = std::move(hook);
}

} // namespace mail
