/*
 * Turns each received reply line into the next command, log lines and, at the end, a request to
 * close. onLine gathers the lines of one reply and hands its code to onReply, which chooses the
 * next step from the state. nextRow settles rows that need no dialogue and opens a transaction for
 * the first one that does; the reply to RSET leads back to it. A refused row passes through
 * rowRefused, a broken dialogue through giveUp. Lines must be fed in the order received.
 */
#include "mail-server/link/smtp_send_client.h"

#include "mail-server/core/message_text.h"
#include "platform/core/text.h"

#include <utility>

namespace mail {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The reply code of a reply line, or -1 when the line is not one ("ddd", "ddd text", "ddd-text").
int replyCode(std::string_view line) {
    if (line.size() < 3 || !isDigit(line[0]) || !isDigit(line[1]) || !isDigit(line[2])) {
        return -1;
    }
    if (line.size() > 3 && line[3] != ' ' && line[3] != '-') {
        return -1;
    }
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

bool success(int code) {
    return code >= 200 && code <= 299;
}
bool permanent(int code) {
    return code >= 500 && code <= 599;
}
// RFC 5321 4.2.4: a server that does not know EHLO answers 500, 502 or 504 (some 501 or 550).
bool ehloUnknown(int code) {
    // Any 5xx but 554 leads to HELO: 502 gives true, while 554 gives false and ends the dialogue.
    return permanent(code) && code != 554;
}
constexpr int SERVICE_CLOSING = 421;

} // namespace

SmtpSendClient::SmtpSendClient(std::string heloName, std::vector<OutboxEntry> rows, OutboxBackend& backend)
    : m_heloName(std::move(heloName)), m_rows(std::move(rows)), m_backend(backend) {}

void SmtpSendClient::send(ClientOutput& out, std::string command) {
    out.send.push_back(std::move(command) + "\r\n");
}

ClientOutput SmtpSendClient::onLine(std::string_view line) {
    ClientOutput out;
    if (m_state == State::Done) {
        return out;
    }
    const int code = replyCode(line);
    // Without a code it is unknown how the command fared, so the dialogue ends and the row in hand
    // is neither returned nor marked sent.
    if (code < 0) {
        giveUp(out, "the server's reply is not an SMTP reply: " + platform::cleanLine(line, 200));
        return out;
    }
    if (!m_reply.empty()) {
        m_reply += ' ';
    }
    m_reply += platform::cleanLine(line, SMTP_CLIENT_MAX_REPLY_LINE);
    ++m_replyLines;
    // A hyphen after the code announces another line. The 200th line may still end the reply, but
    // not continue it.
    if (line.size() > 3 && line[3] == '-') {
        if (m_replyLines >= SMTP_CLIENT_MAX_REPLY_LINES) {
            giveUp(out, "the server's reply has too many lines");
        }
        return out;
    }
    // onReply runs before the clearing, because log lines and return reasons quote m_reply. For a
    // multi-line reply the code is that of the last line.
    onReply(code, out);
    m_reply.clear();
    m_replyLines = 0;
    return out;
}

ClientOutput SmtpSendClient::onLineTooLong() {
    ClientOutput out;
    if (m_state != State::Done) {
        giveUp(out, "the server sent a reply line longer than " + std::to_string(SMTP_CLIENT_MAX_REPLY_LINE) +
                        " octets");
    }
    return out;
}

void SmtpSendClient::onReply(int code, ClientOutput& out) {
    switch (m_state) {
    case State::Greeting:
        if (code == 220) {
            send(out, "EHLO " + m_heloName);
            m_state = State::Ehlo;
        } else {
            giveUp(out, "SMTP Client-Server Response: " + m_reply);
        }
        break;
    case State::Ehlo:
        if (success(code)) {
            nextRow(out);
        } else if (ehloUnknown(code)) {
            send(out, "HELO " + m_heloName);
            m_state = State::Helo;
        } else {
            giveUp(out, "SMTP Client-Server Response: " + m_reply);
        }
        break;
    case State::Helo:
    case State::Reset:
        if (success(code)) {
            nextRow(out);
        } else {
            giveUp(out, "SMTP Client-Server Response: " + m_reply);
        }
        break;
    case State::Mail:
        if (success(code)) {
            const auto& row = m_rows[m_current];
            send(out, "RCPT TO:<" + row.recipient + ">");
            out.log.push_back("Sending Mail To" + row.recipient);
            m_state = State::Recipient;
        } else {
            rowRefused(code, out);
        }
        break;
    case State::Recipient:
        if (success(code)) {
            send(out, "DATA");
            m_state = State::Data;
        } else {
            rowRefused(code, out);
        }
        break;
    case State::Data:
        if (code == 354) {
            sendText(out);
        } else {
            rowRefused(code, out);
        }
        break;
    case State::DataEnd:
        if (success(code)) {
            const auto& row = m_rows[m_current];
            // Off the outbox at once: nothing later in the dialogue can send it twice.
            m_backend.markSent(row.id);
            ++m_sent;
            send(out, "RSET");
            out.log.push_back("Reset States. " + row.sender);
            m_state = State::Reset;
        } else {
            rowRefused(code, out);
        }
        break;
    // Any whole reply to QUIT closes the connection, whatever its code.
    case State::Quit:
        out.log.push_back("Closing Connection ");
        out.close = true;
        m_state = State::Done;
        break;
    case State::Done:
        break;
    }
}

// Walks on from m_next until a row can be offered, and returns with its MAIL FROM queued. Since
// m_next moves before the checks, a skipped row is not looked at again on this connection.
void SmtpSendClient::nextRow(ClientOutput& out) {
    m_text.clear();
    while (m_next < m_rows.size()) {
        const std::size_t index = m_next++;
        const OutboxEntry& row = m_rows[index];
        if (platform::trim(row.recipient).empty()) {
            dropUnsendable(row.id);
            continue;
        }
        if (!isValidAddress(row.recipient)) {
            out.log.push_back(returnToSender(row, "the recipient address is not valid"));
            continue;
        }
        // An empty sender is valid and goes out as MAIL FROM:<>. A malformed one leaves no address
        // for a notice, so the row is dropped rather than returned.
        if (!row.sender.empty() && !isValidAddress(row.sender)) {
            out.log.push_back("Unable to send mail... the sender address of a queued mail to " +
                              row.recipient + " is not valid");
            dropUnsendable(row.id);
            continue;
        }
        if (row.tries >= MAX_SEND_TRIES) {
            out.log.push_back(returnToSender(
                row, "the provider's server did not take the message in " + std::to_string(row.tries) + " tries"));
            continue;
        }
        // A text that can't be read costs no attempt; the row stays in the outbox and summary
        // counts it as kept.
        auto text = m_backend.messageText(row.id);
        if (!text) {
            out.log.push_back("Unable to send mail..." + text.error().message);
            continue;
        }
        if (text->size() > SMTP_CLIENT_MAX_MESSAGE) {
            out.log.push_back(returnToSender(
                row, "the message is larger than " + std::to_string(SMTP_CLIENT_MAX_MESSAGE) + " octets"));
            continue;
        }
        m_text = std::move(*text);
        m_current = index;
        // Counted before MAIL FROM goes out, so a connection lost at any later point still uses up
        // a try.
        m_backend.countAttempt(row.id);
        if (!m_firstRowSent) {
            out.log.push_back("Sending Mail From " + row.sender);
            m_firstRowSent = true;
        }
        send(out, "MAIL FROM:<" + row.sender + ">");
        m_state = State::Mail;
        return;
    }
    out.log.push_back(m_failed == 0 ? "All Mails sent from Outbox " : "Error while sending Mail ");
    quit(out);
}

// dotStuff also supplies the closing dot line, so the text bypasses send, which would add another
// CR LF. The buffer is given up here because handling the server's reply no longer needs it.
void SmtpSendClient::sendText(ClientOutput& out) {
    out.send.push_back(dotStuff(m_text));
    m_text.clear();
    m_text.shrink_to_fit();
    out.log.push_back("Sending Mail Data... ");
    m_state = State::DataEnd;
}

void SmtpSendClient::rowRefused(int code, ClientOutput& out) {
    const OutboxEntry& row = m_rows[m_current];
    out.log.push_back("SMTP Client-Server Response: " + m_reply);
    ++m_failed;
    m_text.clear();
    if (code == SERVICE_CLOSING) {
        // The server is going away; the row keeps its counted attempt for the next connection.
        quit(out);
        return;
    }
    // A 550 returns the row to its sender; a 450 leaves it for a later connection. Either way RSET
    // ends the transaction, and its reply starts the next row.
    if (permanent(code)) {
        out.log.push_back(returnToSender(row, m_reply));
    }
    send(out, "RSET");
    m_state = State::Reset;
}

// In Quit the QUIT has already gone out, so a bad line there only closes. Otherwise QUIT is sent
// and its reply awaited before closing.
void SmtpSendClient::giveUp(ClientOutput& out, const std::string& description) {
    if (m_state == State::Quit) {
        out.close = true;
        m_state = State::Done;
        return;
    }
    out.log.push_back(description);
    ++m_failed;
    quit(out);
}

std::string SmtpSendClient::returnToSender(const OutboxEntry& row, const std::string& reason) {
    ++m_returned;
    return m_backend.returnToSender(row, reason);
}

void SmtpSendClient::dropUnsendable(long id) {
    ++m_dropped;
    m_backend.dropUnsendable(id);
}

std::string SmtpSendClient::summary() const {
    // A row lands in at most one of the three counts, so the subtraction can't go below zero: 3
    // rows with 1 sent and 1 returned leave 1 kept.
    const std::size_t kept = m_rows.size() - m_sent - m_returned - m_dropped;
    std::string line = "Outbox: " + std::to_string(m_sent) + " sent, " + std::to_string(kept) + " kept for later, " +
                       std::to_string(m_returned) + " returned to the sender";
    if (m_dropped > 0) {
        line += ", " + std::to_string(m_dropped) + " dropped unsendable";
    }
    return line;
}

void SmtpSendClient::quit(ClientOutput& out) {
    out.log.push_back(summary());
    send(out, "QUIT");
    m_state = State::Quit;
}

} // namespace mail
