/*
 * Fetches mail from a POP3 account as a state machine that does no network work itself: the caller
 * passes in each received line and gets back the commands to send, the log lines and whether to
 * close. One command is outstanding at a time, and the state names the answer awaited. After
 * log-in, STAT and UIDL, each message goes through LIST, RETR and DELE, and QUIT ends the session.
 * A message is stored before its DELE is sent, and its unique id stays unconfirmed until QUIT is
 * answered with +OK, so a session cut off in between does not store it twice.
 */
#include "mail-server/link/pop3_fetch_client.h"

#include "mail-server/core/mail_database.h"
#include "mail-server/core/message_text.h"
#include "platform/core/text.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace mail {
namespace {

// Only the first character counts; an empty line is taken as a refusal.
bool positive(std::string_view line) {
    return !line.empty() && line.front() == '+';
}

// The blank-separated words of a status line.
std::vector<std::string_view> words(std::string_view line) {
    // The words are views into the line and valid only as long as it is. Runs of blanks give no
    // empty words: "+OK  2 320" yields three.
    std::vector<std::string_view> result;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            ++i;
        }
        if (i > start) {
            result.push_back(line.substr(start, i - start));
        }
    }
    return result;
}

// A count or size as POP3 writes it: decimal digits only, small enough for a 32-bit number.
std::optional<long> number(std::string_view word) {
    // Nine digits reach 999999999 at most, which fits a 32-bit long, so the sum below cannot
    // overflow. Signs and blanks are refused by the digit check.
    if (word.empty() || word.size() > 9) {
        return std::nullopt;
    }
    long value = 0;
    for (char c : word) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

// A unique id as RFC 1939 7 allows it: 1 to 70 printable characters without blanks.
bool validUid(std::string_view uid) {
    // Bytes from 0x80 up fail whether char is signed or not: they are either negative or above
    // 0x7e.
    return !uid.empty() && uid.size() <= static_cast<std::size_t>(POP3_UID_WIDTH) &&
           std::all_of(uid.begin(), uid.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// Entries of a UIDL listing taken in; past them the listing is read to its end and only the ids of
// the messages the walk reaches count (nothing is taken as gone from the server).
constexpr std::size_t MAX_LISTED_UIDS = 100000;

} // namespace

std::size_t pop3ClientMaxLine(long maxSize) {
    // A message may consist of one single line, so the line limit grows with the size limit. A
    // size limit of zero or less counts as zero, and the result never falls below the limit for
    // answer lines.
    const std::size_t text = static_cast<std::size_t>(maxSize > 0 ? maxSize : 0) + POP3_FETCH_SIZE_SLACK;
    return std::max(text, POP3_CLIENT_MAX_LINE);
}

Pop3FetchClient::Pop3FetchClient(std::string userName, std::string password, std::string account,
                                 Pop3FetchLimits limits, FetchedMessageStore& store)
    : m_userName(std::move(userName)), m_password(std::move(password)), m_account(std::move(account)),
      m_limits(limits), m_store(store) {}

void Pop3FetchClient::send(ClientOutput& out, std::string command) {
    // Callers pass the bare command; the line end is added here only.
    out.send.push_back(std::move(command) + "\r\n");
}

ClientOutput Pop3FetchClient::onLine(std::string_view line) {
    ClientOutput out;
    // Comes before the checks for length and "+", because message text may be longer than an
    // answer line and begin with anything.
    if (m_state == State::Retrieve) {
        onTextLine(line, out);
        return out;
    }
    if (m_state == State::Done) {
        return out;
    }
    if (m_state == State::Quit) {
        // Whatever the answer, the dialogue is over. Its +OK says the server has removed the
        // deleted messages (RFC 1939 6); anything else leaves them for the next session.
        if (positive(line) && !m_deleted.empty()) {
            m_store.confirmDeleted(m_deleted);
        }
        // After a refusal or an error the log already tells how the session ended, so the usual
        // closing line is left out.
        if (!m_quietQuit) {
            out.log.push_back("Connection Closed");
        }
        out.close = true;
        m_state = State::Done;
        return out;
    }
    if (line.size() > POP3_CLIENT_MAX_LINE) {
        failed(out, "the server sent a line longer than " + std::to_string(POP3_CLIENT_MAX_LINE) + " octets");
        return out;
    }
    // Must precede the check for "+": the entries of the listing are bare lines such as "1 abc",
    // which would pass for refusals.
    if (m_state == State::UidList) {
        onUidList(line, out);
        return out;
    }
    if (!positive(line)) {
        if (m_state == State::User || m_state == State::Pass) {
            // The server's words, unless a broken one echoes the password.
            const bool echoes = !m_password.empty() && line.find(m_password) != std::string_view::npos;
            out.log.push_back("Log-in refused for the POP3 account " + m_account +
                              (echoes ? std::string() : ": " + platform::cleanLine(line, 200)));
        }
        refused(out);
        return out;
    }
    switch (m_state) {
    case State::Greeting:
        send(out, "USER " + m_userName);
        out.log.push_back("Sending User Name ");
        m_state = State::User;
        break;
    case State::User:
        send(out, "PASS " + m_password);
        out.log.push_back("Sending Password ");
        m_state = State::Pass;
        break;
    case State::Pass:
        send(out, "STAT");
        out.log.push_back("Checking Status ");
        m_state = State::Stat;
        break;
    case State::Stat:
        onStat(line, out);
        break;
    case State::List:
        onList(line, out);
        break;
    case State::Delete:
        listNext(out);
        break;
    // These states have returned above and are named only to complete the switch.
    case State::UidList:
    case State::Retrieve:
    case State::Quit:
    case State::Done:
        break;
    }
    return out;
}

ClientOutput Pop3FetchClient::onLineTooLong() {
    ClientOutput out;
    if (m_state == State::Retrieve) {
        // A text line past the limit: the message cannot be stored whole, so it stays on the
        // server; the rest of its text is read and dropped.
        m_discarding = true;
        return out;
    }
    if (m_state != State::Done) {
        failed(out, "the server sent a line longer than " + std::to_string(POP3_CLIENT_MAX_LINE) + " octets");
    }
    return out;
}

void Pop3FetchClient::refused(ClientOutput& out) {
    // A refused command gives up the account. QUIT still lets the server remove the messages
    // already stored and deleted.
    m_quietQuit = true;
    quit(out);
}

void Pop3FetchClient::failed(ClientOutput& out, const std::string& description) {
    // Differs from a refusal only in this log line; both leave through QUIT, so earlier deletions
    // still take effect.
    out.log.push_back("Err: " + description);
    m_quietQuit = true;
    quit(out);
}

void Pop3FetchClient::quit(ClientOutput& out) {
    send(out, "QUIT");
    // The connection stays open here. Only the answer to QUIT closes it, since that answer decides
    // whether the deletions are confirmed.
    m_state = State::Quit;
}

void Pop3FetchClient::onStat(std::string_view line, ClientOutput& out) {
    const auto w = words(line);
    // The answer reads like "+OK 2 320", with the count as the second word. The size must be
    // present too, though it is not used.
    const auto count = w.size() >= 3 ? number(w[1]) : std::nullopt;
    if (!count) {
        failed(out, "the server's answer to STAT holds no message count");
        return;
    }
    if (*count < 1) {
        out.log.push_back("Mail Box Empty ");
        quit(out);
        return;
    }
    m_fetchCount = *count;
    // A batch size of zero or less sets no limit. With 12 messages and a batch of 5 only messages
    // 1 to 5 are looked at, and the rest wait for a later session.
    if (m_limits.batchSize > 0 && m_limits.batchSize < *count) {
        out.log.push_back("Total Mails on Server: " + std::to_string(*count));
        m_fetchCount = m_limits.batchSize;
    }
    // Message numbers start at 1; listNext counts up before it uses the number.
    m_current = 0;
    m_uids.clear();
    m_uidListStarted = false;
    send(out, "UIDL");
    m_state = State::UidList;
}

void Pop3FetchClient::onUidList(std::string_view line, ClientOutput& out) {
    // The first line is the server's answer to UIDL; the entries follow up to a single dot.
    if (!m_uidListStarted) {
        m_uidListStarted = true;
        if (!positive(line)) {
            // Without unique ids a session cut off before its QUIT cannot be told from a new one.
            out.log.push_back("The POP3 server of " + m_account +
                              " gives no unique message ids (UIDL): messages of a session cut off before its end "
                              "will be fetched again");
            // With no ids, uidOf gives an empty string for each message, so none is recognized as
            // stored earlier and the walk fetches them all.
            m_uids.clear();
            out.log.push_back("Receiving List of Messages ");
            listNext(out);
        }
        return;
    }
    if (line == ".") {
        uidListDone(out);
        return;
    }
    if (m_uids.size() >= MAX_LISTED_UIDS) {
        // Once entries are dropped, a missing id no longer proves that its message has left the
        // server, so uidListDone skips that conclusion.
        m_uidListComplete = false;
        return;
    }
    const auto w = words(line);
    const auto n = w.size() >= 2 ? number(w[0]) : std::nullopt;
    if (n && *n >= 1 && validUid(w[1])) {
        // Lines without a usable number and id are passed over. If a number comes twice, the first
        // id is kept.
        m_uids.emplace(*n, std::string(w[1]));
    }
}

void Pop3FetchClient::uidListDone(ClientOutput& out) {
    auto unconfirmed = m_store.unconfirmedUids();
    if (!unconfirmed) {
        // Without these ids the walk could not tell which messages are already stored and might
        // store them twice, so the session is given up before anything is fetched.
        failed(out, "the ids of messages fetched earlier cannot be read: " + unconfirmed.error().message);
        return;
    }
    m_unconfirmed = std::move(*unconfirmed);
    if (m_uidListComplete && !m_unconfirmed.empty()) {
        // Ids the server no longer lists: those messages are gone (a deletion whose +OK was lost).
        std::set<std::string> listed;
        for (const auto& [n, uid] : m_uids) {
            listed.insert(uid);
        }
        std::vector<std::string> gone;
        for (const auto& uid : m_unconfirmed) {
            if (!listed.contains(uid)) {
                gone.push_back(uid);
            }
        }
        if (!gone.empty()) {
            m_store.confirmDeleted(gone);
            for (const auto& uid : gone) {
                m_unconfirmed.erase(uid);
            }
        }
    }
    out.log.push_back("Receiving List of Messages ");
    listNext(out);
}

std::string Pop3FetchClient::uidOf(long message) const {
    const auto found = m_uids.find(message);
    // An empty string means that no id is known; callers test for it before they compare or record
    // the id.
    return found == m_uids.end() ? std::string() : found->second;
}

void Pop3FetchClient::listNext(ClientOutput& out) {
    // The one step of the walk, taken after the listing, after a skipped message and after each
    // DELE. The count covers messages looked at, so skipped ones and those stored earlier use up
    // the batch as well.
    if (m_current >= m_fetchCount) {
        quit(out);
        return;
    }
    ++m_current;
    const std::string uid = uidOf(m_current);
    if (!uid.empty() && m_unconfirmed.contains(uid)) {
        // Stored in a session that ended before its QUIT: delete it, do not store it again.
        send(out, "DELE " + std::to_string(m_current));
        out.log.push_back("Deleting Message from ISP server " + std::to_string(m_current) +
                          ", stored in an earlier session");
        // Noted again so that the +OK to this session's QUIT confirms it at last.
        m_deleted.push_back(uid);
        m_state = State::Delete;
        return;
    }
    send(out, "LIST " + std::to_string(m_current));
    m_state = State::List;
}

void Pop3FetchClient::onList(std::string_view line, ClientOutput& out) {
    const auto w = words(line);
    // The answer reads like "+OK 3 1200": message number, then size.
    const auto size = w.size() >= 3 ? number(w[2]) : std::nullopt;
    if (!size) {
        failed(out, "the server's answer to LIST holds no message size");
        return;
    }
    m_listedSize = *size;
    // Too large by the server's own figure: no RETR is sent and the message stays on the server.
    if (*size > m_limits.maxSize) {
        out.log.push_back("Message " + std::to_string(m_current) + " exceeds download limit");
        listNext(out);
        return;
    }
    // What the previous message left behind is cleared before RETR, so its text or discard mark
    // cannot carry over.
    m_buffer.clear();
    m_discarding = false;
    m_state = State::Retrieve;
    m_statusSeen = false;
    send(out, "RETR " + std::to_string(m_current));
}

void Pop3FetchClient::onTextLine(std::string_view line, ClientOutput& out) {
    // The first line after RETR is the server's answer and not part of the message.
    if (!m_statusSeen) {
        m_statusSeen = true;
        if (!positive(line)) {
            refused(out);
        }
        return;
    }
    // Only the end of the text looks like this; a text line holding a single dot arrives as two.
    if (line == ".") {
        if (m_discarding) {
            m_buffer.clear();
            out.log.push_back("Message " + std::to_string(m_current) + " exceeds download limit");
            // Moves on without DELE, so a message that was not stored remains on the server.
            listNext(out);
            return;
        }
        const std::string uid = uidOf(m_current);
        // Stored before DELE is sent: if storing fails, the session ends and the server still has
        // the message. The buffer is moved from, so it is cleared next to be in a known state.
        const auto stored = m_store.storeFetchedMessage(std::move(m_buffer), m_listedSize, uid);
        m_buffer.clear();
        if (!stored) {
            failed(out, stored.error().message);
            return;
        }
        ++m_stored;
        // A message without an id could not be recognized in a later session, so there is nothing
        // to confirm for it.
        if (!uid.empty()) {
            m_deleted.push_back(uid);
        }
        out.log.push_back("Received Message  " + std::to_string(m_current) + " of " +
                          std::to_string(m_fetchCount));
        send(out, "DELE " + std::to_string(m_current));
        out.log.push_back("Deleting Message from ISP server " + std::to_string(m_current));
        m_state = State::Delete;
        return;
    }
    if (m_discarding) {
        return;
    }
    const auto text = dotUnstuffLine(line);
    const auto limit =
        static_cast<std::size_t>(m_limits.maxSize > 0 ? m_limits.maxSize : 0) + POP3_FETCH_SIZE_SLACK;
    // Counts what really arrives, since the size given by LIST may be too low. The 2 stands for
    // the line end. Past the limit the text is still read up to its closing dot, or the next
    // answer would be mistaken for text.
    if (m_buffer.size() + text.size() + 2 > limit) {
        m_discarding = true;
        m_buffer.clear();
        // Clearing alone keeps the memory; this asks for its release while the rest of a large
        // message is read and dropped.
        m_buffer.shrink_to_fit();
        return;
    }
    appendNormalizedLine(text, m_buffer);
}

} // namespace mail
