/*
 * Speaks the server's side of POP3 for one client: each line is looked up in a command table,
 * checked against the session's state, and answered through a SessionOutput that holds reply
 * texts, a message stream, or a request to pause or close. A good PASS locks the mailbox and takes
 * a listing, which fixes the message numbers until the session ends. DELE only sets marks; QUIT
 * hands the marked ids to the backend for removal. PASS and QUIT may get their backend's answer
 * inside the call or later, and a later one goes out through m_lateOutput. Messages are streamed
 * and dot-stuffed piece by piece.
 */
#include "mail-server/core/pop3_server_protocol.h"

#include "mail-server/core/message_text.h"
#include "platform/core/text.h"

#include <algorithm>
#include <charconv>

namespace mail {

namespace {

using State = Pop3ServerSession::State;

// Gives each state a bit of its own, so that a command's allowed states fit in one mask and are
// tested with a single AND.
constexpr unsigned bit(State s) { return 1U << static_cast<unsigned>(s); }
constexpr unsigned BOTH_STATES = bit(State::Authorization) | bit(State::Transaction);

// A decimal number of at most nine digits, nothing else.
std::optional<std::size_t> parseNumber(std::string_view text) {
    // Nine digits are at most 999999999, which fits even a 32-bit size, so the conversion cannot
    // overflow.
    if (text.empty() || text.size() > 9) {
        return std::nullopt;
    }
    std::size_t value = 0;
    // from_chars takes no blanks or sign for an unsigned value and stops at the first other
    // character; the check of end then refuses "12x", where it stops after two digits.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

// The states listed here are what protects the handlers: those for Transaction use m_owner, m_view
// and m_deleted without checking that a log-in has filled them. A new command that needs the
// mailbox must not be allowed in Authorization.
const Pop3ServerSession::Command Pop3ServerSession::COMMANDS[] = {
    {"USER", bit(State::Authorization), &Pop3ServerSession::user},
    {"PASS", bit(State::Authorization), &Pop3ServerSession::pass},
    {"AUTH", bit(State::Authorization), &Pop3ServerSession::auth},
    {"STAT", bit(State::Transaction), &Pop3ServerSession::stat},
    {"LIST", bit(State::Transaction), &Pop3ServerSession::list},
    {"UIDL", bit(State::Transaction), &Pop3ServerSession::uidl},
    {"RETR", bit(State::Transaction), &Pop3ServerSession::retr},
    {"TOP", bit(State::Transaction), &Pop3ServerSession::top},
    {"DELE", bit(State::Transaction), &Pop3ServerSession::dele},
    {"RSET", bit(State::Transaction), &Pop3ServerSession::rset},
    {"NOOP", BOTH_STATES, &Pop3ServerSession::noop},
    {"QUIT", BOTH_STATES, &Pop3ServerSession::quit},
};

Pop3ServerSession::Pop3ServerSession(Pop3Backend& backend, Pop3ServerSettings settings)
    : m_backend(backend), m_settings(std::move(settings)) {}

// A session dropped without QUIT still gives its mailbox back; its deletion marks are lost with
// it, so nothing is removed.
Pop3ServerSession::~Pop3ServerSession() { release(); }

void Pop3ServerSession::reply(SessionOutput& out, std::string_view text) {
    std::string line(text);
    line += "\r\n";
    out.send.push_back(std::move(line));
}

// May be called in any state and more than once: m_locked makes sure the backend is asked to
// unlock only while this session holds the lock.
void Pop3ServerSession::release() {
    if (m_locked) {
        m_locked = false;
        m_backend.unlockMailbox(m_owner);
    }
}

void Pop3ServerSession::log(const std::string& what) const {
    if (m_settings.eventLog) {
        m_settings.eventLog("POP3 from " + platform::cleanLine(m_settings.peerAddress, 100) + ": " + what);
    }
}

SessionOutput Pop3ServerSession::start() {
    SessionOutput out;
    reply(out, "+OK POP3 " + m_settings.banner + "Ready");
    return out;
}

// Once the session is closed, further lines get an empty output, so commands the client sent ahead
// after QUIT have no effect.
SessionOutput Pop3ServerSession::onLine(std::string_view line) {
    SessionOutput out;
    if (m_state == State::Closed) {
        return out;
    }
    // The line comes without its line end, whose two octets count towards the limit.
    if (line.size() + 2 > POP3_MAX_LINE) {
        return onLineTooLong();
    }
    const auto blank = line.find(' ');
    const auto verb = line.substr(0, blank);
    // Only the first blank separates verb and argument. Further blanks stay in the argument, as
    // PASS needs: "PASS  x" with two blanks gives the password " x". The other handlers trim for
    // themselves.
    const auto argument = blank == std::string_view::npos ? std::string_view{} : line.substr(blank + 1);
    for (const auto& command : COMMANDS) {
        if (!platform::equalsIgnoreCase(verb, command.verb)) {
            continue;
        }
        if ((command.allowedStates & bit(m_state)) != 0) {
            (this->*command.handler)(argument, out);
        } else if (m_state == State::Authorization) {
            reply(out, "-ERR Log in first");
        } else {
            reply(out, "-ERR Already logged in");
        }
        // Runs after the handler too, so that errors the handler replied with count like those
        // found here.
        countError(out);
        return out;
    }
    reply(out, "-ERR Unrecognized command");
    countError(out);
    return out;
}

SessionOutput Pop3ServerSession::onLineTooLong() {
    SessionOutput out;
    if (m_state != State::Closed) {
        reply(out, "-ERR Line too long");
        countError(out);
    }
    return out;
}

// Judges by the last reply text: only one that starts with "-ERR" counts, and a good reply leaves
// the count as it was. Outputs that already close, or that are empty because the answer comes
// later, are passed over. At POP3_MAX_ERRORS a second error line follows the command's own, and
// the session closes.
void Pop3ServerSession::countError(SessionOutput& out) {
    if (out.closeAfterSend || out.send.empty() || out.send.back().rfind("-ERR", 0) != 0 ||
        ++m_errors < POP3_MAX_ERRORS) {
        return;
    }
    reply(out, "-ERR Too many errors; closing connection");
    out.closeAfterSend = true;
    // Needed because the limit can also be reached after the log-in, while the mailbox is locked.
    release();
    m_state = State::Closed;
    log("closed after " + std::to_string(m_errors) + " errors");
    noteFailure();
}

void Pop3ServerSession::noteFailure() const {
    if (m_settings.failed) {
        m_settings.failed();
    }
}

// Matters only before the log-in; a session that is logged in or closed gets an empty output. No
// lock has to be released, as none is held in Authorization. If a password check is still running,
// its result later finds the state Closed and locks nothing.
SessionOutput Pop3ServerSession::onTimeLimit() {
    SessionOutput out;
    if (m_state != State::Authorization) {
        return out;
    }
    reply(out, "-ERR Too slow to log in; closing connection");
    out.closeAfterSend = true;
    m_state = State::Closed;
    log("closed: not logged in within the time allowed");
    noteFailure();
    return out;
}

// Sets Closed as well as unlocking, because a backend answer may still arrive: both late handlers
// look at the state before they act.
void Pop3ServerSession::onDisconnect() {
    release();
    m_state = State::Closed;
}

void Pop3ServerSession::user(std::string_view argument, SessionOutput& out) {
    const auto name = platform::trim(argument);
    if (name.empty()) {
        reply(out, "-ERR Syntax: USER name");
        return;
    }
    // The same answer for every name, so that USER tells nobody which users exist.
    m_userName = std::string(name);
    reply(out, "+OK Send Password");
}

// The name stays set after a failed try, so the client may send PASS again without a new USER.
void Pop3ServerSession::pass(std::string_view argument, SessionOutput& out) {
    if (!m_userName) {
        reply(out, "-ERR Send USER first");
        return;
    }
    // The password is the rest of the line, blanks included.
    m_inPass = true;
    // The backend may call back before authenticate returns or later. m_inPass tells the two
    // apart: a result that comes at once is parked in m_immediate and handled below, as part of
    // this command's output, while a later one is sent through m_lateOutput. The weak pointer is
    // tested before any member is touched, since the session may be gone by then.
    m_backend.authenticate(*m_userName, argument,
                           [this, alive = std::weak_ptr<bool>(m_alive)](AuthenticationResult result) {
                               if (alive.expired()) {
                                   return;
                               }
                               if (m_inPass) {
                                   m_immediate = std::move(result);
                                   return;
                               }
                               SessionOutput late = passChecked(std::move(result));
                               if (m_lateOutput) {
                                   m_lateOutput(std::move(late));
                               }
                           });
    m_inPass = false;
    // No result yet: the output carries no reply, only the request to pause, and the reply comes
    // with the late output.
    if (!m_immediate) {
        out.paused = true;
        return;
    }
    // The result is moved out and the slot emptied, or the next PASS would find this one's result
    // and take it for its own.
    SessionOutput checked = passChecked(std::move(*m_immediate));
    m_immediate.reset();
    for (auto& text : checked.send) {
        out.send.push_back(std::move(text));
    }
    out.closeAfterSend = checked.closeAfterSend;
    out.delay = checked.delay;
}

// Turns a result into the reply and, when all goes well, into a logged-in session. The state moves
// to Transaction only after the lock and the listing have both succeeded; until then each error
// leaves the client in Authorization, free to try again, unless its failed tries are used up.
SessionOutput Pop3ServerSession::passChecked(AuthenticationResult result) {
    SessionOutput out;
    // The session may have been closed while the check ran, by a disconnect or the time limit;
    // locking the mailbox now would hold it for a client that is gone.
    if (m_state != State::Authorization) {
        return out;
    }
    // Tested before the owner, since a check that could not be made says nothing about the
    // password: it brings no delay and does not count as a failed log-in.
    if (result.notChecked) {
        const std::string user = m_userName ? platform::cleanLine(*m_userName, 100) : std::string();
        log("log-in as " + user + " not checked: the password check failed");
        reply(out, "-ERR The password could not be checked, try again later");
        return out;
    }
    if (!result.owner) {
        // Guessing is slowed by the delay and ended after a few tries (the client may reconnect,
        // and the delay grows per peer address).
        out.delay = result.replyDelay;
        reply(out, "-ERR Invalid Password");
        noteFailure();
        const std::string user = m_userName ? platform::cleanLine(*m_userName, 100) : std::string();
        // Counts for this session only, apart from the peer's failures that noteFailure reports.
        // The closing reply keeps its delay, as out.delay is already set.
        if (++m_failedLogins >= POP3_MAX_FAILED_LOGINS) {
            m_state = State::Closed;
            out.closeAfterSend = true;
            log("failed log-in as " + user + "; closed after " + std::to_string(m_failedLogins) + " failures");
        } else {
            log("failed log-in as " + user);
        }
        return out;
    }
    const std::string owner = std::move(*result.owner);
    // The lock comes before the listing, so that no other session holding it can change the
    // mailbox between the listing and its use.
    if (!m_backend.lockMailbox(owner)) {
        log(platform::cleanLine(owner, 100) + " refused: the mailbox is in use by another session");
        reply(out, "-ERR Mailbox is in use by another session");
        return out;
    }
    m_owner = owner;
    m_locked = true;
    auto view = m_backend.listMailbox(m_owner);
    if (!view) {
        // The state is still Authorization, so without this the mailbox would stay locked by a
        // session that is not logged in.
        release();
        reply(out, "-ERR Mailbox cannot be opened");
        return out;
    }
    m_view = std::move(view.value());
    // One mark per listed message, at the same index. The view is never shortened, so message n
    // stays at index n - 1 whatever is deleted.
    m_deleted.assign(m_view.size(), false);
    m_state = State::Transaction;
    log(platform::cleanLine(owner, 100) + " logged in, " + std::to_string(m_view.size()) + " messages");
    reply(out, "+OK User Password is Valid");
    return out;
}

void Pop3ServerSession::auth(std::string_view, SessionOutput& out) { reply(out, "-ERR Unrecognized Authentication"); }

// Counts what is not marked: with sizes 100, 200 and 300 and the second marked, the reply is "+OK
// 2 400". LIST uses the same line as its opening reply.
void Pop3ServerSession::stat(std::string_view, SessionOutput& out) {
    std::size_t count = 0;
    std::uint64_t size = 0;
    for (std::size_t i = 0; i < m_view.size(); ++i) {
        if (!m_deleted[i]) {
            ++count;
            size += m_view[i].size;
        }
    }
    reply(out, "+OK " + std::to_string(count) + " " + std::to_string(size));
}

// Maps a client's number, counted from 1, to an index into m_view. Text that is no number, 0, a
// number past the end and a message already marked all give nothing, so callers need no check of
// their own. The range test must come before m_deleted is read.
std::optional<std::size_t> Pop3ServerSession::messageIndex(std::string_view number) const {
    const auto n = parseNumber(platform::trim(number));
    if (!n || *n == 0 || *n > m_view.size() || m_deleted[*n - 1]) {
        return std::nullopt;
    }
    return *n - 1;
}

void Pop3ServerSession::list(std::string_view argument, SessionOutput& out) {
    if (!platform::trim(argument).empty()) {
        const auto index = messageIndex(argument);
        if (!index) {
            reply(out, "-ERR No such message");
            return;
        }
        reply(out, "+OK " + std::to_string(*index + 1) + " " + std::to_string(m_view[*index].size));
        return;
    }
    stat({}, out);
    std::string lines;
    for (std::size_t i = 0; i < m_view.size(); ++i) {
        if (!m_deleted[i]) {
            lines += std::to_string(i + 1) + " " + std::to_string(m_view[i].size) + "\r\n";
        }
    }
    // The line with a single dot ends the listing. The lines above need no dot-stuffing, since
    // each starts with a digit.
    lines += ".\r\n";
    out.send.push_back(std::move(lines));
}

void Pop3ServerSession::uidl(std::string_view argument, SessionOutput& out) {
    if (!platform::trim(argument).empty()) {
        const auto index = messageIndex(argument);
        if (!index) {
            reply(out, "-ERR No such message");
            return;
        }
        reply(out, "+OK " + std::to_string(*index + 1) + " " + m_view[*index].uniqueId);
        return;
    }
    // Unlike LIST, this opening line carries no count; the lines that follow skip marked messages
    // and keep the numbers in the same way.
    reply(out, "+OK Sending Unique_ids");
    std::string lines;
    for (std::size_t i = 0; i < m_view.size(); ++i) {
        if (!m_deleted[i]) {
            lines += std::to_string(i + 1) + " " + m_view[i].uniqueId + "\r\n";
        }
    }
    lines += ".\r\n";
    out.send.push_back(std::move(lines));
}

namespace {

// A message's text dot-stuffed for the wire, in pieces of at most POP3_SEND_CHUNK octets, as its
// source gives it; for TOP only the header and the first lines of the body. The positive reply
// goes out with the first piece, once the source has given it: a text that cannot be read at all
// (a file sealed under another key) is answered -ERR instead of a reply cut off.
class StuffedMessage final : public OutputStream {
public:
    StuffedMessage(std::shared_ptr<OutputStream> source, std::string reply, std::optional<std::size_t> bodyLines)
        : m_source(std::move(source)), m_reply(std::move(reply)) {
        if (bodyLines) {
            m_top.emplace(*bodyLines);
        }
        // The source is this stream's own: it wakes nobody once this stream is gone.
        m_source->wake = [this] {
            // Looked up when the source calls, not when the stream is made, so a wake handler set
            // after construction is still reached.
            if (wake) {
                wake();
            }
        };
    }

    // Fills one piece, which the caller passes in empty. Later means that nothing is ready yet and
    // the source will wake this stream; More that the piece can go out and another call is needed;
    // Last that the reply is complete.
    Step next(std::string& piece) override {
        // Stuffing at most doubles a part (every octet a line end or a leading dot), so parts are
        // added to a piece while their worst case still fits, with room for a line end held over
        // from the part before (2) and the terminating line (5).
        constexpr std::size_t INPUT_PART = 4096;
        piece.reserve(POP3_SEND_CHUNK);
        if (!m_replied) {
            // Until the source has given something, nothing is written, so Later can be returned
            // and the whole step tried again at the next call.
            if (Step step = fill(); step == Step::Later) {
                return step;
            } else if (step == Step::Failed) {
                // Last, not Failed: to the client this is a complete error reply, and the session
                // can go on.
                piece = "-ERR Message cannot be read\r\n";
                return Step::Last;
            }
            m_replied = true;
            piece += m_reply;
        }
        for (;;) {
            // An empty piece from the source brings the loop back here to ask again; only
            // m_sourceEnded stops the asking.
            if (m_at == m_text.size() && !m_sourceEnded) {
                if (Step step = fill(); step == Step::Failed || step == Step::Later) {
                    // Text already gathered is not held back while the source is slow: Later
                    // becomes More, and the next call asks the source again. A failure is passed
                    // on even so, as the positive reply has been given and the text cannot be
                    // completed.
                    return piece.empty() ? step : (step == Step::Failed ? Step::Failed : Step::More);
                }
                continue;
            }
            if (m_at == m_text.size()) {
                m_stuffer.finish(piece);
                return Step::Last;
            }
            // A part needs 2 * 4096 + 7 = 8199 free octets. POP3_SEND_CHUNK must not be smaller
            // than that, or every piece would return here without any text and the message would
            // never end.
            if (piece.size() + 2 * INPUT_PART + 7 > POP3_SEND_CHUNK) {
                return Step::More;
            }
            const std::string_view part = std::string_view(m_text).substr(m_at, INPUT_PART);
            m_stuffer.feed(part, piece);
            m_at += part.size();
        }
    }

private:
    // Takes the source's next piece into m_text: for TOP only what belongs to the top, and no
    // more of the source once the top is complete.
    Step fill() {
        std::string more;
        const Step step = m_source->next(more);
        // Leaves m_text and m_at alone, so the call can simply be repeated.
        if (step == Step::Failed || step == Step::Later) {
            return step;
        }
        m_sourceEnded = step == Step::Last;
        if (m_top) {
            // take tells how much of this piece belongs to the top, and the rest is cut off before
            // stuffing.
            more.resize(m_top->take(more));
            m_sourceEnded = m_sourceEnded || m_top->done();
        }
        // Replaces the old text, so this may only be called once that is used up; both callers see
        // to it.
        m_text = std::move(more);
        m_at = 0;
        // Can be More although the top is complete; the callers go by m_sourceEnded to know
        // whether to ask again.
        return step;
    }

    std::shared_ptr<OutputStream> m_source;
    std::string m_reply;  // the positive reply line, sent before the text
    bool m_replied = false;
    std::optional<TopCutter> m_top;  // TOP: where the top ends
    std::string m_text; // the source's piece being stuffed
    // The first octet of m_text not yet stuffed; equal to its size when a new piece is needed.
    std::size_t m_at = 0;
    // Set by the source's last piece or, for TOP, once the top is complete.
    bool m_sourceEnded = false;
    // One for the whole message, because a line end or a leading dot may fall just where two parts
    // meet.
    DotStuffer m_stuffer;
};

} // namespace

// Reads the whole text into memory before it makes the stream, so a read error comes back from
// this call and not in the middle of a reply.
platform::Result<std::shared_ptr<OutputStream>> Pop3Backend::openMessage(const std::string& owner, std::int64_t id) {
    auto text = readMessage(owner, id);
    if (!text) {
        return text.error();
    }
    return std::shared_ptr<OutputStream>(std::make_shared<TextStream>(std::move(*text)));
}

// Returns whether a stream was opened. On false the error reply is already in out, so callers must
// not add one. The size in the RETR reply is the one from the listing, not measured on the stream.
bool Pop3ServerSession::sendMessage(std::size_t index, std::optional<std::size_t> bodyLines, SessionOutput& out) {
    auto source = m_backend.openMessage(m_owner, m_view[index].id);
    if (!source) {
        reply(out, "-ERR Message cannot be read");
        return false;
    }
    out.stream = std::make_shared<StuffedMessage>(std::move(*source),
                                                  bodyLines ? std::string("+OK Top of message follows\r\n")
                                                            : "+OK " + std::to_string(m_view[index].size) + " octets\r\n",
                                                  bodyLines);
    return true;
}

void Pop3ServerSession::retr(std::string_view argument, SessionOutput& out) {
    const auto index = messageIndex(argument);
    if (!index) {
        reply(out, "-ERR No such message");
        return;
    }
    // Noted when the stream opens, before any text has gone out. TOP does not note its messages,
    // so only RETR adds to what QUIT records.
    if (sendMessage(*index, std::nullopt, out)) {
        m_retrieved.insert(m_view[*index].id);
    }
}

void Pop3ServerSession::top(std::string_view argument, SessionOutput& out) {
    const auto args = platform::trim(argument);
    const auto blank = args.find(' ');
    // Without a blank there is no line count, so both values stay empty and the syntax error is
    // given.
    const auto index = blank == std::string_view::npos ? std::nullopt : messageIndex(args.substr(0, blank));
    const auto lines = blank == std::string_view::npos ? std::nullopt : parseNumber(platform::trim(args.substr(blank)));
    // The syntax is judged before the message: "TOP 99 x" gets the syntax error even when there is
    // no message 99. A count of 0 is valid.
    if (blank == std::string_view::npos || !lines) {
        reply(out, "-ERR Syntax: TOP message lines");
        return;
    }
    if (!index) {
        reply(out, "-ERR No such message");
        return;
    }
    sendMessage(*index, *lines, out);
}

void Pop3ServerSession::dele(std::string_view argument, SessionOutput& out) {
    const auto index = messageIndex(argument);
    if (!index) {
        reply(out, "-ERR No such message");
        return;
    }
    // Only a mark, which RSET can undo until QUIT. From now on messageIndex refuses this number,
    // so a second DELE gets "No such message".
    m_deleted[*index] = true;
    m_backend.markedForRemoval(m_owner, m_view[*index].id);
    reply(out, "+OK Message deleted");
}

// Clears the marks only; the listing, its numbers and the record of retrieved messages stay.
void Pop3ServerSession::rset(std::string_view, SessionOutput& out) {
    m_deleted.assign(m_view.size(), false);
    reply(out, "+OK");
}

void Pop3ServerSession::noop(std::string_view, SessionOutput& out) { reply(out, "+OK"); }

// Before the log-in this just closes. Afterwards it records the retrieved messages and removes the
// marked ones, and the reply waits for the removal's outcome.
void Pop3ServerSession::quit(std::string_view, SessionOutput& out) {
    out.closeAfterSend = true;
    if (m_state == State::Authorization) {
        m_state = State::Closed;
        reply(out, "+OK Closing Connection");
        return;
    }
    // RFC 1939 6: the UPDATE state removes the marked messages.
    std::vector<std::int64_t> marked;
    for (std::size_t i = 0; i < m_view.size(); ++i) {
        if (m_deleted[i]) {
            marked.push_back(m_view[i].id);
        }
    }
    m_backend.recordRetrievedMails(m_retrieved.size());
    if (marked.empty()) {
        release();
        m_state = State::Closed;
        reply(out, "+OK Closing Connection");
        return;
    }
    // The answer waits until the removal is durable; the lock goes with the removal, so no other
    // session lists the messages meanwhile, even if this one is dropped.
    m_locked = false;
    // Plays the part m_inPass has in PASS: a status that comes before the call returns is parked
    // in m_removedAtOnce, a later one is sent as late output.
    m_inQuit = true;
    m_backend.removeMessagesLater(m_owner, marked,
                                  [this, alive = std::weak_ptr<bool>(m_alive)](platform::Status status) {
                                      if (alive.expired()) {
                                          return;
                                      }
                                      if (m_inQuit) {
                                          m_removedAtOnce = std::move(status);
                                          return;
                                      }
                                      if (m_state == State::Closed) {
                                          return; // the client went away or the server stops meanwhile
                                      }
                                      SessionOutput late = removed(status);
                                      if (m_lateOutput) {
                                          m_lateOutput(std::move(late));
                                      }
                                  });
    m_inQuit = false;
    if (!m_removedAtOnce) {
        // Takes back the close set at the top: the connection must stay open for the late answer,
        // which asks for the close itself.
        out.closeAfterSend = false;
        out.paused = true;
        return;
    }
    // Only the texts are copied over, since out.closeAfterSend is still true from the top.
    SessionOutput answer = removed(*m_removedAtOnce);
    m_removedAtOnce.reset();
    for (auto& text : answer.send) {
        out.send.push_back(std::move(text));
    }
}

// Closes the session whether or not the removal worked, and the client learns the outcome from the
// reply alone. There is nothing to release, since m_locked was cleared before the removal began.
SessionOutput Pop3ServerSession::removed(const platform::Status& status) {
    SessionOutput out;
    out.closeAfterSend = true;
    m_state = State::Closed;
    reply(out, status ? "+OK Closing Connection" : "-ERR Some deleted messages not removed");
    return out;
}

} // namespace mail
