#pragma once
// The POP3 server side of one connection (RFC 1939) as a state machine fed whole command lines.
// After a successful PASS the session holds its mailbox (the backend's lock) and a fixed view of
// it; DELE only marks, QUIT removes the marked messages in one backend call, a dropped connection
// removes nothing. Sockets, the database and password hashes are the caller's and the backend's.

#include "mail-server/core/session_output.h"
#include "platform/core/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace mail {

// RFC 2449 4: a command line, CR LF included, is at most 255 octets.
constexpr std::size_t POP3_MAX_LINE = 255;
// Size of the pieces a retrieved message is sent in.
constexpr std::size_t POP3_SEND_CHUNK = 64 * 1024;
// Failed PASS commands after which the session is closed.
constexpr int POP3_MAX_FAILED_LOGINS = 3;
// -ERR replies to commands after which the session is closed: a client that keeps sending what
// the server refuses holds a slot for nothing.
constexpr int POP3_MAX_ERRORS = 20;

// One message of a mailbox view. The unique id (1 to 70 characters 0x21..0x7E, RFC 1939 7) stays
// the same for the message across sessions and database compaction; the size is the octets of the
// stored text with CR LF line ends.
struct MailboxEntry {
    std::int64_t id = 0;  // the backend's key of the message
    std::string uniqueId;
    std::uint64_t size = 0;
};

// The outcome of a password check.
struct AuthenticationResult {
    // The mailbox owner's name when the password is right for the user name, otherwise nothing
    // (an unknown user and a wrong password alike).
    std::optional<std::string> owner;
    // How long to wait before answering a failure (it grows with a peer's failed attempts).
    std::chrono::milliseconds replyDelay{0};
    // The password could not be checked (the hash work failed): neither a log-in nor a failed one.
    bool notChecked = false;
};

// The session's view of the users and their mailboxes.
class Pop3Backend {
public:
    virtual ~Pop3Backend() = default;
    // Checks the password and calls done once with the outcome: at once, or later from the event
    // loop while the session waits (the hash comparison is slow and runs off the event loop).
    virtual void authenticate(std::string_view userName, std::string_view password,
                              std::function<void(AuthenticationResult)> done) = 0;
    // Takes the mailbox for this session; false while another session holds it.
    virtual bool lockMailbox(const std::string& owner) = 0;
    virtual void unlockMailbox(const std::string& owner) = 0;
    // The owner's messages in a stable order.
    virtual platform::Result<std::vector<MailboxEntry>> listMailbox(const std::string& owner) = 0;
    // The stored text of one message of the owner.
    virtual platform::Result<std::string> readMessage(const std::string& owner, std::int64_t id) = 0;
    // The same text as a stream of pieces, read as the connection drains; the default reads it
    // whole with readMessage. A stream that fails midway says so (OutputStream::Step::Failed).
    virtual platform::Result<std::shared_ptr<OutputStream>> openMessage(const std::string& owner, std::int64_t id);
    // Removes these messages of the owner, all or none.
    virtual platform::Status removeMessages(const std::string& owner, const std::vector<std::int64_t>& ids) = 0;
    // The same for a session that ends (QUIT): takes over the session's lock on the mailbox and
    // gives it back before done runs with the outcome, at once or later from the event loop.
    virtual void removeMessagesLater(const std::string& owner, const std::vector<std::int64_t>& ids,
                                     std::function<void(platform::Status)> done) {
        platform::Status removed = removeMessages(owner, ids);
        unlockMailbox(owner);
        done(std::move(removed));
    }
    // A logged-in session ended with QUIT after sending this many different messages with RETR.
    virtual void recordRetrievedMails(std::size_t count) = 0;
    // DELE marked this message: a QUIT may remove it. Nothing is removed here; a backend may
    // prepare the removal. The default does nothing.
    virtual void markedForRemoval(const std::string& owner, std::int64_t id) {
        (void)owner;
        (void)id;
    }
};

// A text already in memory as a stream of one piece.
class TextStream final : public OutputStream {
public:
    explicit TextStream(std::string text) : m_text(std::move(text)) {}
    Step next(std::string& piece) override {
        piece = std::move(m_text);
        m_text.clear();
        return Step::Last;
    }

private:
    std::string m_text;
};

