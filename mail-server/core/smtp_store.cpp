#include "mail-server/core/store_backends.h"

#include "mail-server/core/body_file_stream.h"
#include "mail-server/core/forwarding.h"
#include "mail-server/core/message_bodies.h"
#include "mail-server/core/message_commits.h"
#include "mail-server/core/space_reserve.h"
#include "mail-server/core/store_internal.h"
#include "mail-server/core/store_streams.h"
#include "platform/core/text.h"
#include "platform/net/networks.h"
#include "platform/sync/worker_pool.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

namespace mail {

using namespace stores;

bool isTrustedAddress(std::string_view peerAddress, const std::vector<platform::net::NetworkPrefix>& ownNetworks,
                      const std::vector<std::string>& trustedNetworks) {
    if (platform::net::isLoopbackAddress(peerAddress)) {
        return true;
    }
    // Ranges that never route on the public Internet: {range, its prefix length}.
    static constexpr std::pair<std::string_view, int> PRIVATE_RANGES[] = {
        {"10.0.0.0/8", 8}, {"172.16.0.0/12", 12}, {"192.168.0.0/16", 16},
        {"169.254.0.0/16", 16}, {"fc00::/7", 7}, {"fe80::/10", 10},
    };
    for (const auto& network : ownNetworks) {
        const bool isPrivate = std::any_of(std::begin(PRIVATE_RANGES), std::end(PRIVATE_RANGES), [&](const auto& range) {
            return network.prefixLength >= range.second && platform::net::addressInNetwork(network.address, range.first);
        });
        if (isPrivate &&
            platform::net::addressInNetwork(peerAddress, network.address + "/" + std::to_string(network.prefixLength))) {
            return true;
        }
    }
    return std::any_of(trustedNetworks.begin(), trustedNetworks.end(), [peerAddress](const std::string& network) {
        return platform::net::addressInNetwork(peerAddress, platform::trim(network));
    });
}

bool SmtpStoreBackend::isTrustedPeer(std::string_view peerAddress) {
    // Listing the interfaces is a netlink round trip; a loopback peer is trusted without it.
    if (platform::net::isLoopbackAddress(peerAddress)) {
        return true;
    }
    return isTrustedAddress(peerAddress, platform::net::localNetworks(), m_ctx.installation.trustedNetworks);
}

std::optional<std::string> SmtpStoreBackend::findLocalUser(std::string_view address) {
    if (address.empty()) {
        return std::nullopt;
    }
    Database& db = m_ctx.dbs.mailDb;
    // The autoresponder comes with the user: whether the message's storing involves one is then
    // known without reading the database again.
    const auto found = [this](Recordset& rs) -> std::optional<std::string> {
        auto name = rs.field(0);
        auto autoResponder = rs.field(1);
        if (!name || !autoResponder) {
            return std::nullopt;
        }
        std::string user(platform::trim(name->toText()));
        m_autoResponders[user] = autoResponder->toLong();
        return user;
    };
    auto user = db.openRecordset("SELECT User_Name, User_AutoResp_ID FROM Users WHERE User_Email = ?",
                                 RecordsetType::Snapshot, {Variant(address)});
    if (!user) {
        LogError(user.error().code, user.error().message, "SMTPServer", "findLocalUser");
        return std::nullopt;
    }
    if (!user->eof()) {
        return found(*user);
    }
    // RFC 5321 4.5.1: postmaster, alone or at one of our domains, reaches the administrator.
    const auto at = address.rfind('@');
    const auto local = address.substr(0, at);
    if (!platform::equalsIgnoreCase(local, "postmaster") ||
        (at != std::string_view::npos && !isOwnDomain(address.substr(at + 1)))) {
        return std::nullopt;
    }
    auto admin = db.openRecordset("SELECT User_Name, User_AutoResp_ID FROM Users WHERE User_Name = ?",
                                  RecordsetType::Snapshot, {Variant(platform::trim(m_ctx.settings.AdminName))});
    if (!admin || admin->eof()) {
        return std::nullopt;
    }
    return found(*admin);
}

bool SmtpStoreBackend::isOwnDomain(std::string_view domain) {
    const std::string& hostName = m_ctx.installation.hostName;
    if (platform::equalsIgnoreCase(domain, "localhost") || (!hostName.empty() && platform::equalsIgnoreCase(domain, hostName)) ||
        platform::equalsIgnoreCase(domain, platform::net::localHostName())) {
        return true;
    }
    auto rs = m_ctx.dbs.mailDb.openRecordset("SELECT User_Email FROM Users", RecordsetType::Snapshot);
    for (; rs && !rs->eof(); (void)rs->moveNext()) {
        const std::string email(platform::trim(rs->field(0).valueOr(Variant()).toText()));
        const auto at = email.rfind('@');
        if (at != std::string::npos && platform::equalsIgnoreCase(std::string_view(email).substr(at + 1), domain)) {
            return true;
        }
    }
    return false;
}

namespace {

Status changeAutoResponder(Database& db, const SmtpTransaction& transaction);

void noteStoreFailure(ServerContext& ctx, const Status& status) {
    if (!status) {
        LogError(status.error().code, status.error().message, "SMTPServer", "storeMessage");
        ctx.NoteThisEvent("SMTP Server Error: " + status.error().message);
    }
}

// A received message as stored, and the file its mailbox rows name when it is large. The
// transaction is the caller's, or kept here (moved in) when the message outlives the call. A
// message whose text went to a file as it arrived has only its beginning in stored (enough for
// the header fields) until it is read back.
struct ReceivedMessage {
    explicit ReceivedMessage(const SmtpTransaction& received)
        : transaction(received), stored(received.storedMessage()), size(stored.size()) {}
    explicit ReceivedMessage(SmtpTransaction&& received)
        : kept(std::move(received)), transaction(kept), stored(kept.storedMessage()),
          size(kept.textSink ? kept.storedSize : stored.size()), wholeText(!kept.textSink) {
        // Only an autoresponder change reads the text again: otherwise one copy is enough.
        if (kept.autoResponder == AutoResponderChange::None) {
            std::string().swap(kept.text);
        }
    }
    ReceivedMessage(const ReceivedMessage&) = delete;
    ReceivedMessage& operator=(const ReceivedMessage&) = delete;

