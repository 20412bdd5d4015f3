#pragma once
// The client side of one POP3 connection (RFC 1939) that fetches a provider mailbox, as a state
// machine fed whole lines: greeting, USER, PASS, STAT, then for each message up to the batch
// LIST and, when it is small enough, RETR, the store, and DELE only once the store succeeded;
// QUIT at the end (the server removes the deleted messages then). It never touches sockets or the
// database: the caller splits received bytes into lines of at most pop3ClientMaxLine(maxSize)
// octets, sends what each call returns and closes the connection when asked to.

#include "mail-server/link/client_output.h"
#include "platform/core/result.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace mail {

// Longest status line taken whole.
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

// Where fetched messages go.
class FetchedMessageStore {
public:
    virtual ~FetchedMessageStore() = default;
    // text: the message with CR LF line ends and transparency dots removed; listedSize: the
    // size LIST gave. An error keeps the message on the server and gives up the account.
    virtual platform::Status storeFetchedMessage(std::string text, long listedSize) = 0;
};

class Pop3FetchClient final {
public:
    enum class State { Greeting, User, Pass, Stat, List, Retrieve, Delete, Quit, Done };

    Pop3FetchClient(std::string userName, std::string password, Pop3FetchLimits limits,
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
    void onList(std::string_view line, ClientOutput& out);
    void onTextLine(std::string_view line, ClientOutput& out);
    void send(ClientOutput& out, std::string command);

    std::string m_userName;
    std::string m_password;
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
    int m_stored = 0;
};

} // namespace mail
