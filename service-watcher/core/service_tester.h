#pragma once
// The watcher's network engine. A poll thread builds one tester and, once per poll, runs the test
// that matches its row's protocol; the test talks to the service through the layer's blocking
// sockets and reports exactly one CPollResult to its sink (WM_HOST_UP or WM_HOST_DOWN). The same
// class serves the window thread for work that is not a poll (notification mail, trace route,
// look-ups); those return their outcome and report nothing.
//
// Every wait has a named bound and ends at once when the context's cancel descriptor is
// signalled, so a poll thread always gets back to its stop check.

#include "service-watcher/core/poll_result.h"
#include "platform/core/result.h"
#include "platform/net/blocking_socket.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace watcher {

constexpr int CONNECT_TIMEOUT_MS = 10000;   // every TCP connect
constexpr int REPLY_TIMEOUT_MS = 15000;     // one reply where no shorter bound is given
constexpr int SHORT_REPLY_TIMEOUT_MS = 1000; // QOTD, CHARGEN, WHOIS, WHOIS++, RWHOIS
constexpr int DIALOGUE_TIMEOUT_MS = 60000;  // a whole test, connect to last byte, however the peer trickles
constexpr int TELNET_BANNER_MS = 3000;      // collecting the telnet server's opening text
constexpr int ECHO_TIMEOUT_MS = 500;
constexpr int PROBE_TIMEOUT_MS = 1000;
constexpr int TRACE_MAX_TTL = 29;
constexpr int DNS_TIMEOUT_MS = 10000;
constexpr int TFTP_TIMEOUT_MS = 3000;
constexpr int MAIL_QUIT_TIMEOUT_MS = 10000;  // the answer to QUIT after a mail was accepted
constexpr int SYSLOG_WAIT_MS = 500;          // one receive step of the syslog listener
constexpr std::size_t MAX_REPLY_BYTES = 65536;
constexpr std::size_t DNS_ANSWER_BYTES = 2048;
constexpr std::size_t SYSLOG_DATAGRAM_BYTES = 65536;
constexpr std::size_t WHOIS_MESSAGE_CHARS = 255;

// Query names built into the tests (hosts of our own choosing).
constexpr std::string_view DNS_TEST_NAME = "www.debian.org";
constexpr std::string_view WHOIS_TEST_DOMAIN = "debian.org";

// The bounds of one notification mail: each reply its own, in the spirit of RFC 5321 section
// 4.5.3.2, so a server that is slow at every step still gets the mail, and the whole message one
// more, so a server that never finishes is given up.
struct MailTimeouts {
    int greetingMs = 300000;  // the 220 greeting
    int commandMs = 300000;   // the answers to HELO, MAIL and RCPT
    int dataStartMs = 120000; // the 354 after DATA
    int dataBlockMs = 180000; // each wait while the message is sent
    int dataEndMs = 600000;   // the 250 after the final dot
    int messageMs = 900000;   // the whole message, connect to QUIT
};

// The outcome of one test before it is reported.
struct TestOutcome {
    bool up = false;
    std::string message;
    int responseTime = 0;
};

// The fields of a WHOIS answer.
struct WhoisRecord {
    int nameServerCount = 0;
    std::string domainName;
    std::string registrar;
    std::string whoisServer;
    std::string referralUrl;
    std::string secondDomainName;
    std::vector<std::string> nameServers;
};

// The row settings a poll hands to its test.
struct PollSettings {
    std::string host;
    int port = 0;
    std::string userId;
    std::string password;
    std::string domain;
};

class CServiceTester {
public:
    // sink may be null for a tester that only serves (mail, trace route); cancel (not owned, may
    // be null) cuts every wait short.
    CServiceTester(ResultSink* sink, const platform::net::CancelToken* cancel);
    virtual ~CServiceTester();
    CServiceTester(const CServiceTester&) = delete;
    CServiceTester& operator=(const CServiceTester&) = delete;

    // Runs the test named by protocol and reports its result; false when no test has that name
    // (SYSLOG rows and unknown protocols are polled with no test).
    bool RunTest(std::string_view protocol, const PollSettings& row);
    // The same without the report: what the test found.
    static bool HasTest(std::string_view protocol);
    TestOutcome Probe(std::string_view protocol, const PollSettings& row, bool* matched = nullptr);

    // The tests (Probe runs them by name).
    TestOutcome TestEcho(const std::string& host);
    TestOutcome TestFtp(const PollSettings& row);
    TestOutcome TestHttp(const PollSettings& row);
    TestOutcome TestPop3(const PollSettings& row);
    TestOutcome TestImap4(const PollSettings& row);
    TestOutcome TestSmtp(const PollSettings& row);
    TestOutcome TestEsmtp(const PollSettings& row);
    TestOutcome TestNntp(const PollSettings& row);
    TestOutcome TestTime(const PollSettings& row);
    TestOutcome TestTelnet(const PollSettings& row);
    TestOutcome TestDaytime(const PollSettings& row);
    TestOutcome TestQuoteOfTheDay(const PollSettings& row);
    TestOutcome TestChargen(const PollSettings& row);
    TestOutcome TestWhois(const PollSettings& row);
    TestOutcome TestWhoisPlusPlus(const PollSettings& row);
    TestOutcome TestRwhois(const PollSettings& row);
    TestOutcome TestTftp(const PollSettings& row);
    TestOutcome TestDns(const PollSettings& row);

