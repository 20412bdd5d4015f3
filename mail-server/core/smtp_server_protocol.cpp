/*
 * Runs the server side of one SMTP conversation as a state machine that touches no socket: each
 * received line goes in through onLine and the replies come back as a SessionOutput. Commands are
 * looked up in a table that also says in which states they may come, and MAIL, RCPT and DATA build
 * up one transaction that the backend finally stores. Message text gathers in memory and, when
 * large, moves piece by piece to a sink the backend opens. When the sink is full or the store has
 * not answered yet, the output is marked paused and the session continues through m_lateOutput.
 * Every way out of a transaction passes through resetTransaction, which also gives back the memory
 * counted for the text.
 */
#include "mail-server/core/smtp_server_protocol.h"

#include "mail-server/core/message_text.h"
#include "platform/core/text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <utility>

namespace mail {

namespace {

using State = SmtpServerSession::State;

// Gives each state its own bit, so that a set of allowed states fits in one unsigned and is tested
// with a single AND.
constexpr unsigned bit(State s) { return 1U << static_cast<unsigned>(s); }
// Leaves out ReceivingData, where onLine takes lines as message text before any command lookup,
// and Closed, where nothing is answered.
constexpr unsigned ANY_COMMAND_STATE =
    bit(State::Greeting) | bit(State::Ready) | bit(State::MailGiven) | bit(State::RecipientsGiven);
// Longest HELO name copied into the trace field.
constexpr std::size_t MAX_HELO_NAME = 255;

// A path argument split into its address and its parameters ("<a@b> SIZE=10").
struct PathArgument {
    // While this is false the other fields mean nothing. With true, an empty address is the null
    // path "<>".
    bool ok = false;
    std::string address;
    // Views into the argument passed to parsePath, so they must not outlive the received line.
    std::vector<std::string_view> parameters;
};

// Parses "KEYWORD:<path> params" (RFC 5321 4.1.2); a blank after the colon and a path without
// brackets are tolerated, as many clients send them. The address keeps its case (RFC 5321 2.4:
// only the receiving host may interpret the local part); a quoted local part may hold blanks and
// '>'; a source route ("@relay,@relay:") before the mailbox is dropped (RFC 5321 C). A path that
// is only a route or an '@' is malformed, never the null path.
PathArgument parsePath(std::string_view argument, std::string_view keyword) {
    // Worked example with keyword "FROM:": "FROM:<@relay:a@b> SIZE=10" leaves rest "<@relay:a@b>
    // SIZE=10" and inner "@relay:a@b". The route is cut at the first colon, so the address is
    // "a@b" and the parameters hold "SIZE=10".
    PathArgument result;
    if (argument.size() < keyword.size() || !platform::equalsIgnoreCase(argument.substr(0, keyword.size()), keyword)) {
        return result;
    }
    std::string_view rest = platform::trim(argument.substr(keyword.size()));
    std::string_view inner;
    if (!rest.empty() && rest.front() == '<') {
        bool quoted = false;
        std::size_t close = std::string_view::npos;
        // Looks for the closing bracket by hand because a plain find would stop at the '>' inside
        // <"a>b"@c>. A backslash escapes the next character only within quotes, so \" does not end
        // the quoted part there. An unclosed quote or bracket leaves close at npos and the path is
        // refused.
        for (std::size_t i = 1; i < rest.size(); ++i) {
            if (quoted && rest[i] == '\\') {
                ++i;
            } else if (rest[i] == '"') {
                quoted = !quoted;
            } else if (!quoted && rest[i] == '>') {
                close = i;
                break;
            }
        }
        if (close == std::string_view::npos) {
            return result;
        }
        inner = rest.substr(1, close - 1);
        rest.remove_prefix(close + 1);
        if (!inner.empty() && inner.front() == '@') {
            const auto colon = inner.find(':');
            if (colon == std::string_view::npos) {
                return result;
            }
            inner = inner.substr(colon + 1);
            if (inner.empty()) {
                return result;
            }
        }
    } else {
        // Without brackets the address ends at the first blank. An empty one is refused here, so
        // the null path can be written only as "<>", and quotes are refused because a blank inside
        // them would split the address.
        const auto blank = rest.find(' ');
        inner = rest.substr(0, blank);
        rest.remove_prefix(blank == std::string_view::npos ? rest.size() : blank);
        if (inner.empty() || inner.front() == '@' || inner.find_first_of("<>\"") != std::string_view::npos) {
            return result;
        }
    }
    result.address = std::string(inner);
    rest = platform::trim(rest);
    // Trimming after each word lets several blanks stand between parameters without producing
    // empty entries.
    while (!rest.empty()) {
        const auto blank = rest.find(' ');
        result.parameters.push_back(rest.substr(0, blank));
        rest = platform::trim(rest.substr(blank == std::string_view::npos ? rest.size() : blank));
    }
    result.ok = true;
    return result;
}

// RFC 5321 2.4: the local part is compared as given, the domain ignoring case.
bool sameMailbox(std::string_view a, std::string_view b) {
    const auto atA = a.rfind('@');
    const auto atB = b.rfind('@');
    return a.substr(0, atA) == b.substr(0, atB) &&
           platform::equalsIgnoreCase(a.substr(atA == std::string_view::npos ? a.size() : atA),
                                      b.substr(atB == std::string_view::npos ? b.size() : atB));
}

// The HELO or EHLO name as the trace field shows it: the argument's first word, cut to
// MAX_HELO_NAME octets, with every character a domain or an address literal cannot hold (";",
// parentheses, quotes: they would move the field's date or open a comment) replaced by "_".
std::string traceName(std::string_view argument) {
    std::string name = platform::cleanLine(argument.substr(0, argument.find(' ')), MAX_HELO_NAME);
    for (char& c : name) {
        // The unsigned value is needed because char may be signed, and octets from 0x80 up, which
        // are kept, would then compare as negative.
        const auto u = static_cast<unsigned char>(c);
        const bool kept = u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          std::string_view(".-_:[]").find(c) != std::string_view::npos;
        if (!kept) {
            c = '_';
        }
    }
    return name;
}

// Callers refuse an argument with control characters before any part of it enters the transaction
// or the trace field, where a CR or LF would start a new line.
bool hasControls(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 32 || u == 127;
    });
}

} // namespace

