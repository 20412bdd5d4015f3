#pragma once
// Pure text work on Internet messages (RFC 5322) and SMTP arguments: header fields, address
// lists, bare addresses, address syntax, SMTP dot-stuffing, the auto-reply rules of RFC 3834 and
// the derived messages the server writes (autoresponder replies, forwarded copies, non-delivery
// notices). Nothing here touches sockets, the database or the clock: time and host name come in
// as parameters.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mail {

// RFC 5321 4.5.3.1.3: a path holds at most 256 octets, so an address at most 254.
constexpr std::size_t MAX_ADDRESS_LENGTH = 254;
// RFC 5321 4.5.3.1.1.
constexpr std::size_t MAX_LOCAL_PART_LENGTH = 64;

// One header field, unfolded: the name as written and the value without the blank after ':'.
struct HeaderField {
    std::string name;
    std::string value;
};

// The header fields of a message, in order. The header block ends at the first empty line (CR LF
// or LF line ends); continuation lines (beginning with a blank or tab) are joined to their field
// with the line break removed (RFC 5322 2.2.3). Lines without a ':' are skipped.
std::vector<HeaderField> headerFields(std::string_view message);

// The value of the first field with this name (compared ignoring case), if any.
std::optional<std::string> headerValue(std::string_view message, std::string_view name);

// The values of every field with this name, in order.
std::vector<std::string> headerValues(std::string_view message, std::string_view name);

// Counts the header fields of one name (compared ignoring case) of a message that arrives line by
// line, as headerValues would find them in the whole message: the count stops growing at the
// empty line that ends the header block.
class HeaderFieldCounter final {
public:
    explicit HeaderFieldCounter(std::string name) : m_name(std::move(name)) {}
    // Takes the next whole lines of the message, each ending in CR LF.
    void feed(std::string_view lines);
    std::size_t count() const { return m_count; }
    bool headerEnded() const { return m_ended; }

private:
    std::string m_name;
    std::size_t m_count = 0;
    bool m_ended = false;
};

// The bare addresses of an RFC 5322 address list (a To or Cc value), lower-cased, in order.
// Each address is taken whole: "Name <a@b>", "a@b", "a@b (Name)", "\"Last, First\" <a@b>", and
// the members of groups ("team: a@b, c@d;"); an empty group ("undisclosed-recipients:;") gives
// nothing.
std::vector<std::string> parseAddressList(std::string_view value);

// The header block (with the empty line that ends it) and the first bodyLines lines of the body,
// as the POP3 TOP command sends them (RFC 1939 7). A message without an empty line is all header.
std::string_view messageTop(std::string_view message, std::size_t bodyLines);

// messageTop for a text that arrives in pieces: tells of each piece how much of its start belongs
// to the top, looking at each octet once and keeping none of them, so a top costs what sending
// the message costs whatever its size.
class TopCutter final {
public:
    explicit TopCutter(std::size_t bodyLines) : m_linesLeft(bodyLines) {}
    // The number of octets at the start of the piece that belong to the top; all of it until the
    // top is complete. Once done(), the rest of the text belongs to it no more.
    std::size_t take(std::string_view piece);
    bool done() const { return m_done; }

private:
    // A line ended: true when the top ends with it.
    bool lineEnded();
    std::size_t m_linesLeft;   // body lines still to take
    bool m_inHeader = true;
    bool m_lineEmpty = true;   // nothing but the line end yet on the current line
    bool m_afterCR = false;    // the last octet was a CR: an LF next belongs to the same line end
    bool m_endsAfterCR = false; // the top ends with that line end (its LF included)
    bool m_done = false;
};

// Every address of every To and Cc field of a message.
std::vector<std::string> messageRecipients(std::string_view message);

// True when the list holds the address, compared ignoring case (whole addresses only).
bool containsAddress(const std::vector<std::string>& addresses, std::string_view address);

// The bare lower-case address out of a header value ("Name <Bob@X>", "bob@x (Bob)") or an SMTP
// argument ("<Bob@X>", "FROM:<a@b> SIZE=10", "TO:<@relay:a@b>"). Only the first line is read.
// Gives the empty text when no address can be found (also for "<>").
std::string StringToAddress(std::string_view text);

// True for an address fit for an envelope or a forwarding target: local@domain, at most
// MAX_ADDRESS_LENGTH octets, a dot-atom or quoted local part of at most MAX_LOCAL_PART_LENGTH,
// a domain of letters, digits and hyphens in dot-separated labels or an address literal
// ("[192.0.2.1]"); no blanks, controls, CR or LF, no octets above 127.
bool isValidAddress(std::string_view address);