    SmtpTransaction kept;
    const SmtpTransaction& transaction;
    std::string stored;
    std::size_t size;       // of the stored message
    bool wholeText = true;  // stored holds all of it
    std::optional<BodyFile> body;
    bool spool = false;     // the body file only carries the text to outbox rows: no row names it
    Status written;         // of the body file
};

// Whether the message's mailbox rows keep its text in a file of its own.
bool needsBodyFile(const ReceivedMessage& message) {
    return message.wholeText && message.stored.size() >= BODY_FILE_THRESHOLD &&
           !message.transaction.localRecipients.empty();
}

// How much text the message's rows carry: a copy per recipient, but mailboxes' rows name its file.
std::size_t rowTextBytes(const ReceivedMessage& message) {
    const std::size_t remote = message.transaction.remoteRecipients.size();
    const std::size_t local = message.body && !message.spool ? 0 : message.transaction.localRecipients.size();
    return message.size * (local + remote);
}

// Seals the text into its file (any thread; touches no database).
void writeBody(const std::string& dataFolder, ReceivedMessage& message) {
    auto body = writeBodyFile(dataFolder, message.stored);
    if (body) {
        message.body = std::move(*body);
    } else {
        message.written = body.error();
    }
}

// After the rows' transaction ended: a file that no committed row names goes.
void dropUnusedBody(ServerContext& ctx, const ReceivedMessage& message, const Status& status) {
    if ((!status || message.spool) && message.body) {
        removeUnreferencedBodies(ctx.dbs.mailDb, {message.body->name});
    }
}

// The mailbox and outbox rows of one received message and the day's count, inside the caller's
// transaction. Touches nothing but db, so that another thread may run it on a connection of its own.
Status storeMessageRows(Database& db, const ReceivedMessage& message) {
    const SmtpTransaction& transaction = message.transaction;
    const auto now = oleNow();
    for (const auto& recipient : transaction.localRecipients) {
        auto id = message.body && !message.spool
                      ? addInMailWithBody(db, *message.body, static_cast<long>(message.size), Variant(now),
                                          Variant(recipient.userName))
                      : addInMail(db, message.stored, Variant(now), Variant(recipient.userName));
        if (!id) {
            return id.error();
        }
    }
    // Outbox rows hold the text itself: a message that went to a file is read back for them, one
    // message at a time on the writing thread.
    std::string readBack;
    if (!message.wholeText && !transaction.remoteRecipients.empty()) {
        auto text = message.body ? readBodyFile(platform::files::folderOf(db.path()), *message.body)
                                 : Result<std::string>(Error{platform::data::jet::INVALID_ARGUMENT, "no body file"});
        if (!text) {
            return text.error();
        }
        readBack = std::move(*text);
    }
    const std::string& stored = message.wholeText ? message.stored : readBack;
    for (const auto& address : transaction.remoteRecipients) {
        if (auto id = addOutMail(db, OutMailRow{address, transaction.sender, stored, now}); !id) {
            return id.error();
        }
    }
    // Counted with the message, so the day's count costs no write to disk of its own.
    return addServerUsage(db, UsageCounter::MailsSent, 1);
}

// The rows of one received message with its autoresponder work, inside the caller's transaction.
Status storeRows(ServerContext& ctx, const ReceivedMessage& message) {
    Database& db = ctx.dbs.mailDb;
    const SmtpTransaction& transaction = message.transaction;
    if (auto s = storeMessageRows(db, message); !s) {
        return s;
    }
    if (auto s = changeAutoResponder(db, transaction); !s) {
        return s;
    }
    // The replies of local recipients' autoresponders, once the message itself is in.
    for (const auto& recipient : transaction.localRecipients) {
        auto autoRespId = lookUp(db, "SELECT User_AutoResp_ID FROM Users WHERE User_Name = ?",
                                 {Variant(recipient.userName)});
        if (!autoRespId) {
            return autoRespId.error();
        }
        if (autoRespId->toLong() != 0) {
            if (auto s = SendAutoResponder(ctx, transaction.sender, autoRespId->toLong(), AutoReplyTo::LocalSender,
                                           message.stored);
                !s) {
                return s;
            }
        }
    }
    return {};
}

Status changeAutoResponder(Database& db, const SmtpTransaction& transaction) {
    const Variant owner(transaction.autoResponderOwner);
    switch (transaction.autoResponder) {
    case AutoResponderChange::None:
        return {};
    case AutoResponderChange::Set: {
        std::string counter = "AUTORESPONDER";
        auto id = GetNextId(db, counter);
        if (!id) {
            return id.error();
        }
        // User_AutoResp_ID is a 16-bit column.
        if (*id > 32767) {
            return Error{platform::data::jet::NUMERIC_OVERFLOW, "The autoresponder counter is exhausted."};
        }
        if (auto n = db.execute("UPDATE Users SET User_AutoResp_ID = ? WHERE User_Name = ?",
                                {Variant::integer(static_cast<int>(*id)), owner});
            !n) {
            return n.error();
        }
        auto n = db.execute("INSERT INTO AutoResponder (AutoResp_Id, Data, AutoResp_Date, User_Name) VALUES (?, ?, ?, ?)",
                            {Variant(*id), Variant(platform::trim(transaction.text)), Variant(oleNow()), owner});
        return n ? Status{} : Status{n.error()};
    }
    case AutoResponderChange::Remove: {
        auto id = lookUp(db, "SELECT User_AutoResp_ID FROM Users WHERE User_Name = ?", {owner});
        if (!id) {
            return id.error();
        }
        if (auto n = db.execute("UPDATE Users SET User_AutoResp_ID = ? WHERE User_Name = ?",
                                {Variant::integer(0), owner});
            !n) {
            return n.error();
        }
        if (id->toLong() != 0) {
            if (auto n = db.execute("DELETE FROM AutoResponder WHERE AutoResp_Id = ?", {Variant(id->toLong())}); !n) {
                return n.error();
            }
        }
        return {};
    }
    }
    return {};
}

} // namespace

bool SmtpStoreBackend::involvesAutoResponder(const SmtpTransaction& transaction) {
    if (transaction.autoResponder != AutoResponderChange::None) {
        return true;
    }
    for (const auto& recipient : transaction.localRecipients) {
        auto known = m_autoResponders.find(recipient.userName);
        if (known == m_autoResponders.end()) {
            auto autoRespId = lookUp(m_ctx.dbs.mailDb, "SELECT User_AutoResp_ID FROM Users WHERE User_Name = ?",
                                     {Variant(recipient.userName)});
            if (!autoRespId || autoRespId->toLong() != 0) {
                return true;
            }
        } else if (known->second != 0) {
            return true;
        }
    }
    return false;
}

namespace {

// Stores the message's rows at once, in a transaction of the event loop's connection (its body
// file, if any, already written).
Status storeNow(ServerContext& ctx, const ReceivedMessage& message) {
    Status status = message.written;
    if (status) {
        status = inTransaction(ctx, [&] { return storeRows(ctx, message); });
        dropUnusedBody(ctx, message, status);
    }
    noteStoreFailure(ctx, status);
    return status;
}

} // namespace

Status SmtpStoreBackend::storeMessage(const SmtpTransaction& transaction) {
    if (transaction.textSink) {
        return Error{platform::data::jet::INVALID_ARGUMENT, "A message whose text went to a file is stored later."};
    }
    ReceivedMessage message(transaction);
    if (needsBodyFile(message)) {
        writeBody(m_ctx.dbs.folder, message);
    }
    return storeNow(m_ctx, message);
}

void SmtpStoreBackend::storeMessageLater(SmtpTransaction transaction, std::function<void(Status)> done) {
    // Neither part may reach this backend: its session may end before the transaction does.
    ServerContext& ctx = m_ctx;
    if (!roomForMail(ctx.dbs.folder)) {
        // The reserve was used up by deleting on a full disk and could not be made again: new mail
        // leaves its room free, so that deleting works the next time too (the client tries later).
        done(platform::Error{platform::data::jet::DISK_FULL,
                             "Not enough space on disk: the room for deleting mail is kept free."});
        return;
    }
    // An autoresponder's work reads the server's settings and writes its event log: such a
    // message is stored on the event loop, the others by the group commits' thread.
    const bool onEventLoop = involvesAutoResponder(transaction);
    auto message = std::make_shared<ReceivedMessage>(std::move(transaction));
    auto commit = [&ctx, message, onEventLoop, done = std::move(done)]() mutable {
        if (onEventLoop || !message->written) {
            done(storeNow(ctx, *message));
            return;
        }
        messageCommits(ctx).add([message](Database& db) { return storeMessageRows(db, *message); },
                                [&ctx, message, done = std::move(done)](Status status) {
                                    dropUnusedBody(ctx, *message, status);
                                    noteStoreFailure(ctx, status);
                                    done(std::move(status));
                                },
                                rowTextBytes(*message));
    };
    if (message->transaction.textSink) {
        auto sink = std::dynamic_pointer_cast<BodyFileSink>(message->transaction.textSink);
        if (!sink) {
            done(Error{platform::data::jet::INVALID_ARGUMENT, "The message's text went elsewhere."});
            return;
        }
        // Its file is closed (and on disk when mailbox rows will name it) before the rows join a
        // commit; a message whose rows are written on the event loop reads its text back first on
        // a worker.
        const bool spool = message->transaction.localRecipients.empty();
        const bool readBack = onEventLoop && !message->transaction.remoteRecipients.empty();
        sink->stream().finish(!spool, [&ctx, message, spool, readBack,
                                       commit = std::move(commit)](Result<BodyFile> body) mutable {
            message->spool = spool;
            if (!body) {
                message->written = body.error();
                commit();
                return;
            }
            message->body = std::move(*body);
            if (!readBack) {
                commit();
                return;
            }
            ctx.bodyWrites->submit(
                [message, folder = ctx.dbs.folder] {
                    auto text = readBodyFile(folder, *message->body);
                    if (text) {
                        message->stored = std::move(*text);
                        message->wholeText = true;
                    } else {
                        message->written = text.error();
                    }
                },
                [commit = std::move(commit)]() mutable { commit(); });
        });
        return;
    }
    if (!needsBodyFile(*message)) {
        commit();
        return;
    }
    // The file is sealed and on disk (on a worker, so that the event loop goes on and several
    // large messages are written at once) before its rows join a commit.
    if (!ctx.bodyWrites) {
        ctx.bodyWrites = std::make_shared<platform::sync::WorkerPool>();
    }
    ctx.bodyWrites->submit([message, folder = ctx.dbs.folder] { writeBody(folder, *message); },
                           [commit = std::move(commit)]() mutable { commit(); });
}

std::shared_ptr<SmtpTextSink> SmtpStoreBackend::openTextSink(const SmtpTransaction& transaction) {
    if (transaction.autoResponder != AutoResponderChange::None ||
        (transaction.localRecipients.empty() && transaction.remoteRecipients.empty()) ||
        !roomForMail(m_ctx.dbs.folder)) {
        return nullptr;
    }
    if (!m_ctx.bodyWrites) {
        m_ctx.bodyWrites = std::make_shared<platform::sync::WorkerPool>();
    }
    return std::make_shared<BodyFileSink>(m_ctx, m_ctx.dbs.folder, m_ctx.bodyWrites);
}

void SmtpStoreBackend::recordSentMails(std::size_t) {}

} // namespace mail