// The verb, the states it may come in and its handler. MAIL is allowed only in Ready, so a second
// MAIL within a transaction gets 503, as does any MAIL before HELO or EHLO. DATA needs
// RecipientsGiven, thus at least one accepted recipient.
const SmtpServerSession::Command SmtpServerSession::COMMANDS[] = {
    {"HELO", ANY_COMMAND_STATE, &SmtpServerSession::helo},
    {"EHLO", ANY_COMMAND_STATE, &SmtpServerSession::ehlo},
    {"MAIL", bit(State::Ready), &SmtpServerSession::mail},
    {"RCPT", bit(State::MailGiven) | bit(State::RecipientsGiven), &SmtpServerSession::rcpt},
    {"DATA", bit(State::RecipientsGiven), &SmtpServerSession::data},
    {"RSET", ANY_COMMAND_STATE, &SmtpServerSession::rset},
    {"NOOP", ANY_COMMAND_STATE, &SmtpServerSession::noop},
    {"QUIT", ANY_COMMAND_STATE, &SmtpServerSession::quit},
    {"VRFY", ANY_COMMAND_STATE, &SmtpServerSession::vrfy},
    {"HELP", ANY_COMMAND_STATE, &SmtpServerSession::help},
};

// The peer is judged once, here; rcpt relies on the result for the whole connection.
SmtpServerSession::SmtpServerSession(SmtpBackend& backend, SmtpServerSettings settings, std::string peerAddress,
                                     Clock clock)
    : m_backend(backend), m_settings(std::move(settings)), m_peerAddress(std::move(peerAddress)),
      m_clock(std::move(clock)) {
    m_trusted = m_backend.isTrustedPeer(m_peerAddress);
}

