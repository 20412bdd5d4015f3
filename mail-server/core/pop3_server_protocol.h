#pragma once
// The POP3 server side of one connection (RFC 1939) as a state machine fed whole command lines.
// After a successful PASS the session holds its mailbox (the backend's lock) and a fixed view of
// it; DELE only marks, QUIT removes the marked messages in one backend call, a dropped connection
// removes nothing. Sockets, the database and password hashes are the caller's and the backend's.

#include "mail-server/core/session_output.h"
#include "platform/core/result.h"

#include <cstddef>
#include <cstdint>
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

// One message of a mailbox view. The unique id (1 to 70 characters 0x21..0x7E, RFC 1939 7) stays
// the same for the message across sessions and database compaction; the size is the octets of the
// stored text with CR LF line ends.
struct MailboxEntry {
    std::int64_t id = 0;  // the backend's key of the message
    std::string uniqueId;
    std::uint64_t size = 0;
};

// The session's view of the users and their mailboxes.
class Pop3Backend {
public:
    virtual ~Pop3Backend() = default;
    // The mailbox owner's name when the password is right for the user name, otherwise nothing
    // (an unknown user and a wrong password alike).
    virtual std::optional<std::string> authenticate(std::string_view userName, std::string_view password) = 0;
    // Takes the mailbox for this session; false while another session holds it.
    virtual bool lockMailbox(const std::string& owner) = 0;
    virtual void unlockMailbox(const std::string& owner) = 0;
    // The owner's messages in a stable order.
    virtual platform::Result<std::vector<MailboxEntry>> listMailbox(const std::string& owner) = 0;
    // The stored text of one message of the owner.
    virtual platform::Result<std::string> readMessage(const std::string& owner, std::int64_t id) = 0;
    // Removes these messages of the owner, all or none.
    virtual platform::Status removeMessages(const std::string& owner, const std::vector<std::int64_t>& ids) = 0;
    // A logged-in session ended with QUIT after sending this many different messages with RETR.
    virtual void recordRetrievedMails(std::size_t count) = 0;
};

struct Pop3ServerSettings {
    std::string banner = "Tarvex Mail Server Ver 1.0";
};

class Pop3ServerSession final {
public:
    enum class State { Authorization, Transaction, Closed };

    Pop3ServerSession(Pop3Backend& backend, Pop3ServerSettings settings);
    ~Pop3ServerSession();
    Pop3ServerSession(const Pop3ServerSession&) = delete;
    Pop3ServerSession& operator=(const Pop3ServerSession&) = delete;

    // The greeting, sent once the connection is accepted.
    SessionOutput start();
    // One received command line without its CR LF.
    SessionOutput onLine(std::string_view line);
    // The line now arriving passed POP3_MAX_LINE; its rest is dropped by the caller.
    SessionOutput onLineTooLong();
    // The peer went away: the mailbox is released and nothing is removed.
    void onDisconnect();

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
    void release();
    static void reply(SessionOutput& out, std::string_view text);

    Pop3Backend& m_backend;
    Pop3ServerSettings m_settings;
    State m_state = State::Authorization;
    std::optional<std::string> m_userName;  // given by USER, waiting for PASS
    std::string m_owner;                    // the held mailbox
    bool m_locked = false;
    std::vector<MailboxEntry> m_view;       // fixed at PASS
    std::vector<bool> m_deleted;            // marks, parallel to m_view
    std::set<std::int64_t> m_retrieved;
};

} // namespace mail
