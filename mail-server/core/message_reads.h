#pragma once
// Reading retrieved messages' rows off the event loop. A text kept in its row (under
// BODY_FILE_THRESHOLD) spans a dozen or so encrypted database pages, each read and decrypted
// for a RETR; done on the event loop, that held up every other session meanwhile. Here a few
// workers read the rows, each through a read-only connection of its own to the mail database
// (the database's log lets them read while the group commits' thread writes), and the session
// waits for its text without holding up the loop.
//
// The connections are opened by the first reads (a key derivation each) and kept; closing the
// mail database (its closeAlongside) closes them once the reads running on them have ended, and
// reads asked for before that fail instead of opening the file again behind the closing code's
// back. Reads asked for afterwards open new connections.

#include "mail-server/core/message_bodies.h"
#include "platform/core/result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::sync {
class WorkerPool;
}

namespace mail {

struct ServerContext;

// At most this many rows are read at once, each on its own connection.
inline constexpr unsigned MESSAGE_READ_WORKERS = 4;

// Where a mailbox message's text is: the row's own text, or its body file.
struct MessageRowText {
    std::string text;
    std::optional<BodyPath> file; // set when the text is in a body file (text then empty)
};

class MessageReads final {
public:
    using Done = std::function<void(platform::Result<MessageRowText>)>;

    explicit MessageReads(ServerContext& ctx);
    // Waits for the reads running; reads not started are dropped and their done handlers never run.
    ~MessageReads();
    MessageReads(const MessageReads&) = delete;
    MessageReads& operator=(const MessageReads&) = delete;

    // Reads the row of message id of owner, if its unique id is still uniqueId, on a worker; done
    // runs later from the event loop (never inside this call). A row that is gone answers
    // NO_CURRENT_RECORD.
    void read(const std::string& owner, std::int64_t id, const std::string& uniqueId, Done done);

    struct Connections;

private:
    ServerContext& m_ctx;
    std::shared_ptr<Connections> m_connections;
    std::unique_ptr<platform::sync::WorkerPool> m_workers;
};

// The Data of message id of owner when its unique id is still uniqueId; NO_CURRENT_RECORD when
// there is no such row (renumbered, or removed meanwhile).
platform::Result<std::string> mailboxRowData(platform::data::Database& db, const std::string& owner, std::int64_t id,
                                             const std::string& uniqueId);

// The server's message reads, made at the first use.
MessageReads& messageReads(ServerContext& ctx);

// Test hook: runs on the worker before each row is read. Empty to remove.
void setMessageReadHook(std::function<void()> hook);

} // namespace mail