// Text still held when the session goes away must be given back through holdMemory, or it would
// stay charged to the server's share for good.
SmtpServerSession::~SmtpServerSession() { dropText(); }

// Each reply line becomes its own entry in out.send. countError reads the first character of the
// last entry, so text has to start with the reply code.
void SmtpServerSession::reply(SessionOutput& out, std::string_view text) {
    std::string line(text);
    line += "\r\n";
    out.send.push_back(std::move(line));
}

// The name is set by greet and survives resetTransaction, so RSET or a finished message leads back
// to Ready and the client need not greet again.
bool SmtpServerSession::greeted() const { return !m_heloName.empty(); }

SessionOutput SmtpServerSession::start() {
    SessionOutput out;
    reply(out, "220 " + m_settings.hostName + " " + m_settings.banner + " " + formatDate(m_clock()));
    return out;
}

// Handles one line without its line end. The state decides first: a closed session answers
// nothing, and during DATA every line is text, even one that reads like a command. Refusals at the
// end of DATA return before countError and so do not count towards the error limit.
SessionOutput SmtpServerSession::onLine(std::string_view line) {
    SessionOutput out;
    if (m_state == State::Closed) {
        return out;
    }
    if (m_state == State::ReceivingData) {
        // The 2 stands for the CR LF that was stripped from the line but counts towards the limit.
        // An over-long text line is not answered at once, because the client expects no reply
        // until the final "."; the flag makes finishData refuse the message then.
        if (line.size() + 2 > SMTP_MAX_TEXT_LINE) {
            m_lineTooLong = true;
            dropText();
        } else {
            onDataLine(line, out);
        }
        return out;
    }
    if (line.size() + 2 > SMTP_MAX_LINE) {
        return onLineTooLong();
    }
    // "MAIL FROM:<a@b> SIZE=10" gives the verb "MAIL" and the argument "FROM:<a@b> SIZE=10";
    // "RSET" has no blank and gets an empty argument.
    const auto blank = line.find(' ');
    const auto verb = line.substr(0, blank);
    const auto argument =
        blank == std::string_view::npos ? std::string_view{} : platform::trim(line.substr(blank + 1));
    for (const auto& command : COMMANDS) {
        if (!platform::equalsIgnoreCase(verb, command.verb)) {
            continue;
        }
        if ((command.allowedStates & bit(m_state)) == 0) {
            reply(out, "503 Bad sequence of commands");
        } else {
            (this->*command.handler)(argument, out);
        }
        countError(out);
        return out;
    }
    reply(out, "500 Command not recognized");
    countError(out);
    return out;
}

// For a line whose end was cut off. During DATA it only marks the message, as onLine does for a
// text line over the limit; otherwise it is answered and counted as an error.
SessionOutput SmtpServerSession::onLineTooLong() {
    SessionOutput out;
    if (m_state == State::ReceivingData) {
        m_lineTooLong = true;
        dropText();
    } else if (m_state != State::Closed) {
        // RFC 5321 4.5.3.1.10.
        reply(out, "500 Line too long");
        countError(out);
    }
    return out;
}

void SmtpServerSession::countError(SessionOutput& out) {
    // The order of the tests matters: m_errors goes up only when the last reply starts with '5',
    // so temporary refusals such as 452 are not counted. The count runs over the whole connection,
    // and neither a good command nor a new transaction sets it back.
    if (out.send.empty() || out.send.back().front() != '5' || ++m_errors < SMTP_MAX_ERRORS) {
        return;
    }
    closeForFailure(out, "Too many errors");
}

// The 421 is added behind what out already holds, so a client that reaches the error limit first
// reads the 5xx reply to its last command and then the closing line.
void SmtpServerSession::closeForFailure(SessionOutput& out, const std::string& why) {
    resetTransaction();
    m_state = State::Closed;
    reply(out, "421 " + m_settings.hostName + " " + why + "; closing transmission channel");
    out.closeAfterSend = true;
    if (m_settings.failed) {
        m_settings.failed();
    }
}

