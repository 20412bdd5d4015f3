#pragma once
// Group commit of received messages: the messages that SMTP sessions finish during one turn of
// the event loop are written in one transaction of the mail database, so they share one write to
// disk instead of paying one each. The event loop does not wait for that write: the transaction
// commits into the database's log, a worker syncs the log to disk (one sync also serving the
// groups committed while it ran), and only then do the messages' answers run, so a client is
// told "stored" only once its message is on disk. A message whose own writes fail is taken out
// and the others are written again without it. Should the sync fail, the messages are answered
// with its error although their rows are in the log: a client then sends again, and a message
// may arrive twice, but none is lost.

#include "platform/core/result.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace platform::ui {
class MessageReceiver;
class WorkerPool;
}

namespace mail {

struct ServerContext;

class MessageCommits final {
public:
    // The writes of one message inside the open transaction (rolled back with it when any fails).
    using Writes = std::function<platform::Status()>;
    using Done = std::function<void(platform::Status)>;

    explicit MessageCommits(ServerContext& ctx);
    // Messages still waiting are dropped unwritten, and neither their done handlers nor those of
    // messages whose sync has not ended run.
    ~MessageCommits();
    MessageCommits(const MessageCommits&) = delete;
    MessageCommits& operator=(const MessageCommits&) = delete;

    // Queues a message; done runs from the event loop once its transaction ended, never inside
    // this call.
    void add(Writes writes, Done done);
    // Writes what waits now, in one transaction (also called from the event loop).
    void flush();
    std::size_t waiting() const { return m_waiting.size(); }

private:
    struct Message {
        Writes writes;
        Done done;
    };

    ServerContext& m_ctx;
    std::vector<Message> m_waiting;
    bool m_posted = false;
    std::unique_ptr<platform::ui::MessageReceiver> m_wake;
    // The worker that syncs the log of committed groups.
    std::unique_ptr<platform::ui::WorkerPool> m_syncs;
};

} // namespace mail
