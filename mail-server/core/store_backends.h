#pragma once
// The mail store as the SMTP and POP3 sessions see it: the backends of their state machines over
// the running server's mail database. Each call uses ctx.dbs.mailDb afresh (the compaction may
// replace the connection between two events) and keeps no recordset open after it returns.

#include "mail-server/core/pop3_server_protocol.h"
#include "mail-server/core/server_context.h"
#include "mail-server/core/smtp_server_protocol.h"
#include "platform/net/networks.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mail {

namespace stores {
struct RowRead;
}

// Which daily counter of ServerUsage a session adds to.
enum class UsageCounter { MailsSent, MailsReceived };

// Adds count to today's row of ServerUsage, making the row when the day has none.
platform::Status addServerUsage(platform::data::Database& db, UsageCounter counter, std::size_t count);

// Whether a peer may relay: loopback, a subnet of the machine's own in a private or link-local
// range (RFC 1918, RFC 4193, RFC 3927, fe80::/10) or one of the configured trusted networks
// ("address/prefix"). A machine's public subnet (a hosting provider's, say) is not trusted unless
// configured.
bool isTrustedAddress(std::string_view peerAddress, const std::vector<platform::net::NetworkPrefix>& ownNetworks,
                      const std::vector<std::string>& trustedNetworks);

class SmtpStoreBackend final : public SmtpBackend {
public:
    explicit SmtpStoreBackend(ServerContext& ctx) : m_ctx(ctx) {}

    // isTrustedAddress with the machine's networks and the installation's trusted networks.
    bool isTrustedPeer(std::string_view peerAddress) override;
    // The user whose User_Email is this address, ignoring case; postmaster (alone or at one of
    // our domains) is the administrator.
    std::optional<std::string> findLocalUser(std::string_view address) override;
    // One transaction: a mailbox row per local recipient, an outbox row per outside recipient,
    // the autoresponder change and the autoresponder replies. Nothing stays after a failure.
    // Each stored message also counts as a sent mail of the day in the same transaction.
    platform::Status storeMessage(const SmtpTransaction& transaction) override;
    // The same through ctx.messageCommits: the messages the sessions finish while a group is being
    // written share the next group's transaction, written by its own thread; done runs from the
    // event loop once the message is on disk. A message whose text went to a sink has its file
    // closed and synced first (not synced when no mailbox row will name it). A message with autoresponder work (a change or a
    // reply) is stored at once on the event loop instead, and done runs inside this call.
    void storeMessageLater(SmtpTransaction transaction, std::function<void(platform::Status)> done) override;
    // A message with recipients and no autoresponder change goes to a body file as it arrives
    // (BodyFileStream on ctx.bodyWrites): the file its mailbox rows name, or for outbox rows alone
    // a file read back into them when they are written and removed after. None while the disk's
    // room for mail is used up.
    std::shared_ptr<SmtpTextSink> openTextSink(const SmtpTransaction& transaction) override;
    // Nothing: every stored message was counted in its own transaction.
    void recordSentMails(std::size_t count) override;

private:
    // The host name, "localhost" or the domain of a user's address.
    bool isOwnDomain(std::string_view domain);
    // Whether storing the message involves an autoresponder (a change, or a recipient's reply).
    bool involvesAutoResponder(const SmtpTransaction& transaction);

    ServerContext& m_ctx;
    // The autoresponder of each user findLocalUser found (0: none), read with the user.
    std::map<std::string, long> m_autoResponders;
};

// Texts shorter than this lie whole in their row, inside one database page (of 4096 bytes, 48 of
// them kept for the page's encryption) with the row's other fields.
inline constexpr std::uint64_t TEXT_IN_ROW_PAGE = 2048;
// Threads that read large messages' files for POP3 sessions.
inline constexpr unsigned BODY_READ_WORKERS = 2;

class Pop3StoreBackend final : public Pop3Backend {
public:
    explicit Pop3StoreBackend(ServerContext& ctx) : m_ctx(ctx) {}
    // Releases the texts it prepared for a removal that never came.
    ~Pop3StoreBackend() override;
    Pop3StoreBackend(const Pop3StoreBackend&) = delete;
    Pop3StoreBackend& operator=(const Pop3StoreBackend&) = delete;

    // The client's address, for the growing delay after its failed log-ins.
    void setPeerAddress(std::string address) { m_peer = std::move(address); }

    // Checks the password against the user's stored hash on ctx's password-check pool (done runs
    // later from the event loop); a plain password left by an older version is compared once and
    // replaced by its hash. A failure's reply delay grows with the peer's failed log-ins.
    void authenticate(std::string_view userName, std::string_view password,
                      std::function<void(AuthenticationResult)> done) override;
    // One holder per mailbox through ctx.heldMailboxes.
    bool lockMailbox(const std::string& owner) override;
    void unlockMailbox(const std::string& owner) override;
    // The owner's messages not marked deleted, in the order they arrived.
    platform::Result<std::vector<MailboxEntry>> listMailbox(const std::string& owner) override;
    // Only the message listed under this id: after a renumbering the id no longer matches its
    // unique id and the read fails rather than send another message.
    platform::Result<std::string> readMessage(const std::string& owner, std::int64_t id) override;
    // The row is read on a worker of ctx.messageReads (the next listed message's row along with
    // it, for the next RETR); a text in the row goes out as it is, a text in a file is read and
    // opened a chunk ahead on the workers of ctx.bodyReads as the connection drains. Neither the
    // reading nor the decryption runs on the event loop, and a session holds about two chunks.
    platform::Result<std::shared_ptr<OutputStream>> openMessage(const std::string& owner, std::int64_t id) override;
    platform::Status removeMessages(const std::string& owner, const std::vector<std::int64_t>& ids) override;
    // Through ctx.messageCommits: the rows are removed by its thread, the files after the commit.
    void removeMessagesLater(const std::string& owner, const std::vector<std::int64_t>& ids,
                             std::function<void(platform::Status)> done) override;
    // Through ctx.messageCommits, in the same transaction as whatever else is written in this
    // turn of the event loop.
    void recordRetrievedMails(std::size_t count) override;
    // The message's text is read into the page cache of ctx.messageCommits' connection while it
    // has nothing to write, so that removing it at QUIT finds its pages there; the removal (or
    // this backend's end) releases it.
    void markedForRemoval(const std::string& owner, std::int64_t id) override;

private:
    // Data and Msg_Uid of one message of the mailbox view.
    platform::Result<std::pair<std::string, std::string>> messageRow(const std::string& owner, std::int64_t id);
    // Starts reading a message's row on a worker.
    std::shared_ptr<stores::RowRead> readRow(const std::string& owner, std::int64_t id, const std::string& uniqueId);
    void noteUnreadable(const std::string& owner, const platform::Error& error);

    ServerContext& m_ctx;
    std::string m_peer;
    // Messages of the last listing to remove, and their body files.
    struct Removal {
        std::vector<std::pair<std::int64_t, std::string>> keys; // id, unique id
        platform::Result<std::vector<std::string>> bodies = std::vector<std::string>();
    };
    platform::Result<Removal> removalOf(const std::vector<std::int64_t>& ids);

    std::map<std::int64_t, std::string> m_uniqueIds; // of the last listing
    std::map<std::int64_t, std::uint64_t> m_sizes;    // of the last listing
    std::size_t m_prepared = 0; // texts markedForRemoval prepared, not yet released
    // The row of the message after the last one opened, read ahead: its id and its read.
    std::optional<std::pair<std::int64_t, std::shared_ptr<stores::RowRead>>> m_ahead;
    // Checks finishing after the backend is gone see the token expired.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace mail