    // ICMP services of the window thread.
    int EchoTime(const std::string& host);
    // One echo with a time to live: the round trip, -5 when nothing came, -1 for any other
    // failure; host becomes the node that answered.
    int ProbeHop(std::string& host, int ttl);
    std::string TraceRoute(const std::string& host);

    // Syslog listener: one bounded wait for one datagram, reported with WM_SYSLOG_MESSAGE.
    void SetSyslogPort(int port) { m_syslogPort = port; }
    // The addresses whose datagrams are reported; others are dropped here, in the listener's own
    // thread, and counted in *dropped (not owned, may be null). Without a call every sender is.
    void SetSyslogSenders(std::set<std::string> senders, std::atomic<long>* dropped) {
        m_syslogSenders = std::move(senders);
        m_syslogFiltered = true;
        m_syslogDropped = dropped;
    }
    void SyslogReceiveStep();
    bool OpenSyslogSocket();
    int ParseSyslogDatagram(std::string_view text, const std::string& source);
    void Close();
    bool IsSyslogOpen() const { return m_open; }
    int SyslogPort() const;

    // Notification mail; true when the server accepted the message. The server may carry ":port".
    bool SendMail(const std::string& server, const std::string& recipient, const std::string& sender,
                  const std::string& subject, const std::string& body);

    // Sends query and a line end to a text service and reads its whole answer, reported as a
    // success (a connection failure as a failure); the answer, or empty. The second form reads
    // the service's greeting line first.
    std::string QueryTextService(const std::string& query, const std::string& host, int port);
    std::string QueryTextServiceAfterGreeting(const std::string& query, const std::string& host, int port);
    static WhoisRecord ParseWhoisRecord(std::string_view answer);

    static std::string LookupAddress(const std::string& host);
    static std::string ReverseLookup(const std::string& address);
    static std::string GetSocketErrorText(long code);

    // Pure parts, for the tests and the windows.
    static TestOutcome ParseHttpReply(const std::string& reply, int responseTime);
    static std::string FilterTelnet(std::string_view text);
    static std::string FormatTime868(std::uint32_t secondsSince1900);
    static std::string BuildMailMessage(const std::string& sender, const std::string& recipient,
                                        const std::string& subject, const std::string& body,
                                        std::time_t now);

private:
    struct Dialogue;
    void report(const TestOutcome& outcome);
    TestOutcome failure(std::string message) const;
    // The general TCP test: resolve, connect, optional receive time-out; the socket is open on
    // success.
    // The socket's deadline is deadlineMs from the connect on (0: the dialogue bound).
    platform::Status open(platform::net::BlockingSocket& socket, const PollSettings& row, int replyTimeoutMs,
                          int deadlineMs = 0);
    platform::Result<std::string> readReply(platform::net::BlockingSocket& socket, char terminator);
    platform::Status sendLine(platform::net::BlockingSocket& socket, std::string_view text);
    TestOutcome readOneText(const PollSettings& row, int timeoutMs, char terminator, std::string_view query);
    TestOutcome mailTest(const PollSettings& row, bool extended);
    std::string queryText(const std::string& query, const std::string& host, int port, bool greeting);

    ResultSink* m_sink;
    const platform::net::CancelToken* m_cancel;
    std::uint16_t m_echoSequence = 0;
    std::uint16_t m_echoId;
    // Syslog listener.
    std::unique_ptr<platform::net::BlockingSocket> m_syslog;
    bool m_open = false;
    bool m_syslogDisabled = false;
    int m_syslogPort = 514;
    std::set<std::string> m_syslogSenders;
    bool m_syslogFiltered = false;
    std::atomic<long>* m_syslogDropped = nullptr;
    std::string m_dnsName{DNS_TEST_NAME};
    std::string m_whoisDomain{WHOIS_TEST_DOMAIN};

public:
    // The names the DNS and WHOIS tests ask about (the built-in ones unless changed).
    void SetDnsQueryName(std::string name) { m_dnsName = std::move(name); }
    void SetWhoisDomain(std::string domain) { m_whoisDomain = std::move(domain); }
    // The bound of one reply where a test has no shorter one (REPLY_TIMEOUT_MS unless changed).
    void SetReplyTimeout(int ms) { m_replyTimeoutMs = ms; }
    // The bound of a whole test (DIALOGUE_TIMEOUT_MS unless changed).
    void SetDialogueTimeout(int ms) { m_dialogueTimeoutMs = ms; }
    void SetMailTimeouts(const MailTimeouts& timeouts) { m_mailTimeouts = timeouts; }

private:
    int m_replyTimeoutMs = REPLY_TIMEOUT_MS;
    int m_dialogueTimeoutMs = DIALOGUE_TIMEOUT_MS;
    MailTimeouts m_mailTimeouts;
};

// DNS answers (RFC 1035): the text of an answer's records, every offset and length checked
// against the bytes received (an answer that breaks them sets *malformed); a name at position at
// (compression pointers followed, bounded), at moved past it.
std::string decodeDnsReply(const std::string& answer, bool* malformed = nullptr);
bool expandDnsName(const std::string& answer, std::size_t& at, std::string& name);

} // namespace watcher
