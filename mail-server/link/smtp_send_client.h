#pragma once
// The client side of one SMTP connection (RFC 5321) that hands the outbox to the provider's
// server, as a state machine fed whole lines. Replies are read whole (multi-line "250-" replies
// included) and each code is checked against the command it answers. Per row: MAIL FROM, RCPT TO,
// DATA, the stuffed text, then RSET before the next row; QUIT when no row is left. A row is taken
// off the outbox right after the server accepted its text; a permanent refusal or a row that has
// used all its tries goes back to its sender as a non-delivery notice; a temporary refusal leaves
// the row for the next connection. Nothing here touches sockets or the database: the backend
// does the row work, the caller splits received bytes into lines of at most
// SMTP_CLIENT_MAX_REPLY_LINE octets, sends what each call returns and closes when asked to.

#include "mail-server/link/client_output.h"
#include "platform/core/result.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mail {

// RFC 5321 4.5.3.1.5 allows reply lines of 512 octets; longer ones are taken up to this limit.
constexpr std::size_t SMTP_CLIENT_MAX_REPLY_LINE = 4096;
// Lines of one multi-line reply beyond which the server is taken to be broken.
constexpr std::size_t SMTP_CLIENT_MAX_REPLY_LINES = 200;
// The largest message text sent; a larger row goes back to its sender.
constexpr std::size_t SMTP_CLIENT_MAX_MESSAGE = 64 * 1024 * 1024;
// Attempts per outbox row over all connections.
constexpr long MAX_SEND_TRIES = 3;

// One outbox row as the walk sees it: the bare envelope addresses as stored.
struct OutboxEntry {
    long id = 0;
    std::string sender; // "" for the null reverse path
    std::string recipient;
    long tries = 0; // attempts made before this connection
};

class OutboxBackend {
public:
    virtual ~OutboxBackend() = default;
    // The stored message text (CR LF lines, not stuffed).
    virtual platform::Result<std::string> messageText(long id) = 0;
    // Counts one attempt before it is made.
    virtual void countAttempt(long id) = 0;
    // The server took the message: the row leaves the outbox.
    virtual void markSent(long id) = 0;
    // A row without a recipient: removed unsent.
    virtual void dropUnsendable(long id) = 0;
    // A row refused for good or out of tries: its sender gets a notice, the row leaves the outbox.
    // Returns the line for the event log.
    virtual std::string returnToSender(const OutboxEntry& row, const std::string& reason) = 0;
};

class SmtpSendClient final {
public:
    enum class State { Greeting, Ehlo, Helo, Mail, Recipient, Data, DataEnd, Reset, Quit, Done };

    SmtpSendClient(std::string heloName, std::vector<OutboxEntry> rows, OutboxBackend& backend);

    // One received line without its CR LF.
    ClientOutput onLine(std::string_view line);
    // The line now arriving passed SMTP_CLIENT_MAX_REPLY_LINE; its rest is dropped by the caller.
    ClientOutput onLineTooLong();
    // The connection is gone: the row in hand keeps its counted attempt and stays in the outbox.
    void onDisconnect() { m_state = State::Done; }

    State state() const { return m_state; }
    bool finished() const { return m_state == State::Done; }
    std::size_t sentCount() const { return m_sent; }
    std::size_t failedCount() const { return m_failed; }
    // The counts of the rows of this connection: "Outbox: N sent, K kept for later, R returned to
    // the sender" (and how many were dropped unsendable, when any). Logged before QUIT.
    std::string summary() const;

private:
    void onReply(int code, ClientOutput& out);
    void nextRow(ClientOutput& out);
    void sendText(ClientOutput& out);
    void rowRefused(int code, ClientOutput& out);
    void giveUp(ClientOutput& out, const std::string& description);
    void quit(ClientOutput& out);
    std::string returnToSender(const OutboxEntry& row, const std::string& reason);
    void dropUnsendable(long id);
    void send(ClientOutput& out, std::string command);

    std::string m_heloName;
    std::vector<OutboxEntry> m_rows;
    OutboxBackend& m_backend;
    State m_state = State::Greeting;
    std::size_t m_next = 0;    // index of the next row to look at
    std::size_t m_current = 0; // index of the row in hand
    bool m_firstRowSent = false;
    std::string m_text;  // the text of the row in hand
    std::string m_reply; // the lines of the reply read so far, joined by blanks
    std::size_t m_replyLines = 0;
    std::size_t m_sent = 0;
    std::size_t m_failed = 0;
    std::size_t m_returned = 0;
    std::size_t m_dropped = 0;
};

} // namespace mail