SessionOutput SmtpServerSession::onTimeLimit() {
    SessionOutput out;
    // The limit is meant for clients that never get as far as an accepted MAIL. Once one was
    // given, m_mailGiven stays set and an empty output tells the caller that the session goes on.
    if (m_state == State::Closed || m_mailGiven) {
        return out;
    }
    closeForFailure(out, "Too slow");
    return out;
}

// Setting Closed also silences a store still under way: its callback finds the state and sends
// nothing.
void SmtpServerSession::onDisconnect() {
    resetTransaction();
    m_state = State::Closed;
}

SessionOutput SmtpServerSession::onShutdown() {
    SessionOutput out;
    // A session already closed has had its last reply, so a second call or one after QUIT yields
    // an empty output.
    if (m_state != State::Closed) {
        resetTransaction();
        m_state = State::Closed;
        reply(out, "421 " + m_settings.hostName + " Service shutting down, closing transmission channel");
        out.closeAfterSend = true;
    }
    return out;
}

// Frees the text and settles the memory account together, so m_heldMemory always equals what
// holdMemory has granted and not got back. The envelope and the refusal flags stay, since
// finishData still needs them for its log line and reply.
void SmtpServerSession::dropText() {
    // Assigning a new string is meant to let go of the buffer; clear would keep the capacity while
    // the account below says it was returned.
    m_transaction.text = std::string();
    m_transaction.textSink = nullptr; // an unfinished sink keeps nothing
    m_textHead = std::string();
    m_sinkFull = false;
    if (m_heldMemory > 0 && m_settings.holdMemory) {
        m_settings.holdMemory(-static_cast<long long>(m_heldMemory));
    }
    m_heldMemory = 0;
}

// Returns to the point before MAIL. dropText must come first, while m_heldMemory still tells how
// much to give back. m_errors, m_acceptedMessages and m_mailGiven belong to the connection and are
// left alone.
void SmtpServerSession::resetTransaction() {
    dropText();
    m_transaction = SmtpTransaction{};
    m_recipientCount = 0;
    m_tooBig = false;
    m_noMemory = false;
    m_lineTooLong = false;
    m_textOctets = 0;
    m_receivedFields = HeaderFieldCounter("Received");
    m_sinkAsked = false;
    // A closed session stays closed, whoever resets it.
    if (m_state != State::Closed) {
        m_state = greeted() ? State::Ready : State::Greeting;
    }
}

// A bad argument changes nothing, so a running transaction survives it. A good one abandons the
// transaction.
bool SmtpServerSession::greet(std::string_view verb, std::string_view argument, SessionOutput& out) {
    if (argument.empty() || hasControls(argument)) {
        reply(out, "501 Syntax: " + std::string(verb) + " hostname");
        return false;
    }
    // Must be set before resetTransaction, which looks at the name to choose Ready; the other way
    // round a first HELO would leave the session in Greeting and MAIL would be refused.
    m_heloName = traceName(argument);
    resetTransaction();
    return true;
}

void SmtpServerSession::helo(std::string_view argument, SessionOutput& out) {
    if (greet("HELO", argument, out)) {
        reply(out, "250 " + m_settings.hostName + " " + m_settings.banner + " Hello, Pleased to meet You.");
    }
}

void SmtpServerSession::ehlo(std::string_view argument, SessionOutput& out) {
    if (greet("EHLO", argument, out)) {
        // The "250-" marks a line that others follow, the "250 " the last one, so a further
        // extension must go before PIPELINING or take over its blank. The announced SIZE is the
        // same limit that mail and onDataLine enforce.
        reply(out, "250-" + m_settings.hostName + " " + m_settings.banner + " Hello, Pleased to meet You.");
        reply(out, "250-SIZE " + std::to_string(m_settings.maxMessageSize));
        reply(out, "250 PIPELINING");
    }
}

