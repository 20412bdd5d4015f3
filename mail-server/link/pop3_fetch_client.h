#pragma once
// The client side of one POP3 connection (RFC 1939) that fetches a provider mailbox, as a state
// machine fed whole lines: greeting, USER, PASS, STAT, UIDL, then for each message up to the batch
// LIST and, when it is small enough, RETR, the store, and DELE only once the store succeeded;
// QUIT at the end (the server removes the deleted messages then). A message stored in an earlier
// session that was cut off before its QUIT is still on the server: UIDL names it, and it is
// deleted without being stored again. It never touches sockets or the database: the caller
// splits received bytes into lines of at most pop3ClientMaxLine(maxSize) octets, sends what each
// call returns and closes the connection when asked to.

#include "mail-server/link/client_output.h"
#include "platform/core/result.h"

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace mail {

// Longest status line (and line of the UIDL listing) taken whole.
constexpr std::size_t POP3_CLIENT_MAX_LINE = 65536;
// How far a retrieved text may grow past the largest message the account fetches (sizes that a
// server lists and the text it sends may differ a little) before the message is skipped.
constexpr std::size_t POP3_FETCH_SIZE_SLACK = 65536;

// The longest line the caller hands over whole: a text line may be as long as the largest text
// the account fetches (maxSize plus the slack), a status line POP3_CLIENT_MAX_LINE.
std::size_t pop3ClientMaxLine(long maxSize);

struct Pop3FetchLimits {
    int batchSize = 0;     // messages fetched per connection; 0 = all
    long maxSize = 800000; // larger messages (as LIST gives them) stay on the server
};

// Where fetched messages go, and the unique ids of those stored from this account that the
// server has not deleted yet.
class FetchedMessageStore {
public:
    virtual ~FetchedMessageStore() = default;
    // text: the message with CR LF line ends and transparency dots removed; listedSize: the
    // size LIST gave; uid: the server's unique id of the message ("" when it gives none), kept
    // with the message in the same transaction until confirmDeleted. An error keeps the message
    // on the server and gives up the account.
    virtual platform::Status storeFetchedMessage(std::string text, long listedSize, const std::string& uid) = 0;
    // The unique ids kept by storeFetchedMessage and not confirmed deleted since. An error gives
    // up the account (fetching again would store those messages twice).
    virtual platform::Result<std::set<std::string>> unconfirmedUids() = 0;
    // These messages are gone from the server: the server confirmed their deletion (its +OK to
    // QUIT) or no longer lists them.
    virtual void confirmDeleted(const std::vector<std::string>& uids) = 0;
};

class Pop3FetchClient final {
public:
    enum class State { Greeting, User, Pass, Stat, UidList, List, Retrieve, Delete, Quit, Done };

    // account: how the event log names the account ("user at server").
    Pop3FetchClient(std::string userName, std::string password, std::string account, Pop3FetchLimits limits,
                    FetchedMessageStore& store);

    // One received line without its CR LF.
    ClientOutput onLine(std::string_view line);
    // The line now arriving passed pop3ClientMaxLine; its rest is dropped by the caller.
    ClientOutput onLineTooLong();
    // The connection is gone; nothing more is sent.
    void onDisconnect() { m_state = State::Done; }

    State state() const { return m_state; }
    bool finished() const { return m_state == State::Done; }
    int storedCount() const { return m_stored; }

private:
    void refused(ClientOutput& out);
    void failed(ClientOutput& out, const std::string& description);
    void quit(ClientOutput& out);
    void listNext(ClientOutput& out);
    void onStat(std::string_view line, ClientOutput& out);
    void onUidList(std::string_view line, ClientOutput& out);
    void uidListDone(ClientOutput& out);
    void onList(std::string_view line, ClientOutput& out);
    std::string uidOf(long message) const;
    void onTextLine(std::string_view line, ClientOutput& out);
    void send(ClientOutput& out, std::string command);

    std::string m_userName;
    std::string m_password;
    std::string m_account;
    Pop3FetchLimits m_limits;
    FetchedMessageStore& m_store;
    State m_state = State::Greeting;
    long m_fetchCount = 0;
    long m_current = 0;
    long m_listedSize = 0;
    std::string m_buffer;
    bool m_discarding = false; // the text grew past the limit: read to its end, keep nothing
    bool m_quietQuit = false;  // a refusal: no log line for the close
    bool m_statusSeen = false; // the status line of the RETR answer has come
    bool m_uidListStarted = false;       // the +OK of the UIDL answer has come
    bool m_uidListComplete = true;       // every entry of the UIDL listing was taken in
    std::map<long, std::string> m_uids;  // unique ids by message number (none without UIDL)
    std::set<std::string> m_unconfirmed; // stored in an earlier session, still on the server
    std::vector<std::string> m_deleted;  // unique ids marked for deletion in this session
    int m_stored = 0;
};

} // namespace mail
