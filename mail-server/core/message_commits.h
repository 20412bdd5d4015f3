#pragma once
// Group commit of received messages: the messages that SMTP sessions finish during one turn of
// the event loop are written in one transaction of the mail database, so they share one write to
// disk instead of paying one each. Each message's answer runs only after the transaction that
// holds it has committed (or failed), so a client is told "stored" only once its message is on
// disk. A message whose own writes fail is taken out and the others are written again without it.

#include "platform/core/result.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace platform::ui {
class MessageReceiver;
}

namespace mail {

struct ServerContext;

class MessageCommits final {
public:
    // The writes of one message inside the open transaction (rolled back with it when any fails).
    using Writes = std::function<platform::Status()>;
    using Done = std::function<void(platform::Status)>;

    explicit MessageCommits(ServerContext& ctx);
    // Messages still waiting are dropped unwritten and their done handlers never run.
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
};

} // namespace mail
