#include "mail-server/core/message_commits.h"

#include "mail-server/core/server_context.h"
#include "platform/ui/messages.h"
#include "platform/ui/worker_pool.h"

#include <memory>

namespace mail {

using platform::Status;

namespace {

constexpr unsigned WM_FLUSH = platform::ui::WM_USER + 1;

} // namespace

MessageCommits::MessageCommits(ServerContext& ctx)
    : m_ctx(ctx), m_wake(std::make_unique<platform::ui::MessageReceiver>([this](unsigned message, std::uintptr_t,
                                                                                std::intptr_t) {
          if (message == WM_FLUSH) {
              m_posted = false;
              flush();
          }
      })),
      m_syncs(std::make_unique<platform::ui::WorkerPool>(1)) {}

MessageCommits::~MessageCommits() = default;

void MessageCommits::add(Writes writes, Done done) {
    m_waiting.push_back(Message{std::move(writes), std::move(done)});
    if (!m_posted) {
        // Posted messages run after the sockets that were ready in this turn have been read, so
        // every session that finished a message meanwhile joins the same transaction.
        m_posted = m_wake->PostMessage(WM_FLUSH);
    }
}

void MessageCommits::flush() {
    if (m_waiting.empty()) {
        return;
    }
    auto& workspace = m_ctx.dbs.workspace;
    if (workspace.inTransaction()) {
        // Somebody's transaction is open (an event loop run inside it): a commit now would only
        // be a savepoint, not yet on disk. Try again at the next turn.
        if (!m_posted) {
            m_posted = m_wake->PostMessage(WM_FLUSH);
        }
        return;
    }
    std::vector<Message> batch = std::move(m_waiting);
    m_waiting.clear();
    std::vector<Status> results(batch.size());
    std::vector<bool> refused(batch.size(), false);
    platform::data::LogSync sync;
    // Runs the writes of every message not refused yet; a message whose writes fail is refused
    // with its error, everything is rolled back and the rest is written again without it.
    for (bool again = true; again;) {
        again = false;
        Status status = workspace.beginTransDeferringSync();
        for (std::size_t i = 0; status && i < batch.size(); ++i) {
            if (refused[i]) {
                continue;
            }
            if (Status own = batch[i].writes(); !own) {
                results[i] = own;
                refused[i] = true;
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
                sync = std::move(*committed);
            } else {
                status = committed.error();
            }
        }
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (!refused[i]) {
                results[i] = status;
            }
        }
    }
    std::vector<Message> stored;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (refused[i] || !results[i]) {
            batch[i].done(results[i]);
        } else {
            stored.push_back(std::move(batch[i]));
        }
    }
    if (stored.empty()) {
        return;
    }
    auto synced = std::make_shared<Status>();
    m_syncs->submit([sync = std::move(sync), synced] { *synced = sync(); },
                    [stored = std::move(stored), synced] {
                        for (const Message& message : stored) {
                            message.done(*synced);
                        }
                    });
}

} // namespace mail
