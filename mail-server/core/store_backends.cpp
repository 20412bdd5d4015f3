#include "mail-server/core/store_backends.h"

#include "mail-server/core/body_file_stream.h"
#include "mail-server/core/forwarding.h"
#include "mail-server/core/message_bodies.h"
#include "mail-server/core/message_commits.h"
#include "mail-server/core/password_checks.h"
#include "mail-server/core/space_reserve.h"
#include "platform/core/text.h"
#include "platform/net/networks.h"
#include "platform/secrets/password_hash.h"
#include "platform/secrets/sealed_file.h"
#include "platform/sync/serial_jobs.h"
#include "platform/sync/worker_pool.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

namespace mail {

using platform::Error;
using platform::Result;
using platform::Status;
using platform::data::Database;
using platform::data::oleNow;
using platform::data::oleToday;
using platform::data::Recordset;
using platform::data::RecordsetType;
using platform::data::Variant;

namespace {

// The server's group commits, made at the first use.
MessageCommits& messageCommits(ServerContext& ctx) {
    if (!ctx.messageCommits) {
        ctx.messageCommits = std::make_shared<MessageCommits>(ctx);
    }
    return *ctx.messageCommits;
}

// Runs work inside one transaction of the server's workspace: committed when it succeeds,
// rolled back when it or the commit fails.
template <typename Work>
Status inTransaction(ServerContext& ctx, Work&& work) {
    if (auto s = ctx.dbs.workspace.beginTrans(); !s) {
        return s;
    }
    Status status = work();
    if (status) {
        status = ctx.dbs.workspace.commitTrans();
    }
    if (!status) {
        (void)ctx.dbs.workspace.rollback();
    }
    return status;
}

// The first column of the first row of a one-row query, or Null when there is no row.
Result<Variant> lookUp(Database& db, std::string_view sql, const std::vector<Variant>& params) {
    auto rs = db.openRecordset(sql, RecordsetType::Snapshot, params);
    if (!rs) {
        return rs.error();
    }
    if (rs->eof()) {
        return Variant();
    }
    return rs->field(0);
}

// Compares two texts in a time that depends on their lengths only.
bool sameText(std::string_view a, std::string_view b) {
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

// A hash no password matches, checked for unknown users so they take as long as known ones.
const std::string& decoyHash() {
    static const std::string hash = [] {
        auto made = platform::secrets::hashPassword("no user has this password");
        return made ? *made : std::string();
    }();
    return hash;
}

} // namespace

Status addServerUsage(Database& db, UsageCounter counter, std::size_t count) {
    const bool sent = counter == UsageCounter::MailsSent;
    const Variant today(oleToday());
    // Plain statements: the day's row is touched by every stored message.
    auto rs = db.openRecordset(sent ? "SELECT Total_Mails_Sent FROM ServerUsage WHERE [Date] = ?"
                                    : "SELECT Total_Mails_Received FROM ServerUsage WHERE [Date] = ?",
                               RecordsetType::Snapshot, {today});
    if (!rs) {
        return rs.error();
    }
    const bool found = !rs->eof();
    long before = 0;
    if (found) {
        auto value = rs->field(0);
        if (!value) {
            return value.error();
        }
        before = value->toLong();
    }
    rs->close();
    const Variant total(before + static_cast<long>(count));
    if (!found) {
        auto n = db.execute(sent ? "INSERT INTO ServerUsage ([Date], Total_Mails_Sent) VALUES (?, ?)"
                                 : "INSERT INTO ServerUsage ([Date], Total_Mails_Received) VALUES (?, ?)",
                            {today, total});
        return n ? Status() : Status(n.error());
    }
    auto n = db.execute(sent ? "UPDATE ServerUsage SET Total_Mails_Sent = ? WHERE [Date] = ?"
                             : "UPDATE ServerUsage SET Total_Mails_Received = ? WHERE [Date] = ?",
                        {total, today});
    return n ? Status() : Status(n.error());
}

// ---- SMTP -----------------------------------------------------------------------------------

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

namespace {

// A message's text on its way into a body file as it arrives.
class BodyFileSink final : public SmtpTextSink {
public:
    BodyFileSink(ServerContext& ctx, std::string dataFolder, std::shared_ptr<platform::sync::WorkerPool> workers)
        : m_ctx(ctx), m_stream(std::move(dataFolder), std::move(workers)) {
        m_stream.room = [this] {
            if (onRoom) {
                onRoom();
            }
        };
    }
    bool add(std::string piece) override {
        m_ctx.noteMessageTextToFile(static_cast<long long>(piece.size()));
        return m_stream.add(std::move(piece));
    }
    BodyFileStream& stream() { return m_stream; }

private:
    ServerContext& m_ctx;
    BodyFileStream m_stream;
};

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

// ---- POP3 -----------------------------------------------------------------------------------

void Pop3StoreBackend::authenticate(std::string_view userName, std::string_view password,
                                    std::function<void(AuthenticationResult)> done) {
    namespace secrets = platform::secrets;
    // What the worker compares: the user's hash, or the decoy for an unknown user (so unknown
    // users take as long), and a plain password of an older version compared exactly.
    struct Check {
        std::optional<std::string> owner;
        Variant name;
        std::string stored;
        bool plain = false;
        bool rehash = false;
        std::string password;
        std::string newHash; // made by the worker when the stored value must be replaced
    };
    auto check = std::make_shared<Check>();
    check->password = std::string(password);
    check->stored = decoyHash();
    auto rs = m_ctx.dbs.mailDb.openRecordset("SELECT User_Name, User_Password FROM Users WHERE User_Name = ?",
                                             RecordsetType::Snapshot, {Variant(platform::trim(userName))});
    if (rs && !rs->eof()) {
        auto name = rs->field(0);
        auto stored = rs->field(1);
        if (name && stored && !stored->isNull() && !stored->toText().empty()) {
            check->owner = std::string(platform::trim(name->toText()));
            check->name = name.value();
            check->stored = stored->toText();
            check->plain = !secrets::isPasswordHash(check->stored);
            check->rehash = check->plain || secrets::needsRehash(check->stored);
        }
    }
    if (!m_ctx.passwordChecks) {
        m_ctx.passwordChecks = std::make_shared<PasswordCheckPool>();
    }
    std::shared_ptr<PasswordCheckPool> pool = m_ctx.passwordChecks;
    pool->submit(
        [check] {
            bool matched = false;
            if (check->plain) {
                (void)secrets::verifyPassword(decoyHash(), check->password);
                matched = sameText(check->stored, check->password);
            } else {
                matched = secrets::verifyPassword(check->stored, check->password);
            }
            matched = matched && check->owner.has_value();
            if (matched && check->rehash) {
                check->newHash = secrets::hashPassword(check->password).valueOr(std::string());
            }
            return matched;
        },
        [this, alive = std::weak_ptr<bool>(m_alive), pool, check, done = std::move(done)](bool matched) {
            if (alive.expired()) {
                return;
            }
            AuthenticationResult result;
            if (!matched) {
                result.replyDelay = pool->noteFailure(m_peer);
                done(std::move(result));
                return;
            }
            pool->noteSuccess(m_peer);
            if (!check->newHash.empty()) {
                if (auto n = m_ctx.dbs.mailDb.execute("UPDATE Users SET User_Password = ? WHERE User_Name = ?",
                                                      {Variant(check->newHash), check->name});
                    !n) {
                    LogError(n.error().code, n.error().message, "POP3Server", "authenticate");
                }
            }
            result.owner = check->owner;
            done(std::move(result));
        });
}

bool Pop3StoreBackend::lockMailbox(const std::string& owner) {
    return m_ctx.heldMailboxes.insert(platform::toLowerAscii(owner)).second;
}

void Pop3StoreBackend::unlockMailbox(const std::string& owner) {
    m_ctx.heldMailboxes.erase(platform::toLowerAscii(owner));
}

Result<std::vector<MailboxEntry>> Pop3StoreBackend::listMailbox(const std::string& owner) {
    Database& db = m_ctx.dbs.mailDb;
    auto rs = db.openRecordset("SELECT InMailID, Msg_Uid, [Size] FROM InMail WHERE User_Name = ? AND Deleted = False "
                               "ORDER BY InMailID",
                               RecordsetType::Snapshot, {Variant(owner)});
    if (!rs) {
        return rs.error();
    }
    std::vector<MailboxEntry> entries;
    m_uniqueIds.clear();
    for (; !rs->eof(); (void)rs->moveNext()) {
        auto id = rs->field(0);
        auto uid = rs->field(1);
        auto size = rs->field(2);
        if (!id || !uid || !size) {
            return Error{platform::data::jet::INVALID_ARGUMENT, "A mailbox row cannot be read."};
        }
        MailboxEntry entry;
        entry.id = id->toLong();
        entry.uniqueId = uid->toText();
        if (entry.uniqueId.empty()) {
            // A row stored without one: give it its lasting id now.
            entry.uniqueId = newMessageUid();
            if (auto n = db.execute("UPDATE InMail SET Msg_Uid = ? WHERE InMailID = ?",
                                    {Variant(entry.uniqueId), Variant(static_cast<long>(entry.id))});
                !n) {
                return n.error();
            }
        }
        if (size->isNull() || size->toLong() < 0) {
            auto data = lookUp(db, "SELECT Data FROM InMail WHERE InMailID = ?", {Variant(static_cast<long>(entry.id))});
            if (!data) {
                return data.error();
            }
            auto text = messageText(db, data->toText(), entry.uniqueId);
            entry.size = text ? text->size() : 0;
        } else {
            entry.size = static_cast<std::uint64_t>(size->toLong());
        }
        m_uniqueIds[entry.id] = entry.uniqueId;
        entries.push_back(std::move(entry));
    }
    return entries;
}

Result<std::pair<std::string, std::string>> Pop3StoreBackend::messageRow(const std::string& owner, std::int64_t id) {
    const auto uid = m_uniqueIds.find(id);
    if (uid == m_uniqueIds.end()) {
        return Error{platform::data::jet::NO_CURRENT_RECORD, "The message is not in the mailbox."};
    }
    auto rs = m_ctx.dbs.mailDb.openRecordset(
        "SELECT Data FROM InMail WHERE InMailID = ? AND User_Name = ? AND Msg_Uid = ?", RecordsetType::Snapshot,
        {Variant(static_cast<long>(id)), Variant(owner), Variant(uid->second)});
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
    return std::pair<std::string, std::string>{data->toText(), uid->second};
}

void Pop3StoreBackend::noteUnreadable(const std::string& owner, const Error& error) {
    LogError(error.code, error.message, "POP3Server", "readMessage");
    m_ctx.NoteThisEvent("POP3 Server Error: a message of " + owner + " cannot be read: " + error.message);
}

Result<std::string> Pop3StoreBackend::readMessage(const std::string& owner, std::int64_t id) {
    auto row = messageRow(owner, id);
    if (!row) {
        return row.error();
    }
    auto text = messageText(m_ctx.dbs.mailDb, std::move(row->first), row->second);
    if (!text) {
        noteUnreadable(owner, text.error());
    }
    return text;
}

namespace {

// The text of a message's file, read and opened on a worker a chunk ahead of the connection.
class FileTextStream final : public OutputStream {
public:
    FileTextStream(platform::secrets::SealedFileReader reader, std::shared_ptr<platform::sync::WorkerPool> workers,
                   std::function<void(const Error&)> failed)
        : m_jobs(std::move(workers), std::make_shared<Shared>(std::move(reader))), m_failed(std::move(failed)) {
        read();
    }