// SMTP and POP3 transparency (RFC 5321 4.5.2, RFC 1939 3) for sending a stored message: line ends
// become CR LF (bare CR or LF included), a line beginning with '.' gets a second '.', the last line
// is ended, and the terminating ".\r\n" is appended by finish(). Fed in pieces, so big messages go
// out chunk by chunk.
class DotStuffer final {
public:
    // Appends the stuffed form of the next piece of message text to out.
    void feed(std::string_view text, std::string& out);
    // Ends the last line if needed and appends the terminating line.
    void finish(std::string& out);

private:
    bool m_atLineStart = true;
    bool m_pendingCr = false;
};

// The whole message stuffed, terminating line included.
std::string dotStuff(std::string_view message);

// One received text line without its line end, with a transparency dot removed.
std::string_view dotUnstuffLine(std::string_view line);

// Appends one received text line (without its CR LF, already unstuffed) and CR LF to out, so that
// what is stored is exactly what is served: CRs just before the line's end are dropped (a header
// line ending in CR CR LF stays one line), and every other bare CR or LF inside it becomes CR LF.
void appendNormalizedLine(std::string_view line, std::string& out);

// Stuffed wire text back to the message: one leading dot off each line, CR LF line ends, up to
// the terminating "." line (which is not part of the result) or the end of the text.
std::string dotUnstuff(std::string_view wireText);

// Why an automatic reply may not be sent (RFC 3834 2 and 5).
enum class AutoReplyVerdict {
    Allowed,
    EmptySender,      // no sender, or the null reverse path "<>"
    MailerDaemon,     // a MAILER-DAEMON sender
    AutoSubmitted,    // Auto-Submitted with a value other than "no"
    BulkPrecedence,   // Precedence bulk, list or junk
};

// Decides whether a message from this envelope or From sender may get an automatic reply.
AutoReplyVerdict autoReplyVerdict(std::string_view message, std::string_view sender);

// What the derived messages need to be stamped: the time of writing, this server's host name
// (for Message-ID and the MAILER-DAEMON address) and a number unique on this host (for example a
// database id), so that two messages stamped in the same second differ.
struct MessageStamp {
    std::chrono::system_clock::time_point time;
    std::string hostName;
    std::uint64_t sequence = 0;
};

// An RFC 5322 date-time in UTC: "Tue, 17 Dec 2024 02:17:05 +0000".
std::string formatDate(std::chrono::system_clock::time_point time);

// "<20241217021705.42@host>".
std::string makeMessageId(const MessageStamp& stamp);

// A message ready for the outbox or a mailbox: the envelope sender ("" for the null path), the
// envelope recipient and the text with CR LF line ends.
struct DerivedMessage {
    std::string envelopeSender;
    std::string recipient;
    std::string text;
};

// The reply of a user's autoresponder to a received message (RFC 3834 3). The autoresponder text
// is the message the user set it with: its body is the reply's body, its Subject (or, without one,
// "Auto: " and the original Subject) the reply's Subject, and its Content-Type and
// Content-Transfer-Encoding are kept. The reply carries Date, From (the owner), To (the answered
// sender), Message-ID, In-Reply-To and References (the original Message-ID) and
// "Auto-Submitted: auto-replied"; it goes out with the null envelope sender (RFC 3834 3.3).
// Callers check autoReplyVerdict() first.
DerivedMessage buildAutoReply(std::string_view autoResponderText, std::string_view ownerAddress,
                              std::string_view originalMessage, std::string_view answeredSender,
                              const MessageStamp& stamp);

// A received message passed on to a forwarding address: the text goes out whole and unchanged,
// only a missing Date or Message-ID field is added on top so that it is a valid message; the
// envelope names the forwarding user as sender.
DerivedMessage buildForwardedCopy(std::string_view message, std::string_view forwardingUserAddress,
                                  std::string_view forwardAddress, const MessageStamp& stamp);

// A notice to the sender of a message that could not be delivered to a recipient, from
// MAILER-DAEMON of this host, with the reason and the original header block, marked
// "Auto-Submitted: auto-replied" and sent with the null envelope sender so that it is never
// answered or bounced in turn.
DerivedMessage buildNonDeliveryNotice(std::string_view originalMessage, std::string_view originalSender,
                                      std::string_view failedRecipient, std::string_view reason,
                                      const MessageStamp& stamp);

} // namespace mail
