/*
 * Runs the test that a protocol name selects and turns the outcome into a report. Probe looks the
 * name up in a fixed table and calls the matching test; RunTest does the same and then hands the
 * outcome to the sink as a new CPollResult. The last helpers are the shared steps of a socket
 * dialogue: open resolves and connects, then sendLine and readReply exchange text. Those three
 * return an error with a finished message when a step fails.
 */
#include "service-watcher/core/service_tester.h"

#include "service-watcher/core/tester_text.h"
#include "platform/net/name_lookup.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <ctime>
#include <random>
#include <utility>

namespace watcher {

namespace net = platform::net;

namespace {

// Echo identifiers: one per tester, so concurrent pollers never take each other's replies.
std::uint16_t nextEchoIdentifier() {
    // The random start makes it unlikely that two runs use the same numbers. The 16-bit counter
    // wraps from 65535 to 0, so an identifier comes back after 65536 testers.
    static std::atomic<std::uint16_t> next{static_cast<std::uint16_t>(std::random_device{}())};
    return next.fetch_add(1);
}

using TestFunction = TestOutcome (CServiceTester::*)(const PollSettings&);

TestOutcome echoOfRow(CServiceTester& tester, const PollSettings& row) { return tester.TestEcho(row.host); }

// An array slot without an entry would have an empty protocol and a null test, and an empty name
// would then run an echo, so the array size must equal the number of entries.
struct DispatchEntry {
    std::string_view protocol;
    TestFunction test; // null: ECHO, which takes the host alone
};

// The protocols of the host table, in the order they are compared.
constexpr std::array<DispatchEntry, 18> DISPATCH{{
    {"ECHO", nullptr},
    {"FTP", &CServiceTester::TestFtp},
    {"HTTP", &CServiceTester::TestHttp},
    {"POP3", &CServiceTester::TestPop3},
    {"IMAP4", &CServiceTester::TestImap4},
    {"SMTP", &CServiceTester::TestSmtp},
    {"ESMTP", &CServiceTester::TestEsmtp},
    {"NNTP", &CServiceTester::TestNntp},
    {"TIME", &CServiceTester::TestTime},
    {"DNS", &CServiceTester::TestDns},
    {"TELNET", &CServiceTester::TestTelnet},
    {"DAYTIME", &CServiceTester::TestDaytime},
    {"QUOTE OF THE DAY", &CServiceTester::TestQuoteOfTheDay},
    {"CHARGEN", &CServiceTester::TestChargen},
    {"WHOIS", &CServiceTester::TestWhois},
    {"WHOIS++", &CServiceTester::TestWhoisPlusPlus},
    {"RWHOIS", &CServiceTester::TestRwhois},
    {"TFTP", &CServiceTester::TestTftp},
}};

// The codes follow the Winsock numbering, so an error has to arrive in that numbering to find its
// text.
struct ErrorText {
    long code;
    std::string_view text;
};

constexpr std::array<ErrorText, 17> ERROR_TEXTS{{
    {10004, "The (blocking) call was canceled through WSACancelBlockingCall. "},
    {10013, "Attempt to connect datagram socket to broadcast address failed because setsockopt option "
            "SO_BROADCAST is not enabled. "},
    {10014, "The name or the namelen parameter is not a valid part of the user address space, the namelen "
            "parameter is too small, or the name parameter contains incorrect address format for the "
            "associated address family. "},
    {10022, "The parameter s is a listening socket, or the destination address specified is not consistent "
            "with that of the constrained group the socket belongs to."},
    {10035, "The socket is marked as nonblocking and the connection cannot be completed immediately. Use "
            "select to determine the completion of the connection request by checking to see if the socket "
            "is writable. "},
    {10036, "A blocking Windows Sockets 1.1 call is in progress, or the service provider is still processing "
            "a callback function. "},
    {10037, "A nonblocking connect call is in progress on the specified socket."},
    {10038, "The descriptor is not a socket."},
    {10047, "Addresses in the specified family cannot be used with this socket."},
    {10048, "The specified address is already in use."},
    {10049, "The specified address is not available from the local machine. "},
    {10050, "The network subsystem has failed. "},
    {10051, "The network cannot be reached from this host at this time. "},
    {10055, "No buffer space is available. The socket cannot be connected. "},
    {10056, "The socket is already connected (connection-oriented sockets only). "},
    {10060, "Attempt to connect timed out without establishing a connection."},
    {10061, "The attempt to connect was forcefully rejected."},
}};

} // namespace

// Both pointers are kept as given, so the sink and the token must outlive the tester. A null sink
// is allowed and turns report into a no-op.
CServiceTester::CServiceTester(ResultSink* sink, const net::CancelToken* cancel)
    : m_sink(sink), m_cancel(cancel), m_echoId(nextEchoIdentifier()) {}

CServiceTester::~CServiceTester() { Close(); }

// The match is exact, as in Probe: "http" has no test, and "WHOIS" never selects "WHOIS++".
bool CServiceTester::HasTest(std::string_view protocol) {
    return std::any_of(DISPATCH.begin(), DISPATCH.end(),
                       [&](const DispatchEntry& entry) { return entry.protocol == protocol; });
}

// An unknown protocol returns a default outcome, so a caller that cannot rule that out has to pass
// matched to tell it from a real result.
TestOutcome CServiceTester::Probe(std::string_view protocol, const PollSettings& row, bool* matched) {
    for (const auto& entry : DISPATCH) {
        if (entry.protocol == protocol) {
            if (matched != nullptr) {
                *matched = true;
            }
            return entry.test == nullptr ? echoOfRow(*this, row) : (this->*entry.test)(row);
        }
    }
    if (matched != nullptr) {
        *matched = false;
    }
    return {};
}

bool CServiceTester::RunTest(std::string_view protocol, const PollSettings& row) {
    bool matched = false;
    const TestOutcome outcome = Probe(protocol, row, &matched);
    if (matched) {
        report(outcome);
    }
    // False means that no test ran and nothing was reported.
    return matched;
}

void CServiceTester::report(const TestOutcome& outcome) {
    if (m_sink == nullptr) {
        return;
    }
    // The sink takes ownership and has to free this. The null check comes first so that nothing is
    // allocated without an owner.
    auto* result = new CPollResult;
    result->message = outcome.message;
    result->responseTime = outcome.up ? outcome.responseTime : 0;
    m_sink->report(outcome.up ? WM_HOST_UP : WM_HOST_DOWN, result);
}

TestOutcome CServiceTester::failure(std::string message) const { return {false, std::move(message), 0}; }

std::string CServiceTester::GetSocketErrorText(long code) {
    for (const auto& entry : ERROR_TEXTS) {
        if (entry.code == code) {
            return std::string(entry.text);
        }
    }
    return "Undefined";
}

// A failed lookup and an empty address list both come back as an empty string.
std::string CServiceTester::LookupAddress(const std::string& host) {
    auto addresses = net::lookupHost(host, net::AddressFamily::IPv4);
    return addresses && !addresses->empty() ? addresses->front() : std::string();
}

std::string CServiceTester::ReverseLookup(const std::string& address) {
    auto name = net::reverseLookup(address);
    return name ? *name : std::string();
}

// The limits are set before connecting, so they hold from the first exchange. replyTimeoutMs
// bounds a single send or receive and deadlineMs the whole dialogue, where 0 or less picks
// m_dialogueTimeoutMs.
platform::Status CServiceTester::open(net::BlockingSocket& socket, const PollSettings& row, int replyTimeoutMs,
                                      int deadlineMs) {
    // The address found is not used, as connect gets the name again; the lookup is there so that a
    // bad name is reported as such and not as a connect error.
    if (LookupAddress(row.host).empty()) {
        return platform::makeError(net::errors::HOST_NOT_FOUND, text::cantResolve(row.host));
    }
    // Every later wait of the test honours it, so a peer that trickles is cut off too.
    socket.setDeadline(deadlineMs > 0 ? deadlineMs : m_dialogueTimeoutMs);
    socket.setReceiveTimeout(replyTimeoutMs);
    socket.setSendTimeout(replyTimeoutMs);
    if (auto connected = socket.connect(row.host, row.port, CONNECT_TIMEOUT_MS); !connected) {
        return platform::makeError(connected.error().code,
                                   text::CONNECT_FAILED + GetSocketErrorText(connected.error().code));
    }
    return {};
}

platform::Result<std::string> CServiceTester::readReply(net::BlockingSocket& socket, char terminator) {
    // The size limit stops a peer that never sends the terminator from growing the reply without
    // end.
    auto read = socket.readUntil(terminator, MAX_REPLY_BYTES);
    if (!read) {
        // A timeout has its own text and other codes go through the error table; the code is
        // passed on unchanged, so callers can still tell the cases apart.
        const long code = read.error().code;
        return platform::makeError(code, code == net::errors::TIMED_OUT
                                             ? std::string(text::TIMED_OUT)
                                             : text::RECVFROM_FAILED + GetSocketErrorText(code));
    }
    return text::trim(read->bytes);
}

// Sends the text as it is, so the caller must include the line ending the protocol needs.
platform::Status CServiceTester::sendLine(net::BlockingSocket& socket, std::string_view line) {
    if (auto sent = socket.send(line); !sent) {
        const long code = sent.error().code;
        return platform::makeError(code, code == net::errors::TIMED_OUT ? std::string(text::TIMED_OUT)
                                                                         : text::SENDTO_FAILED + GetSocketErrorText(code));
    }
    return {};
}

} // namespace watcher
