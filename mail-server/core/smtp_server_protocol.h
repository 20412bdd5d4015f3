#pragma once
// The SMTP server side of one connection (RFC 5321) as a state machine fed whole lines. It answers
// commands, collects one transaction at a time and hands a finished message to its backend in one
// call; a large message's text goes to a sink of the backend's while it arrives instead of
// collecting in memory. It never touches sockets or the database. The caller splits the received
// bytes into lines (no more than SMTP_MAX_TEXT_LINE octets each), sends the returned texts in order
// and closes the connection when asked to.

#include "mail-server/core/message_text.h"
#include "mail-server/core/session_output.h"
#include "platform/core/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mail {

// RFC 5321 4.5.3.1.6: a line, CR LF included, is at most 1000 octets. Command lines are held to it.
constexpr std::size_t SMTP_MAX_LINE = 1000;
// Message text lines may be longer from careless clients; past this a message is refused.
constexpr std::size_t SMTP_MAX_TEXT_LINE = 65536;
// Default largest message accepted (octets of text), advertised with the SIZE extension.
constexpr std::size_t SMTP_DEFAULT_MAX_MESSAGE = 20 * 1024 * 1024;
// Message text a session asks holdMemory for in one step, above what its text takes already.
constexpr std::size_t SMTP_MEMORY_STEP = 256 * 1024;
// The largest message a session can hold alone within memoryLimit octets for all sessions: while
// it grows, its text may take up to twice its size, plus one step.
constexpr std::size_t largestHeldMessage(long long memoryLimit) {
    return memoryLimit > static_cast<long long>(SMTP_MEMORY_STEP)
               ? static_cast<std::size_t>((memoryLimit - static_cast<long long>(SMTP_MEMORY_STEP)) / 2)
               : 0;
}
// RFC 5321 4.5.3.1.8: at least 100 recipients must be accepted; more get 452.
constexpr std::size_t SMTP_MAX_RECIPIENTS = 100;

// Command replies of class 5 after which the session is closed with 421: a client that keeps
// sending what the server refuses (unknown commands, bad syntax, refused recipients) holds a
// slot for nothing.
constexpr int SMTP_MAX_ERRORS = 20;

// RFC 5321 6.3: a message that already carries more Received: fields than this is in a loop.
constexpr std::size_t SMTP_MAX_RECEIVED_FIELDS = 100;

// What an autoresponder-setting message does to its sender's autoresponder.
enum class AutoResponderChange { None, Set, Remove };

// A local recipient: the address as given and the user whose mailbox receives the copy.
struct LocalRecipient {
    std::string address;
    std::string userName;
};

// Where the text of a large message goes while it arrives (SmtpBackend::openTextSink). Dropping a
// sink before the backend took the message over keeps nothing of its text.
class SmtpTextSink {
public:
    virtual ~SmtpTextSink() = default;
    // Takes the next piece of the stored message (always). False: the sink holds as much as it
    // may, and the session takes no more text until onRoom runs.
    virtual bool add(std::string piece) = 0;
    // Set by the session: runs from the event loop, never inside add, once a sink that answered
    // false has room again.
    std::function<void()> onRoom;
};

// One finished mail transaction, handed to the backend at the end of DATA.
struct SmtpTransaction {
    std::string peerAddress;
    std::string heloName;
    std::string sender;                           // bare envelope sender, "" for the null path "<>"
    std::vector<LocalRecipient> localRecipients;  // one per user
    std::vector<std::string> remoteRecipients;    // bare addresses for the outbox, one each
    AutoResponderChange autoResponder = AutoResponderChange::None;
    std::string autoResponderOwner;               // user name of the sender when a change is asked
    std::string traceField;                       // the Received: field, ending in CR LF
    std::string text;                             // the message as the client sent it, unstuffed, CR LF lines
    std::chrono::system_clock::time_point receivedAt;
    // Set when the text went to a sink while it arrived: the sink holds the stored message (the
    // trace field on top of the text), and text holds only its first piece, for its header fields.
    std::shared_ptr<SmtpTextSink> textSink;
    std::size_t storedSize = 0;                   // octets of the stored message