// The transaction is touched only after every check has passed, so after a refusal the state is
// still Ready and the client may try MAIL again. The null sender "<>" is accepted without an
// address check.
void SmtpServerSession::mail(std::string_view argument, SessionOutput& out) {
    const auto path = parsePath(argument, "FROM:");
    if (!path.ok || hasControls(argument) || (!path.address.empty() && !isValidAddress(path.address))) {
        reply(out, "501 Syntax: MAIL FROM:<address>");
        return;
    }
    for (const auto parameter : path.parameters) {
        const auto eq = parameter.find('=');
        const auto name = parameter.substr(0, eq);
        if (!platform::equalsIgnoreCase(name, "SIZE") || eq == std::string_view::npos) {
            reply(out, "555 MAIL FROM parameters not recognized or not implemented");
            return;
        }
        // RFC 1870 6: a declared size above the limit is refused at once.
        const auto value = parameter.substr(eq + 1);
        std::size_t declared = 0;
        // "SIZE=10" gives declared 10. "SIZE=", "SIZE=-1" and "SIZE=12x" get 501, the last because
        // end stops at the 'x'. A number too large for size_t becomes SIZE_MAX, so it is answered
        // as too big and not as a syntax error.
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), declared);
        if (ec == std::errc::result_out_of_range) {
            declared = SIZE_MAX;
        } else if (ec != std::errc{} || end != value.data() + value.size()) {
            reply(out, "501 Syntax: SIZE=number");
            return;
        }
        if (declared > m_settings.maxMessageSize) {
            reply(out, "552 Message size exceeds fixed maximum message size");
            return;
        }
    }
    m_transaction.sender = path.address;
    m_state = State::MailGiven;
    m_mailGiven = true;
    reply(out, "250 ...Sender Ok");
}

// The cases are tried in order: the two autoresponder addresses, a local user, postmaster, then
// relaying for a trusted peer. A refused recipient leaves the state as it was, so DATA stays
// barred until one has been accepted.
void SmtpServerSession::rcpt(std::string_view argument, SessionOutput& out) {
    const auto path = parsePath(argument, "TO:");
    // RFC 5321 4.5.1: "<postmaster>" without a domain must be accepted.
    const bool postmaster = path.ok && platform::equalsIgnoreCase(path.address, "postmaster");
    if (!path.ok || hasControls(argument) || (!postmaster && !isValidAddress(path.address))) {
        reply(out, "501 Syntax: RCPT TO:<address>");
        return;
    }
    if (!path.parameters.empty()) {
        reply(out, "555 RCPT TO parameters not recognized or not implemented");
        return;
    }
    // Counts accepted RCPT commands, not distinct recipients: a repeated address uses up a place
    // as well. The 4xx code keeps this refusal out of the error count.
    if (m_recipientCount >= SMTP_MAX_RECIPIENTS) {
        reply(out, "452 Too many recipients");
        return;
    }
    const std::string& address = path.address;
    const bool setAddress =
        !m_settings.autoResponderSetAddress.empty() && platform::equalsIgnoreCase(address, m_settings.autoResponderSetAddress);
    const bool removeAddress = !m_settings.autoResponderRemoveAddress.empty() &&
                               platform::equalsIgnoreCase(address, m_settings.autoResponderRemoveAddress);
    if (setAddress || removeAddress) {
        if (!m_trusted) {
            reply(out, "550 Relay not permitted");
            return;
        }
        // The owner is the local user of the MAIL sender; with the null sender there is none and
        // the request is refused.
        const auto owner = m_transaction.sender.empty() ? std::nullopt : m_backend.findLocalUser(m_transaction.sender);
        if (!owner) {
            reply(out, "550 Only a local user may change an autoresponder");
            return;
        }
        // The last autoresponder address of a message decides what it does.
        m_transaction.autoResponder = setAddress ? AutoResponderChange::Set : AutoResponderChange::Remove;
        m_transaction.autoResponderOwner = *owner;
    } else if (const auto user = m_backend.findLocalUser(address)) {
        auto& locals = m_transaction.localRecipients;
        // Compared by user name, so two addresses of the same user give one delivery, under the
        // address named first.
        const bool known = std::any_of(locals.begin(), locals.end(),
                                       [&user](const LocalRecipient& r) { return r.userName == *user; });
        if (!known) {
            locals.push_back({address, *user});
        }
    } else if (postmaster) {
        // Reached only when no local user answers to postmaster. It stands before the relay case
        // because a name without a domain has nowhere to be relayed to.
        reply(out, "550 No postmaster mailbox here");
        return;
    } else if (m_trusted) {
        auto& remotes = m_transaction.remoteRecipients;
        if (std::none_of(remotes.begin(), remotes.end(),
                         [&address](const std::string& r) { return sameMailbox(r, address); })) {
            remotes.push_back(address);
        }
    } else {
        if (m_settings.eventLog) {
            m_settings.eventLog("SMTP from " + platform::cleanLine(m_peerAddress, 100) + ": recipient <" +
                                platform::cleanLine(address, 254) + "> refused: relaying not permitted");
        }
        reply(out, "550 Relay not permitted");
        return;
    }
    ++m_recipientCount;
    m_state = State::RecipientsGiven;
    reply(out, "250 ...Recipient Ok");
}

