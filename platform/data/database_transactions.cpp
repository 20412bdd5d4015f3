// Workspace transactions over every open database, nested as savepoints, and the commits whose
// sync of the log is left to the caller (LogSync).
#include "platform/data/database_impl.h"

namespace platform::data {

namespace {

constexpr int MAX_TRANSACTION_DEPTH = 5;

} // namespace

Status Workspace::beginTrans() {
    if (m_impl->depth >= MAX_TRANSACTION_DEPTH) {
        return makeError(3003, "Could not start transaction; too many transactions already nested.");
    }
    // The outermost level takes the write lock at once (IMMEDIATE): a deferred transaction that
    // read first could not take it later once another connection had committed, and would fail
    // without waiting. Taking it at the start lets the busy time-out apply.
    const auto databases = m_impl->live();
    for (std::size_t i = 0; i < databases.size(); ++i) {
        // A read-only connection takes no write lock.
        const bool readOnly = sqlite3_db_readonly(databases[i]->db, "main") == 1;
        const std::string sql = m_impl->depth > 0 ? "SAVEPOINT trans" + std::to_string(m_impl->depth)
                                : readOnly        ? "BEGIN"
                                                  : "BEGIN IMMEDIATE";
        if (auto s = databases[i]->exec(sql); !s) {
            for (std::size_t j = 0; j < i; ++j) {
                (void)databases[j]->exec(m_impl->depth == 0 ? "ROLLBACK" : "RELEASE trans" + std::to_string(m_impl->depth));
            }
            return s;
        }
    }
    ++m_impl->depth;
    return {};
}

namespace {

// Ends the innermost level with a commit (the outermost with COMMIT).
Status commitLevel(WorkspaceImpl& w) {
    if (w.depth == 0) {
        return makeError(3034, "Commit or rollback without a transaction.");
    }
    --w.depth;
    const std::string sql = w.depth == 0 ? "COMMIT" : "RELEASE trans" + std::to_string(w.depth);
    Status result;
    for (auto& d : w.live()) {
        if (auto s = d->exec(sql); !s && result) {
            result = s;
        }
        ++d->generation;
    }
    if (!result && w.depth == 0) {
        // A failed COMMIT (a busy reader, a full disk) may leave the transaction open; it must not
        // stay open with the caller believing it ended.
        for (auto& d : w.live()) {
            if (sqlite3_get_autocommit(d->db) == 0) {
                (void)d->exec("ROLLBACK");
                d->tableNames.clear();
            }
        }
    }
    return result;
}

// The sync level of the connections that keep a durable log.
void setLogSync(const std::vector<std::shared_ptr<DatabaseImpl>>& databases, bool atCommit) {
    for (const auto& d : databases) {
        if (d->durability) {
            (void)d->exec(atCommit ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL");
        }
    }
}

} // namespace

Status Workspace::beginTransDeferringSync() {
    if (m_impl->depth > 0) {
        return beginTrans();
    }
    // SQLite reads the sync level at the commit but lets it change only outside a transaction.
    const auto databases = m_impl->live();
    setLogSync(databases, false);
    Status begun = beginTrans();
    if (!begun) {
        setLogSync(databases, true);
        return begun;
    }
    m_impl->deferredSync = true;
    return {};
}

Result<LogSync> Workspace::commitTransDeferringSync() {
    if (m_impl->depth == 0) {
        return makeError(3034, "Commit or rollback without a transaction.");
    }
    const bool deferred = m_impl->depth == 1 && m_impl->deferredSync;
    const auto databases = m_impl->live();
    const Status committed = commitLevel(*m_impl);
    LogSync sync;
    if (deferred) {
        m_impl->deferredSync = false;
        setLogSync(databases, true);
        for (const auto& d : databases) {
            if (d->durability && committed) {
                sync.m_logs.push_back(LogSync::Log{d->durability, d->durability->noteCommit()});
            }
        }
    }
    if (!committed) {
        return committed.error();
    }
    return sync;
}

Status Workspace::commitTrans() {
    auto sync = commitTransDeferringSync();
    return sync ? (*sync)() : Status(sync.error());
}

Status LogSync::operator()() const {
    for (const auto& log : m_logs) {
        if (auto s = log.durability->syncThrough(log.commit); !s) {
            return s;
        }
    }
    return {};
}

bool Workspace::inTransaction() const { return m_impl->depth > 0; }

Status Workspace::rollback() {
    if (m_impl->depth == 0) {
        return makeError(3034, "Commit or rollback without a transaction.");
    }
    --m_impl->depth;
    const std::string name = "trans" + std::to_string(m_impl->depth);
    Status result;
    for (auto& d : m_impl->live()) {
        if (m_impl->depth == 0) {
            if (auto s = d->exec("ROLLBACK"); !s && result) {
                result = s;
            }
        } else {
            if (auto s = d->exec("ROLLBACK TO " + name); !s && result) {
                result = s;
            }
            (void)d->exec("RELEASE " + name);
        }
        ++d->generation;
        d->tableNames.clear();
    }
    if (m_impl->depth == 0 && m_impl->deferredSync) {
        m_impl->deferredSync = false;
        setLogSync(m_impl->live(), true);
    }
    return result;
}

} // namespace platform::data