    // The message as it is stored for every recipient: the trace field on top of the text (with a
    // text sink, only the beginning of it).
    std::string storedMessage() const { return traceField + text; }
};

// The session's view of the mail store and the server's rules.
class SmtpBackend {
public:
    virtual ~SmtpBackend() = default;
    // True when the peer may relay to outside addresses and change autoresponders (a trusted
    // network: by default loopback and the machine's own subnets).
    virtual bool isTrustedPeer(std::string_view peerAddress) = 0;
    // The user name of the local user with this address (compared ignoring case), if any.
    virtual std::optional<std::string> findLocalUser(std::string_view address) = 0;
    // Stores the whole transaction at once, or nothing: a mailbox row per local recipient, an
    // outbox row per remote recipient, the autoresponder change, and the autoresponder replies of
    // local recipients that have one (see autoReplyVerdict and buildAutoReply). A transaction
    // whose text went to a sink comes through storeMessageLater only.
    virtual platform::Status storeMessage(const SmtpTransaction& transaction) = 0;
    // The same, answered later: done runs once the transaction is stored (or not), possibly
    // inside this call. Backends that share one write to disk among several sessions' messages
    // override it; done must still run only once this message is on disk.
    virtual void storeMessageLater(SmtpTransaction transaction, std::function<void(platform::Status)> done) {
        done(storeMessage(transaction));
    }
    // A sink for the rest of this transaction's text, asked for once its text reaches the
    // session's textSinkFrom (the trace field is set by then); none: the text stays in memory.
    virtual std::shared_ptr<SmtpTextSink> openTextSink(const SmtpTransaction&) { return nullptr; }
    // A QUIT ended a session that had messages accepted: count them as sent mail for the day.
    virtual void recordSentMails(std::size_t count) = 0;
};

struct SmtpServerSettings {
    std::string hostName = "localhost";            // this server's name in replies and trace fields
    std::string banner = "Tarvex Mail Server Ver 1.0";
    std::string autoResponderSetAddress;           // lower case; empty turns the feature off
    std::string autoResponderRemoveAddress;
    std::size_t maxMessageSize = SMTP_DEFAULT_MAX_MESSAGE;
    // Where the session's mail-log lines go (messages accepted and refused); none: dropped.
    std::function<void(const std::string&)> eventLog;
    // Asks to hold delta more octets of message text in memory (a negative delta gives them
    // back); false refuses, and the message gets 452. None: no limit beyond maxMessageSize.
    std::function<bool(long long delta)> holdMemory;
    // Called when the session is closed for its errors or its slowness (see onTimeLimit).
    std::function<void()> failed;
    // From this many octets of text on, the rest goes to the backend's text sink (if it gives one)
    // in pieces of about this size as it arrives.
    std::size_t textSinkFrom = SIZE_MAX;
};

class SmtpServerSession final {
public:
    enum class State { Greeting, Ready, MailGiven, RecipientsGiven, ReceivingData, Closed };

    SmtpServerSession(SmtpBackend& backend, SmtpServerSettings settings, std::string peerAddress, Clock clock);
    // Gives back the memory of an unfinished message.
    ~SmtpServerSession();
    SmtpServerSession(const SmtpServerSession&) = delete;
    SmtpServerSession& operator=(const SmtpServerSession&) = delete;

    // The greeting, sent once the connection is accepted.
    SessionOutput start();
    // One received line without its CR LF.
    SessionOutput onLine(std::string_view line);
    // The line now arriving passed the caller's limit; its rest is dropped by the caller.
    SessionOutput onLineTooLong();
    // The peer went away: the open transaction is dropped and nothing is stored.
    void onDisconnect();
    // The server stops: the open transaction is dropped and the client told with 421.
    SessionOutput onShutdown();
    // The time for reaching MAIL is over: a session that has not named a sender yet is closed
    // with 421; any other gets nothing.
    SessionOutput onTimeLimit();