void SmtpServerSession::data(std::string_view argument, SessionOutput& out) {
    if (!argument.empty()) {
        reply(out, "501 Syntax: DATA");
        return;
    }
    // From here onLine passes every line to onDataLine, until resetTransaction leaves this state.
    m_state = State::ReceivingData;
    reply(out, "354 Enter Mail, end with . on a line by itself");
}

void SmtpServerSession::onDataLine(std::string_view line, SessionOutput& out) {
    if (line == ".") {
        finishData(out);
        return;
    }
    // A message already condemned is read on to its "." but not kept, so that the rest of its text
    // is not mistaken for commands.
    if (m_tooBig || m_noMemory || m_lineTooLong) {
        return;
    }
    std::string& text = m_transaction.text;
    const std::size_t before = text.size();
    appendNormalizedLine(dotUnstuffLine(line), text);
    // Counted apart from text.size(), because text is emptied each time a piece goes to the sink.
    // If text grows from 100 to 120 octets by this line, 20 are added.
    m_textOctets += text.size() - before;
    if (!m_receivedFields.headerEnded()) {
        m_receivedFields.feed(std::string_view(text).substr(before));
    }
    if (m_textOctets > m_settings.maxMessageSize) {
        // Keep reading to the end line, but hold no more of the text.
        m_tooBig = true;
        dropText();
        return;
    }
    // The memory the text takes is accounted in steps, and refused once the server's share for
    // messages in transit is used up (many large messages at once).
    const std::size_t held = text.capacity();
    // Asks only when the buffer has outgrown what was granted, and then for SMTP_MEMORY_STEP more
    // than it needs, so that not every line calls the hook. With 1000 octets of capacity and
    // nothing held it asks for 1000 plus the step; later calls ask for the difference only. A
    // refused request is not added to m_heldMemory, so dropText returns just the earlier grants.
    if (m_settings.holdMemory && held > m_heldMemory) {
        const std::size_t wanted = held + SMTP_MEMORY_STEP;
        if (!m_settings.holdMemory(static_cast<long long>(wanted - m_heldMemory))) {
            m_noMemory = true;
            dropText();
            return;
        }
        m_heldMemory = wanted;
    }
    // Also sets the size of the pieces: after each one text starts empty and has to reach
    // textSinkFrom again.
    if (text.size() < m_settings.textSinkFrom) {
        return;
    }
    // Asked once per message. If the backend gives no sink, the text simply goes on growing in
    // memory up to the size limit.
    if (!m_sinkAsked) {
        openTextSink();
    }
    // A large message goes on to its sink piece by piece; while the sink is full the connection
    // takes nothing more from the client.
    if (m_transaction.textSink && !m_transaction.textSink->add(std::exchange(text, std::string()))) {
        // Remembered so that the sink's onRoom knows a pause is waiting for it.
        m_sinkFull = true;
        out.paused = true;
    }
}

