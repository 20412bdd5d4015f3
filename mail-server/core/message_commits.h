#pragma once
// Group commit of received messages: the messages that SMTP sessions finish while a group is
// being written are written together in the next ones, so they share one write to disk instead of
// paying one each. A group takes the older half of what waits, and more while their texts stay
// small: every message of a group waits for all of its texts to be encrypted before its sync can
// start, while each commit costs a fixed amount of work that small messages should share. Neither the writing nor the disk holds up the event loop: a thread of its own
// writes each group through a connection of its own to the mail database, into the database's
// log; workers sync the log to disk (a group's sync starts at once, even while an earlier one
// runs, and one sync serves every group committed before it began), and only then do the
// messages' answers run, so a client is told "stored" only once its message
// is on disk. A message whose own writes fail is taken out and the others are written again
// without it. Should the sync fail, the messages are answered with its error although their rows
// are in the log: a client then sends again, and a message may arrive twice, but none is lost.

#include "platform/core/result.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace platform::data {
class Database;
}

namespace platform::sync {
class MessageReceiver;
class WorkerPool;
}

namespace mail {

struct ServerContext;

// Reads to prepare that may wait at most (one per message a session marked for removal).
inline constexpr std::size_t PREPARING_WAITING = 4096;

class MessageCommits final {
public:
    // The writes of one message inside the open transaction (rolled back with it when any fails).
    // They run on the writing thread and touch nothing but the database they are given.
    using Writes = std::function<platform::Status(platform::data::Database& db)>;
    using Done = std::function<void(platform::Status)>;

    explicit MessageCommits(ServerContext& ctx);
    // Messages still waiting are dropped unwritten, and neither their done handlers nor those of
    // messages whose sync has not ended run. A group being written is finished first.
    ~MessageCommits();
    MessageCommits(const MessageCommits&) = delete;
    MessageCommits& operator=(const MessageCommits&) = delete;

    // Queues a message; done runs from the event loop once its transaction ended, never inside
    // this call. textBytes: how much text its writes put into the database's pages.
    void add(Writes writes, Done done, std::size_t textBytes = 0);
    // Reads that prepare later writes on the writing thread's connection: a text that a QUIT may
    // remove is read into the connection's page cache, so that the removal need not read and
    // decrypt its pages again (SQLite reads each page of a text to find the next one's number).
    // They run only while no message waits and no group is being written, a few at a time, in
    // no transaction; at most PREPARING_WAITING wait, and those past it are dropped. They touch
    // nothing but the database they are given.
    // The connection's cache is kept large enough for them from the first prepare until as many
    // have been released (their texts removed, or their sessions ended without removing them).
    using Reads = std::function<void(platform::data::Database& db)>;
    void prepare(Reads reads);
    void releasePrepared(std::size_t count);
    // Hands what waits now to the writing thread as one group, unless a group is being written
    // (what waits then goes once it ends); with nothing waiting, a few of the reads to prepare.
    void flush();
    std::size_t waiting() const { return m_waiting.size(); }
    // Nothing waits and no group is being written (the last one's sync may still run).
    bool idle() const { return m_waiting.empty() && !m_writing; }
    // The server stops: no further group is begun. Messages that wait stay unwritten (their
    // sessions are told the server stops); a group already begun is still written, synced and
    // answered.
    void stopTaking() { m_stopped = true; }
    // A group is being written or synced: some messages' answers are still to come.
    bool answering() const { return m_writing || m_syncing > 0; }

    struct Message {
        Writes writes;
        Done done;
        std::size_t textBytes = 0;
    };
    // How many of the waiting messages the next group takes, oldest first.
    static std::size_t groupSize(const std::vector<Message>& waiting);
    struct Group;
    struct Writer;

private:
    void written(const std::shared_ptr<Group>& group);
    void startPreparing();

    ServerContext& m_ctx;
    std::vector<Message> m_waiting;
    std::vector<Reads> m_preparing;
    std::size_t m_prepared = 0; // prepared texts not released yet
    bool m_posted = false;
    bool m_writing = false; // a group (or reads to prepare) is with the writing thread
    std::size_t m_syncing = 0; // groups whose sync has not been answered yet
    bool m_stopped = false;
    std::shared_ptr<Writer> m_writer;
    std::unique_ptr<platform::sync::MessageReceiver> m_wake;
    // The thread that writes the groups, and the worker that syncs the log of committed ones.
    std::unique_ptr<platform::sync::WorkerPool> m_writes;
    std::unique_ptr<platform::sync::WorkerPool> m_syncs;
};

} // namespace mail
