#include "mail-server/core/store_backends.h"

#include "mail-server/core/message_bodies.h"
#include "mail-server/core/message_commits.h"
#include "mail-server/core/space_reserve.h"
#include "mail-server/core/store_internal.h"
#include "platform/core/text.h"

#include <memory>
#include <utility>

namespace mail {

using namespace stores;

namespace {

// Messages to remove: id and unique id of each, as the session's listing gave them.
using MessageKeys = std::vector<std::pair<std::int64_t, std::string>>;

// Touches nothing but db, so that the group commits' thread may run it on its connection.
// The rows are deleted with the engine's secure delete in its "fast" form where the engine knows
// it: the pages the rows lived in are rewritten without them (a removed body file's key goes with
// its row), while pages that only held a text's continuation go back to the free list as they
// are, encrypted like every page of the mail database, until new mail or a compaction overwrites
// them. An engine that does not know "fast" takes it as off and leaves the cells too, encrypted
// the same way (README, "Deleting mail"). The connection's own setting is put back afterwards.
Status deleteMessageRows(Database& db, const std::string& owner, const MessageKeys& keys) {
    auto before = lookUp(db, "PRAGMA secure_delete", {});
    if (!before) {
        return before.error();
    }
    // Setting it answers with a row, so it goes as a query.
    if (auto fast = lookUp(db, "PRAGMA secure_delete = FAST", {}); !fast) {
        return fast.error();
    }
    Status status;
    for (const auto& [id, uniqueId] : keys) {
        auto n = db.execute("DELETE FROM InMail WHERE InMailID = ? AND User_Name = ? AND Msg_Uid = ?",
                            {Variant(static_cast<long>(id)), Variant(owner), Variant(uniqueId)});
        if (!n) {
            status = n.error();
            break;
        }
    }
    (void)lookUp(db, "PRAGMA secure_delete = " + std::to_string(before->toLong()), {});
    return status;
}

// After the rows' transaction ended with status: on a full disk, the space reserve and one message
// at a time; then the files no row names any more, and the error's notes.
Status finishRemoval(ServerContext& ctx, const std::string& owner, const MessageKeys& keys,
                     const Result<std::vector<std::string>>& bodies, Status status) {
    // On a full disk the space held back for this lets users free space. Deleting writes the
    // rows' pages through the database's log, so one message at a time needs the least room.
    // Every time, with or without a reserve left to release (a second full disk, a start on a
    // full disk).
    if (!status && status.error().code == platform::data::jet::DISK_FULL) {
        if (releaseSpaceReserve(ctx.dbs.folder)) {
            ctx.NoteThisEvent(SPACE_RESERVE_RELEASED_TEXT);
        }
        status = {};
        for (const auto& key : keys) {
            if (auto s = inTransaction(ctx, [&] { return deleteMessageRows(ctx.dbs.mailDb, owner, {key}); });
                !s && status) {
                status = s;
            }
        }
    }
    if (bodies) {
        removeUnreferencedBodies(ctx.dbs.mailDb, *bodies);
    }
    if (status && (!hasSpaceReserve(ctx.dbs.folder) || diskIsShort(ctx.dbs.folder))) {
        // Deleting on a full disk grew the database's log, or used the room the log already had:
        // the log's room goes back to the disk (with the reserve's room where copying it needs
        // some), so new mail can use what was freed; then the reserve is made again if it fits.
        if (giveLogRoomBack(ctx.dbs.mailDb, ctx.dbs.folder)) {
            ctx.NoteThisEvent(SPACE_RESERVE_RELEASED_TEXT);
        }
        if (!hasSpaceReserve(ctx.dbs.folder) && restoreSpaceReserve(ctx.dbs.folder)) {
            ctx.NoteThisEvent("The space reserve for deleting mail on a full disk was made again");
        }
    }
    if (!status) {
        LogError(status.error().code, status.error().message, "POP3Server", "removeMessages");
        ctx.NoteThisEvent("POP3 Server Error: deleted messages not removed: " + status.error().message);
    }
    return status;
}

} // namespace

Result<Pop3StoreBackend::Removal> Pop3StoreBackend::removalOf(const std::vector<std::int64_t>& ids) {
    Removal removal;
    std::vector<std::string> uniqueIds;
    for (const auto id : ids) {
        const auto uid = m_uniqueIds.find(id);
        if (uid == m_uniqueIds.end()) {
            return Error{platform::data::jet::NO_CURRENT_RECORD, "The message is not in the mailbox."};
        }
        removal.keys.emplace_back(id, uid->second);
        uniqueIds.push_back(uid->second);
    }
    // The body files of these messages, removed once their rows (and keys) are gone.
    removal.bodies = bodyFilesOf(m_ctx.dbs.mailDb, uniqueIds);
    return removal;
}

Status Pop3StoreBackend::removeMessages(const std::string& owner, const std::vector<std::int64_t>& ids) {
    auto removal = removalOf(ids);
    if (!removal) {
        return finishRemoval(m_ctx, owner, {}, std::vector<std::string>(), removal.error());
    }
    Status status = inTransaction(m_ctx, [&] { return deleteMessageRows(m_ctx.dbs.mailDb, owner, removal->keys); });
    return finishRemoval(m_ctx, owner, removal->keys, removal->bodies, std::move(status));
}

void Pop3StoreBackend::removeMessagesLater(const std::string& owner, const std::vector<std::int64_t>& ids,
                                           std::function<void(Status)> done) {
    auto removal = removalOf(ids);
    if (!removal) {
        Status failed = finishRemoval(m_ctx, owner, {}, std::vector<std::string>(), removal.error());
        unlockMailbox(owner);
        done(std::move(failed));
        return;
    }
    // The rows go in the group commits' next transaction, off the event loop (deleting re-encrypts
    // the pages the text took); neither part may reach this backend, whose session may end first.
    ServerContext& ctx = m_ctx;
    auto shared = std::make_shared<Removal>(std::move(*removal));
    // The texts this session prepared are released once the removal is written.
    messageCommits(ctx).add([owner, shared](Database& db) { return deleteMessageRows(db, owner, shared->keys); },
                            [&ctx, owner, shared, prepared = std::exchange(m_prepared, 0),
                             done = std::move(done)](Status status) {
                                messageCommits(ctx).releasePrepared(prepared);
                                // Once the rows are gone, and with them the keys of their body
                                // files, the client is told at once, and the files, which nothing
                                // can read any more, are removed after the answer.
                                const bool committed = status.ok();
                                Status removed = committed ? Status{}
                                                           : finishRemoval(ctx, owner, shared->keys, shared->bodies,
                                                                           std::move(status));
                                ctx.heldMailboxes.erase(platform::toLowerAscii(owner));
                                done(std::move(removed));
                                if (committed) {
                                    (void)finishRemoval(ctx, owner, shared->keys, shared->bodies, Status{});
                                }
                            });
}

Pop3StoreBackend::~Pop3StoreBackend() {
    if (m_prepared > 0 && m_ctx.messageCommits) {
        m_ctx.messageCommits->releasePrepared(m_prepared);
    }
}

void Pop3StoreBackend::markedForRemoval(const std::string& owner, std::int64_t id) {
    const auto uid = m_uniqueIds.find(id);
    if (uid == m_uniqueIds.end()) {
        return;
    }
    // A short text lies in its row's own page, which the removal reads anyway: nothing to gain,
    // and the read would cost the writing thread and the event loop a round trip per message.
    if (const auto size = m_sizes.find(id); size != m_sizes.end() && size->second < TEXT_IN_ROW_PAGE) {
        return;
    }
    // length() of a text reads all of it: every page the removal would otherwise read again.
    ++m_prepared;
    messageCommits(m_ctx).prepare([owner, id, uniqueId = uid->second](Database& db) {
        (void)lookUp(db, "SELECT length(Data) FROM InMail WHERE InMailID = ? AND User_Name = ? AND Msg_Uid = ?",
                     {Variant(static_cast<long>(id)), Variant(owner), Variant(uniqueId)});
    });
}

void Pop3StoreBackend::recordRetrievedMails(std::size_t count) {
    if (count == 0) {
        return;
    }
    // Joins the next group of received messages (or other sessions' counts) instead of paying a
    // write to disk of its own; nobody waits for it.
    messageCommits(m_ctx).add([count](Database& db) { return addServerUsage(db, UsageCounter::MailsReceived, count); },
                              [](const Status& s) {
                                  if (!s) {
                                      LogError(s.error().code, s.error().message, "POP3Server", "recordRetrievedMails");
                                  }
                              });
}

} // namespace mail