// Fills in who sent the message and when. A trace field already there means the stamp was made
// when the sink was opened; it is kept, because that field has gone out with the first piece and
// must agree with receivedAt.
void SmtpServerSession::stampTransaction() {
    if (!m_transaction.traceField.empty()) {
        return;
    }
    const auto now = m_clock();
    m_transaction.peerAddress = m_peerAddress;
    m_transaction.heloName = m_heloName;
    m_transaction.receivedAt = now;
    // RFC 5321 4.4: the trace field goes on top of the message.
    m_transaction.traceField = "Received: from " + m_heloName + " ([" + platform::cleanLine(m_peerAddress, 100) +
                               "])\r\n\tby " + m_settings.hostName + " with SMTP; " + formatDate(now) + "\r\n";
}

void SmtpServerSession::openTextSink() {
    m_sinkAsked = true;
    stampTransaction();
    auto sink = m_backend.openTextSink(m_transaction);
    if (!sink) {
        m_transaction.traceField.clear(); // stamped at the end, as any message kept in memory
        return;
    }
    // The sink may outlive the session, so the weak pointer is tested before anything of the
    // session is used. The exchange makes one pause end once; a call while no pause is on does
    // nothing. The empty output sends nothing and only sets the waiting lines going again.
    sink->onRoom = [this, alive = std::weak_ptr<bool>(m_alive)] {
        if (!alive.expired() && std::exchange(m_sinkFull, false) && m_lateOutput) {
            m_lateOutput(SessionOutput{});
        }
    };
    // The header fields stay at hand (for the answers derived from the message); the text goes on
    // without the trace field, which opens the stored message.
    m_textHead = m_transaction.text;
    std::string first = m_transaction.traceField;
    first += m_transaction.text;
    m_transaction.text = std::move(first);
    m_transaction.textSink = std::move(sink);
}

// The first refusal that applies gives the reply, and all of them fall through to the reset at the
// end. The store path returns earlier, because its reset belongs to messageStored, possibly much
// later.
void SmtpServerSession::finishData(SessionOutput& out) {
    if (m_tooBig) {
        logTransaction("refused: larger than " + std::to_string(m_settings.maxMessageSize) + " octets");
        reply(out, "552 Message size exceeds fixed maximum message size");
    } else if (m_noMemory) {
        logTransaction("refused for now: the server holds too many messages in transit");
        reply(out, "452 Insufficient system storage; try again later");
    } else if (m_lineTooLong) {
        logTransaction("refused: a line too long");
        reply(out, "500 Line too long");
    } else if (m_receivedFields.count() > SMTP_MAX_RECEIVED_FIELDS) {
        // The message goes round in a loop. The refusal makes the sending side return it to its
        // sender.
        logTransaction("refused: more than " + std::to_string(SMTP_MAX_RECEIVED_FIELDS) +
                       " Received: fields (a mail loop)");
        reply(out, "554 Too many Received: fields; the message is in a mail loop");
    } else {
        stampTransaction();
        // The text goes to the backend; the session keeps the envelope for its log line, and
        // the text's memory stays counted until the answer.
        std::string text = std::move(m_transaction.text);
        std::shared_ptr<SmtpTextSink> sink = std::move(m_transaction.textSink);
        m_transaction.textSink = nullptr;
        // Copied after text and sink were moved out, so the copy holds the envelope only and not
        // the message body.
        SmtpTransaction handed = m_transaction;
        // With a trace field of 120 octets and 5000 of text this is 5120, whether the text stayed
        // in memory or went to a sink.
        m_storedOctets = handed.traceField.size() + m_textOctets;
        handed.storedSize = m_storedOctets;
        if (sink) {
            // The client now waits for the store's answer; room in the sink must no longer end the
            // pause.
            sink->onRoom = nullptr;
            if (!text.empty()) {
                (void)sink->add(std::move(text)); // the last piece: nothing more follows
            }
            handed.text = std::move(m_textHead);
            handed.textSink = std::move(sink);
        } else {
            handed.text = std::move(text);
        }
        // Tells the callback whether it runs inside storeMessageLater. If so, it parks the status
        // in m_immediate and the answer goes out with this output; if it comes later, it answers
        // through m_lateOutput.
        m_inStore = true;
        m_backend.storeMessageLater(std::move(handed), [this, alive = std::weak_ptr<bool>(m_alive)](platform::Status s) {
            if (alive.expired()) {
                return;
            }
            if (m_inStore) {
                m_immediate = std::move(s);
                return;
            }
            if (m_state == State::Closed) {
                return; // the client went away or the server stops meanwhile
            }
            SessionOutput late;
            messageStored(s, late);
            if (m_lateOutput) {
                m_lateOutput(std::move(late));
            }
        });
        m_inStore = false;
        if (!m_immediate) {
            // The state is still ReceivingData during this pause, so no line may reach onLine
            // before the late answer: a pipelined MAIL would be taken as message text.
            out.paused = true;
            return;
        }
        const platform::Status status = std::move(*m_immediate);
        // Emptied for the next message, which would otherwise take this status for its own.
        m_immediate.reset();
        messageStored(status, out);
        return;
    }
    resetTransaction();
}