    Step next(std::string& piece) override {
        if (m_jobs.running()) {
            m_waiting = true;
            return Step::Later;
        }
        Shared& shared = m_jobs.state();
        if (shared.error) {
            if (m_failed) {
                m_failed(*shared.error);
                m_failed = nullptr;
            }
            return Step::Failed;
        }
        piece = std::move(shared.chunk);
        shared.chunk.clear();
        if (shared.ended) {
            return Step::Last;
        }
        read(); // the next chunk while this one goes out
        return Step::More;
    }

private:
    // Touched by the worker only while a read runs, by the event loop only in between.
    struct Shared {
        explicit Shared(platform::secrets::SealedFileReader r) : reader(std::move(r)) {}
        platform::secrets::SealedFileReader reader;
        std::string chunk;
        bool ended = false;
        std::optional<Error> error;
    };

    void read() {
        m_jobs.run(
            [](Shared& shared) {
                auto more = shared.reader.next(shared.chunk);
                if (!more) {
                    shared.error = more.error();
                } else {
                    shared.ended = !*more;
                }
            },
            [this] {
                if (std::exchange(m_waiting, false) && wake) {
                    wake();
                }
            });
    }

    // One read at a time on the workers.
    platform::sync::SerialJobs<Shared> m_jobs;
    std::function<void(const Error&)> m_failed;
    bool m_waiting = false; // next answered Later
};

} // namespace

Result<std::shared_ptr<OutputStream>> Pop3StoreBackend::openMessage(const std::string& owner, std::int64_t id) {
    auto row = messageRow(owner, id);
    if (!row) {
        return row.error();
    }
    auto file = messageFile(m_ctx.dbs.mailDb, row->first, row->second);
    if (!file) {
        noteUnreadable(owner, file.error());
        return file.error();
    }
    if (!*file) {
        return std::shared_ptr<OutputStream>(std::make_shared<TextStream>(std::move(row->first)));
    }
    auto reader = platform::secrets::SealedFileReader::open((*file)->path, (*file)->key);
    if (!reader) {
        const Error error{reader.error().code,
                          "The text of message " + row->second + " cannot be read: " + reader.error().message};
        noteUnreadable(owner, error);
        return error;
    }
    if (!m_ctx.bodyReads) {
        m_ctx.bodyReads = std::make_shared<platform::sync::WorkerPool>(BODY_READ_WORKERS);
    }
    return std::shared_ptr<OutputStream>(std::make_shared<FileTextStream>(
        std::move(*reader), m_ctx.bodyReads,
        [this, alive = std::weak_ptr<bool>(m_alive), owner, uid = row->second](const Error& error) {
            if (!alive.expired()) {
                noteUnreadable(owner, Error{error.code, "The text of message " + uid + " cannot be read: " +
                                                            error.message});
            }
        }));
}

namespace {

// Messages to remove: id and unique id of each, as the session's listing gave them.
using MessageKeys = std::vector<std::pair<std::int64_t, std::string>>;

// Touches nothing but db, so that the group commits' thread may run it on its connection.
// The rows are deleted with the engine's secure delete in its "fast" form: the pages the rows
// lived in are rewritten without them (a removed body file's key goes with its row), while pages
// that only held a text's continuation go back to the free list as they are, encrypted like
// every page of the mail database, until new mail or a compaction overwrites them (README,
// "Deleting mail"). The connection's own setting is put back afterwards.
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
            ctx.NoteThisEvent("The disk is full: the space reserve was released so that mail can be deleted");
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
    if (status && !hasSpaceReserve(ctx.dbs.folder)) {
        // Deleting on a full disk grew the database's log; its room goes back to the disk first
        // (best effort: a reader may hold part of it), then the reserve is made again if it fits.
        (void)ctx.dbs.mailDb.execute("PRAGMA wal_checkpoint(TRUNCATE)");
        if (restoreSpaceReserve(ctx.dbs.folder)) {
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
    messageCommits(ctx).add([owner, shared](Database& db) { return deleteMessageRows(db, owner, shared->keys); },
                            [&ctx, owner, shared, done = std::move(done)](Status status) {
                                Status removed = finishRemoval(ctx, owner, shared->keys, shared->bodies,
                                                               std::move(status));
                                ctx.heldMailboxes.erase(platform::toLowerAscii(owner));
                                done(std::move(removed));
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