    State state() const { return m_state; }
    std::size_t acceptedMessages() const { return m_acceptedMessages; }
    // Where the answer to a message goes when the backend stores it later (the output of the
    // end line was paused).
    void setLateOutput(std::function<void(SessionOutput)> handler) { m_lateOutput = std::move(handler); }

private:
    struct Command {
        std::string_view verb;
        unsigned allowedStates;  // bit mask over State
        void (SmtpServerSession::*handler)(std::string_view argument, SessionOutput& out);
    };
    static const Command COMMANDS[];

    void helo(std::string_view argument, SessionOutput& out);
    void ehlo(std::string_view argument, SessionOutput& out);
    void mail(std::string_view argument, SessionOutput& out);
    void rcpt(std::string_view argument, SessionOutput& out);
    void data(std::string_view argument, SessionOutput& out);
    void rset(std::string_view argument, SessionOutput& out);
    void noop(std::string_view argument, SessionOutput& out);
    void quit(std::string_view argument, SessionOutput& out);
    void vrfy(std::string_view argument, SessionOutput& out);
    void help(std::string_view argument, SessionOutput& out);

    // Checks a HELO or EHLO argument and starts afresh; false after a syntax reply.
    bool greet(std::string_view verb, std::string_view argument, SessionOutput& out);
    void onDataLine(std::string_view line, SessionOutput& out);
    // The trace field and time of the message, set once (when its text goes to a sink, or at its end).
    void stampTransaction();
    // Asks the backend for a text sink and hands it the text so far.
    void openTextSink();
    void finishData(SessionOutput& out);
    // The backend's answer about the message handed over at the end of DATA.
    void messageStored(const platform::Status& status, SessionOutput& out);
    void resetTransaction();
    // Drops the text and gives its memory back.
    void dropText();
    bool greeted() const;
    // Counts a refusal among the last replies; past SMTP_MAX_ERRORS the session closes.
    void countError(SessionOutput& out);
    // Ends the session with a 421 naming why, and reports the failure.
    void closeForFailure(SessionOutput& out, const std::string& why);
    void reply(SessionOutput& out, std::string_view text);
    // A mail-log line about the transaction ("SMTP from PEER: <sender> to <a>, <b>: what").
    void logTransaction(std::string_view what);

    SmtpBackend& m_backend;
    SmtpServerSettings m_settings;
    std::string m_peerAddress;
    Clock m_clock;
    bool m_trusted = false;
    State m_state = State::Greeting;
    std::string m_heloName;
    SmtpTransaction m_transaction;
    std::size_t m_recipientCount = 0;
    bool m_tooBig = false;
    bool m_noMemory = false;        // the server's memory for messages ran short: 452
    std::size_t m_heldMemory = 0;   // octets of text accounted through holdMemory
    std::size_t m_textOctets = 0;   // of the message's text so far, also what went to its sink
    HeaderFieldCounter m_receivedFields{"Received"};
    bool m_sinkAsked = false;       // openTextSink was called for this message
    bool m_sinkFull = false;        // its sink has no room: lines wait until it has
    std::string m_textHead;         // the first piece handed to the sink
    bool m_lineTooLong = false;
    bool m_mailGiven = false;       // a MAIL command was accepted in this session
    int m_errors = 0;
    std::size_t m_acceptedMessages = 0;
    std::function<void(SessionOutput)> m_lateOutput;
    std::size_t m_storedOctets = 0;                  // of the message handed to the backend
    bool m_inStore = false;                          // inside the backend's storeMessageLater call
    std::optional<platform::Status> m_immediate;     // its answer when it came inside the call
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace mail