struct Pop3ServerSettings {
    std::string banner = "Tarvex Mail Server Ver 1.0";
    // The client's address, for the mail-log lines.
    std::string peerAddress;
    // Where the session's mail-log lines go (log-ins and failed log-ins, never a password);
    // none: dropped.
    std::function<void(const std::string&)> eventLog;
    // Called at each failed log-in and when the session is closed for its errors or its slowness
    // (see onTimeLimit).
    std::function<void()> failed;
};

class Pop3ServerSession final {
public:
    enum class State { Authorization, Transaction, Closed };

    Pop3ServerSession(Pop3Backend& backend, Pop3ServerSettings settings);
    ~Pop3ServerSession();
    Pop3ServerSession(const Pop3ServerSession&) = delete;
    Pop3ServerSession& operator=(const Pop3ServerSession&) = delete;

    // Where a reply that comes after its command's onLine returned goes (the PASS reply once the
    // password check is done). Its output is handled as onLine's would be.
    void setLateOutput(std::function<void(SessionOutput)> handler) { m_lateOutput = std::move(handler); }

    // The greeting, sent once the connection is accepted.
    SessionOutput start();
    // One received command line without its CR LF.
    SessionOutput onLine(std::string_view line);
    // The line now arriving passed POP3_MAX_LINE; its rest is dropped by the caller.
    SessionOutput onLineTooLong();
    // The peer went away: the mailbox is released and nothing is removed.
    void onDisconnect();
    // The time for logging in is over: a session not logged in yet is closed with -ERR; any other
    // gets nothing.
    SessionOutput onTimeLimit();

    State state() const { return m_state; }
    // Different messages sent with RETR in this session.
    std::size_t retrievedCount() const { return m_retrieved.size(); }

private:
    struct Command {
        std::string_view verb;
        unsigned allowedStates;  // bit mask over State
        void (Pop3ServerSession::*handler)(std::string_view argument, SessionOutput& out);
    };
    static const Command COMMANDS[];

    void user(std::string_view argument, SessionOutput& out);
    void pass(std::string_view argument, SessionOutput& out);
    void auth(std::string_view argument, SessionOutput& out);
    void stat(std::string_view argument, SessionOutput& out);
    void list(std::string_view argument, SessionOutput& out);
    void uidl(std::string_view argument, SessionOutput& out);
    void retr(std::string_view argument, SessionOutput& out);
    void top(std::string_view argument, SessionOutput& out);
    void dele(std::string_view argument, SessionOutput& out);
    void rset(std::string_view argument, SessionOutput& out);
    void noop(std::string_view argument, SessionOutput& out);
    void quit(std::string_view argument, SessionOutput& out);

    // The index into the view of a live message number, or nothing.
    std::optional<std::size_t> messageIndex(std::string_view number) const;
    bool sendMessage(std::size_t index, std::optional<std::size_t> bodyLines, SessionOutput& out);
    // The reply to PASS once its check is done.
    SessionOutput passChecked(AuthenticationResult result);
    // The reply to QUIT once the marked messages are removed.
    SessionOutput removed(const platform::Status& status);
    void release();
    // Counts an -ERR among the replies; past POP3_MAX_ERRORS the session closes.
    void countError(SessionOutput& out);
    void noteFailure() const;
    static void reply(SessionOutput& out, std::string_view text);
    void log(const std::string& what) const;

    Pop3Backend& m_backend;
    Pop3ServerSettings m_settings;
    State m_state = State::Authorization;
    std::optional<std::string> m_userName;  // given by USER, waiting for PASS
    std::string m_owner;                    // the held mailbox
    bool m_locked = false;
    std::vector<MailboxEntry> m_view;       // fixed at PASS
    std::vector<bool> m_deleted;            // marks, parallel to m_view
    std::set<std::int64_t> m_retrieved;
    int m_failedLogins = 0;
    int m_errors = 0;
    std::function<void(SessionOutput)> m_lateOutput;
    bool m_inPass = false;                           // inside the backend's authenticate call
    std::optional<AuthenticationResult> m_immediate; // a check that finished inside that call
    bool m_inQuit = false;                             // inside the backend's removeMessagesLater
    std::optional<platform::Status> m_removedAtOnce;   // a removal that finished inside that call
    // Checks finishing after the session is gone see the token expired.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace mail