// Gives the client the outcome, both for an immediate and a late answer. The log line has to be
// written before resetTransaction clears the envelope.
void SmtpServerSession::messageStored(const platform::Status& status, SessionOutput& out) {
    if (status) {
        ++m_acceptedMessages;
        logTransaction("accepted, " + std::to_string(m_storedOctets) + " octets");
        reply(out, "250 JAA00778 Message accepted for delivery");
    } else {
        logTransaction("refused: it could not be stored");
        reply(out, "451 Requested action aborted: local error in processing");
    }
    resetTransaction();
}

void SmtpServerSession::logTransaction(std::string_view what) {
    if (!m_settings.eventLog) {
        return;
    }
    std::string line = "SMTP from " + platform::cleanLine(m_peerAddress, 100) + ": <" +
                       platform::cleanLine(m_transaction.sender, 254) + "> to ";
    std::string recipients;
    const auto add = [&recipients](std::string_view address) {
        recipients += (recipients.empty() ? "<" : ", <") + platform::cleanLine(address, 254) + ">";
    };
    for (const auto& local : m_transaction.localRecipients) {
        add(local.address);
    }
    for (const auto& remote : m_transaction.remoteRecipients) {
        add(remote);
    }
    // An autoresponder address is in neither recipient list, so it is added from the settings.
    if (m_transaction.autoResponder == AutoResponderChange::Set) {
        add(m_settings.autoResponderSetAddress);
    } else if (m_transaction.autoResponder == AutoResponderChange::Remove) {
        add(m_settings.autoResponderRemoveAddress);
    }
    m_settings.eventLog(line + recipients + ": " + std::string(what));
}

void SmtpServerSession::rset(std::string_view, SessionOutput& out) {
    resetTransaction();
    reply(out, "250 Ok");
}

void SmtpServerSession::noop(std::string_view, SessionOutput& out) { reply(out, "250 Ok"); }

// Drops an unfinished transaction, then reports the number of messages accepted on this
// connection, if there were any.
void SmtpServerSession::quit(std::string_view, SessionOutput& out) {
    resetTransaction();
    m_state = State::Closed;
    reply(out, "221 " + m_settings.hostName + " Closing Connection");
    out.closeAfterSend = true;
    if (m_acceptedMessages > 0) {
        m_backend.recordSentMails(m_acceptedMessages);
    }
}

void SmtpServerSession::vrfy(std::string_view, SessionOutput& out) {
    // RFC 5321 3.5.3: no address is confirmed or denied to an unauthenticated peer.
    reply(out, "252 Cannot VRFY user, but will accept message and attempt delivery");
}

void SmtpServerSession::help(std::string_view, SessionOutput& out) {
    // Repeats the verbs of COMMANDS by hand, so a change to the table has to be made here too.
    reply(out, "214 Commands: HELO EHLO MAIL RCPT DATA RSET NOOP QUIT VRFY HELP");
}

} // namespace mail
