// The text-service tests: one TCP connection, a short dialogue, one outcome.

#include "service-watcher/core/service_tester.h"
#include "service-watcher/core/tester_dialogue.h"
#include "service-watcher/core/tester_text.h"
#include "platform/core/base64.h"
#include "platform/net/name_lookup.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <strings.h>

namespace watcher {

namespace net = platform::net;

namespace {

// Limits the raw bytes, option negotiation included, and so also the work of filtering the whole
// buffer again after each receive.
constexpr std::size_t TELNET_BANNER_BYTES = 4096;

// The steady clock keeps the result from jumping or going negative when the system time is changed
// during a test.
int msSince(std::chrono::steady_clock::time_point t0) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
}

// The mail address of a row: the user id joined with its domain ("@example.org" or "example.org").
std::string mailAddress(const std::string& user, const std::string& domain) {
    if (domain.empty() || user.find('@') != std::string::npos) {
        return user;
    }
    return domain.front() == '@' ? user + domain : user + "@" + domain;
}

// The brackets would break the "<address>" form that mailTest builds.
bool safeAddress(std::string_view address) {
    return text::safeInLine(address) && address.find_first_of("<>") == std::string_view::npos;
}

// Puts a backslash before quotes and backslashes, so a"b becomes "a\"b" with its outer quotes.
// Other characters pass unchanged, which is why TestImap4 checks the values with safeInLine first.
std::string imapQuoted(std::string_view value) {
    std::string quoted = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace

// Logs in and out again; all of it must succeed for the service to count as up. The values are
// checked before connecting because they are pasted into command lines. The time runs from after
// the connection is made to the answer to QUIT.
TestOutcome CServiceTester::TestFtp(const PollSettings& row) {
    if (!text::safeInLine(row.userId) || !text::safeInLine(row.password)) {
        return failure(std::string(text::UNSAFE_VALUE));
    }
    Dialogue d(*this);
    if (!d.open(row, m_replyTimeoutMs)) {
        return failure(d.error);
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::string greeting;
    std::string reply;
    // The empty expected code leaves the judgement of the USER reply to the checks below, since
    // both 230 and 331 are acceptable.
    if (!d.expectNumbered("220", &greeting) || !d.send("USER " + row.userId + "\r\n") || !d.expectNumbered("", &reply)) {
        return failure(d.error);
    }
    // A server may log the user in without a password (230).
    if (!startsWith(reply, "230")) {
        if (!startsWith(reply, "331")) {
            // Here the server's own reply is the failure text, for example a 530 line, instead of
            // d.error.
            return failure(reply);
        }
        if (!d.send("PASS " + row.password + "\r\n") || !d.expectNumbered("230")) {
            return failure(d.error);
        }
    }
    if (!d.send("QUIT\r\n") || !d.expectNumbered("221")) {
        return failure(d.error);
    }
    return {true, greeting, msSince(t0)};
}

// Passes only when the greeting, USER, PASS and QUIT are each answered with "+OK". The greeting
// becomes the message, and the time covers the whole exchange after connecting.
TestOutcome CServiceTester::TestPop3(const PollSettings& row) {
    if (!text::safeInLine(row.userId) || !text::safeInLine(row.password)) {
        return failure(std::string(text::UNSAFE_VALUE));
    }
    Dialogue d(*this);
    if (!d.open(row, m_replyTimeoutMs)) {
        return failure(d.error);
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::string greeting;
    if (!d.expect("+OK", &greeting) || !d.send("USER " + row.userId + "\r\n") || !d.expect("+OK") ||
        !d.send("PASS " + row.password + "\r\n") || !d.expect("+OK") || !d.send("QUIT\r\n") || !d.expect("+OK")) {
        return failure(d.error);
    }
    return {true, greeting, msSince(t0)};
}

// Up means that the greeting is "* OK" and the login is accepted. The tags a001 and a002 tie the
// answers to the two commands.
TestOutcome CServiceTester::TestImap4(const PollSettings& row) {
    if (!text::safeInLine(row.userId) || !text::safeInLine(row.password)) {
        return failure(std::string(text::UNSAFE_VALUE));
    }
    Dialogue d(*this);
    if (!d.open(row, m_replyTimeoutMs)) {
        return failure(d.error);
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::string greeting;
    if (!d.expect("* OK", &greeting) ||
        !d.send("a001 LOGIN " + imapQuoted(row.userId) + " " + imapQuoted(row.password) + "\r\n")) {
        return failure(d.error);
    }
    // Untagged lines (capabilities ...) may come before the tagged answer (RFC 3501 section 2.2.2).
    std::string line;
    int n = 0;
    // Stops at the first line that is not untagged. The line limit ends the loop for a server that
    // keeps sending "* " lines; the last of them then fails the "a001 OK" test and becomes the
    // failure text.
    do {
        if (!d.read('\n', line)) {
            return failure(d.error);
        }
    } while (startsWith(line, "* ") && ++n < MAX_REPLY_LINES);
    if (!startsWith(line, "a001 OK")) {
        return failure(line);
    }
    if (!d.send("a002 LOGOUT\r\n")) {
        return failure(d.error);
    }
    // The time is taken before the logout answer is awaited, because the login has already decided
    // the outcome. The loop below only drains lines, and a read failure there is ignored.
    const int ms = msSince(t0);
    for (n = 0; n < MAX_REPLY_LINES && d.read('\n', line) && !startsWith(line, "a002 ") && !line.empty(); ++n) {
    }
    return {true, greeting, ms};
}

// Uses the row's own address as both sender and recipient and stops before DATA, so the mail
// commands are tried without a message being sent.
TestOutcome CServiceTester::mailTest(const PollSettings& row, bool extended) {
    const std::string address = mailAddress(row.userId, row.domain);
    // The user id is checked on its own as well, because it also goes into the HELO or EHLO line.
    if (!text::safeInLine(row.userId) || !safeAddress(address)) {
        return failure(std::string(text::UNSAFE_VALUE));
    }
    // RFC 5321 section 4.1.1.1 wants a domain after HELO/EHLO.
    const std::string helo = row.userId.empty() ? std::string("localhost") : row.userId;
    Dialogue d(*this);
    if (!d.open(row, m_replyTimeoutMs)) {
        return failure(d.error);
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::string greeting;
    // A single chain, so the first wrong reply ends the dialogue and leaves its text in d.error.
    // Only the plain variant adds RSET; the extended one goes from RCPT straight to QUIT.
    const bool ok = d.expectNumbered("220", &greeting) &&
                    d.send((extended ? "EHLO " : "HELO ") + helo + "\r\n") && d.expectNumbered("250") &&
                    d.send("MAIL FROM:<" + address + ">\r\n") && d.expectNumbered("250") &&
                    d.send("RCPT TO:<" + address + ">\r\n") && d.expectNumbered("250") &&
                    (extended || (d.send("RSET\r\n") && d.expectNumbered("250"))) && d.send("QUIT\r\n") &&
                    d.expectNumbered("221");
    if (!ok) {
        return failure(d.error);
    }
    return {true, greeting, msSince(t0)};
}

TestOutcome CServiceTester::TestSmtp(const PollSettings& row) { return mailTest(row, false); }
TestOutcome CServiceTester::TestEsmtp(const PollSettings& row) { return mailTest(row, true); }

TestOutcome CServiceTester::TestNntp(const PollSettings& row) {
    Dialogue d(*this);
    if (!d.open(row, m_replyTimeoutMs)) {
        return failure(d.error);
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::string greeting;
    if (!d.expect("200", &greeting) || !d.send("QUIT\r\n")) {
        return failure(d.error);
    }
    // The clock stops once QUIT is sent. The goodbye line is then read and dropped, and its
    // absence does not change the outcome.
    const int ms = msSince(t0);
    std::string bye;
    (void)d.read('\n', bye);
    return {true, greeting, ms};
}

// Turns a count of seconds since 1900 into UTC text: 2208988800 gives "Thu Jan 01 00:00:00 1970".
std::string CServiceTester::FormatTime868(std::uint32_t secondsSince1900) {
    // The subtraction is unsigned and wraps, so counts below the 1970 offset come out as later
    // dates: 0 becomes 2085978496, which is 7 February 2036.
    const std::uint32_t since1970 = secondsSince1900 - 2208988800u;
    const std::time_t t = static_cast<std::time_t>(since1970);
    std::tm tm{};
    gmtime_r(&t, &tm);
    static constexpr const char* DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s %s %02d %02d:%02d:%02d %d", DAYS[tm.tm_wday % 7], MONTHS[tm.tm_mon % 12],
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
    return buffer;
}

TestOutcome CServiceTester::TestTime(const PollSettings& row) {
    Dialogue d(*this);
    if (!d.open(row, m_replyTimeoutMs)) {
        return failure(d.error);
    }
    std::string bytes;
    // TCP may deliver the four bytes in pieces, so each round asks only for what is missing. An
    // error or a closed connection ends the loop, and the size check below rejects a short answer.
    while (bytes.size() < 4) {
        auto got = d.socket.receive(4 - bytes.size());
        if (!got || got->empty()) {
            break;
        }
        bytes += *got;
    }
    if (bytes.size() != 4) {
        return failure("Unable to get time");
    }
    std::uint32_t value = 0;
    for (const char c : bytes) {
        // The first byte is the highest: 83 AA 7E 80 (hex) gives 2208988800. Without the unsigned
        // cast a byte such as AA could be sign-extended and overwrite the bits already collected.
        value = (value << 8) | static_cast<unsigned char>(c);
    }
    // This test takes no measurement, so the response time is reported as 0.
    return {true, FormatTime868(value), 0};
}

// Reduces raw telnet input to ASCII letters, digits, spaces and line breaks. State 1 means a 0xFF
// was seen and state 2 that the command byte was too; the next byte, the option, is then dropped.
// FF FD 18 followed by "login:" leaves "login", as punctuation is not kept.
std::string CServiceTester::FilterTelnet(std::string_view raw) {
    std::string kept;
    int state = 0;
    for (const char ch : raw) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == 0xFF) {
            ++state;
        } else if (state == 1) {
            state = 2;
        } else if (state == 2) {
            state = 0;
        } else if (c == '\r' || c == '\n' || c == ' ' || std::isalnum(c) != 0) {
            // isalnum depends on the locale and may accept high bytes; this test keeps the result
            // ASCII.
            if (c < 0x80) {
                kept += ch;
            }
        }
    }
    return kept;
}

// The service is up when the filtered text contains "login". Otherwise the outcome is a failure
// that carries whatever readable text arrived.
TestOutcome CServiceTester::TestTelnet(const PollSettings& row) {
    Dialogue d(*this);
    if (!d.open(row, m_replyTimeoutMs)) {
        return failure(d.error);
    }
    const auto t0 = std::chrono::steady_clock::now();
    // Collect what the server sends on its own, refusing every option it offers or asks for
    // (RFC 854: DO is answered WONT, WILL is answered DONT), so that it goes on to its prompt.
    std::string raw;
    // Kept across receives so that each option is answered once. If FF FD arrives without its
    // option byte, the scan stops in front of it and resumes there when more data comes.
    std::size_t scanned = 0;
    // The whole buffer is filtered each time because the word or an option sequence may be split
    // between two receives.
    while (raw.size() < TELNET_BANNER_BYTES && FilterTelnet(raw).find("login") == std::string::npos) {
        // TELNET_BANNER_MS is the budget for the entire loop. Each receive gets only the
        // remainder, so a server that trickles bytes cannot stretch the test.
        const int left = TELNET_BANNER_MS - msSince(t0);
        if (left <= 0) {
            break;
        }
        d.socket.setReceiveTimeout(left);
        auto got = d.socket.receive(TELNET_BANNER_BYTES - raw.size());
        if (!got) {
            // Running out of time is not an error in itself: what has been collected so far is
            // judged after the loop. Other receive errors fail the test at once.
            if (got.error().code == net::errors::TIMED_OUT) {
                break;
            }
            return failure(text::RECVFROM_FAILED + GetSocketErrorText(got.error().code));
        }
        if (got->empty()) {
            break;
        }
        raw += *got;
        std::string answer;
        // Needs three bytes in hand: 0xFF, command and option. A handled sequence adds 2 here and
        // 1 in the loop header, so FF FD 18 is answered FF FC 18 and the scan goes on right behind
        // it.
        for (; scanned + 2 < raw.size(); ++scanned) {
            if (static_cast<unsigned char>(raw[scanned]) != 0xFF) {
                continue;
            }
            const auto command = static_cast<unsigned char>(raw[scanned + 1]);
            const char option = raw[scanned + 2];
            if (command == 0xFD) { // DO
                answer += std::string("\xFF\xFC") + option;
                scanned += 2;
            } else if (command == 0xFB) { // WILL
                answer += std::string("\xFF\xFE") + option;
                scanned += 2;
            } else if (command == 0xFC || command == 0xFE) { // WONT, DONT
                // These two need no answer, but their option byte is still skipped so that it is
                // not examined as the start of another sequence.
                scanned += 2;
            }
        }
        // The refusals from one receive go out together. They have to be sent before the next
        // receive, since the server may hold back its prompt until it has them.
        if (!answer.empty() && !d.send(answer)) {
            return failure(d.error);
        }
    }
    const std::string kept = FilterTelnet(raw);
    const int ms = msSince(t0);
    if (kept.find("login") != std::string::npos) {
        return {true, text::trim(kept), ms};
    }
    return failure(text::trim(kept));
}

// Shared by the tests that take a single text from the server: an empty query sends nothing and
// just listens, otherwise the query goes first as one line. The terminator tells Dialogue::read
// where the text ends.
TestOutcome CServiceTester::readOneText(const PollSettings& row, int timeoutMs, char terminator,
                                        std::string_view query) {
    Dialogue d(*this);
    if (!d.open(row, timeoutMs)) {
        return failure(d.error);
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::string reply;
    if ((!query.empty() && !d.send(std::string(query) + "\r\n")) || !d.read(terminator, reply)) {
        return failure(d.error);
    }
    return {true, reply, msSince(t0)};
}

TestOutcome CServiceTester::TestDaytime(const PollSettings& row) { return readOneText(row, m_replyTimeoutMs, '\n', {}); }
TestOutcome CServiceTester::TestQuoteOfTheDay(const PollSettings& row) {
    return readOneText(row, SHORT_REPLY_TIMEOUT_MS, '\0', {});
}
TestOutcome CServiceTester::TestChargen(const PollSettings& row) { return readOneText(row, SHORT_REPLY_TIMEOUT_MS, '\n', {}); }
TestOutcome CServiceTester::TestWhoisPlusPlus(const PollSettings& row) {
    return readOneText(row, SHORT_REPLY_TIMEOUT_MS, '\n', {});
}
TestOutcome CServiceTester::TestRwhois(const PollSettings& row) { return readOneText(row, SHORT_REPLY_TIMEOUT_MS, '\n', {}); }

TestOutcome CServiceTester::TestWhois(const PollSettings& row) {
    TestOutcome outcome = readOneText(row, SHORT_REPLY_TIMEOUT_MS, '\0', "domain " + m_whoisDomain);
    // Only a successful answer is cut to length; failure texts stay complete.
    if (outcome.up && outcome.message.size() > WHOIS_MESSAGE_CHARS) {
        outcome.message.resize(WHOIS_MESSAGE_CHARS);
    }
    return outcome;
}

// Delivers the result twice, through report() and as the return value. Every failure returns an
// empty string, so the reported outcome is what tells a failure from an empty answer.
std::string CServiceTester::queryText(const std::string& query, const std::string& host, int port, bool greeting) {
    if (!text::safeInLine(query)) {
        report(failure(text::UNSAFE_VALUE));
        return {};
    }
    Dialogue d(*this);
    // The settings are filled by position, so host and port must stay the first two members of
    // PollSettings.
    if (!d.open({host, port, {}, {}, {}}, m_replyTimeoutMs)) {
        report(failure(d.error));
        return {};
    }
    std::string line;
    // The greeting line is read and discarded. Timing starts after it, so the reported time covers
    // only the query and its answer.
    if (greeting && !d.read('\n', line)) {
        report(failure(d.error));
        return {};
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::string answer;
    if (!d.send(query + "\r\n") || !d.read('\0', answer)) {
        report(failure(d.error));
        return {};
    }
    report({true, answer, msSince(t0)});
    return answer;
}

std::string CServiceTester::QueryTextService(const std::string& query, const std::string& host, int port) {
    return queryText(query, host, port, false);
}

std::string CServiceTester::QueryTextServiceAfterGreeting(const std::string& query, const std::string& host, int port) {
    return queryText(query, host, port, true);
}

// Picks fields out of a whois answer by searching for their labels; it does not check that a label
// starts a line. Each lookup takes the first match, except for the name servers, which are
// collected from repeated matches.
WhoisRecord CServiceTester::ParseWhoisRecord(std::string_view answer) {
    // The text after the first ':' at or after the key, up to the next LF; "ERROR" without an
    // LF; the answer's first line when the key is absent.
    auto valueAt = [&](std::size_t key) -> std::string {
        const auto colon = answer.find(':', key);
        const auto lf = colon == std::string_view::npos ? colon : answer.find('\n', colon);
        if (lf == std::string_view::npos) {
            return "ERROR";
        }
        return text::trim(answer.substr(colon + 1, lf - colon - 1));
    };
    auto field = [&](std::string_view key) {
        const auto at = answer.find(key);
        return at == std::string_view::npos ? text::trim(answer.substr(0, answer.find('\n'))) : valueAt(at);
    };
    WhoisRecord record;
    record.domainName = field("Domain Name:");
    record.registrar = field("Registrar:");
    record.whoisServer = field("Whois Server:");
    record.referralUrl = field("Referral URL:");
    // Here the label includes the trailing space, so it can match a different line than domainName
    // does: "Domain Name:A" followed by "Domain Name: B" gives A there and B here.
    record.secondDomainName = field("Domain Name: ");
    constexpr std::string_view NAME_SERVER = "Name Server:";
    for (auto at = answer.find(NAME_SERVER, 1); at != std::string_view::npos; at = answer.find(NAME_SERVER, at + 1)) {
        // An entry without a line end is left out; valueAt would add "ERROR" to the list for it.
        if (answer.find('\n', at) != std::string_view::npos) {
            record.nameServers.push_back(valueAt(at));
        }
    }
    record.nameServerCount = static_cast<int>(record.nameServers.size());
    return record;
}

// Judges a reply by its status line alone: 200 is up, and anything else is down with the status
// line as the message. An empty reply is down with an empty message. The time is passed on only
// for a 200.
TestOutcome CServiceTester::ParseHttpReply(const std::string& reply, int responseTime) {
    if (reply.empty()) {
        return {false, {}, 0};
    }
    const std::string status = text::trim(std::string_view(reply).substr(0, reply.find('\n')));
    std::string server;
    for (std::size_t at = 0; at < reply.size();) {
        // The last line may lack an LF; its end is then the end of the reply, and stepping past
        // that finishes the loop.
        const std::size_t end = std::min(reply.find('\n', at), reply.size());
        const std::string_view line = std::string_view(reply).substr(at, end - at);
        // The length test comes first because a string_view has no terminator to stop the
        // comparison at the end of a short line.
        if (line.size() >= 7 && strncasecmp(line.data(), "Server:", 7) == 0) {
            server = text::trim(line.substr(7));
            break;
        }
        at = end + 1;
    }
    int code = 0;
    // The code is expected 9 characters after the start of "HTTP/": in "HTTP/1.1 200 OK" that is
    // where 200 begins. The size test keeps substr within the string. Reading stops at a
    // non-digit, and with no digits the code stays 0.
    if (const auto http = status.find("HTTP/"); http != std::string::npos && http + 9 < status.size()) {
        for (const char c : std::string_view(status).substr(http + 9, 3)) {
            if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
                break;
            }
            code = code * 10 + (c - '0');
        }
    }
    if (code == 200) {
        return {true, status + " [" + server + "]", responseTime};
    }
    return {false, status, 0};
}

// Asks for the headers of "/" only. The host and the credentials are checked before connecting
// because the host goes into a header line.
TestOutcome CServiceTester::TestHttp(const PollSettings& row) {
    if (!text::safeInLine(row.host) || !text::safeInLine(row.userId) || !text::safeInLine(row.password)) {
        return failure(std::string(text::UNSAFE_VALUE));
    }
    Dialogue d(*this);
    if (!d.open(row, m_replyTimeoutMs)) {
        return failure(d.error);
    }
    // RFC 9112: CR LF line ends; the port joins the Host field when it is not the default.
    std::string request = "HEAD / HTTP/1.1\r\nAccept: text/html\r\nHost: " + row.host +
                          (row.port == 80 ? std::string() : ":" + std::to_string(row.port)) + "\r\n";
    // The password decides whether credentials are sent; a user id alone adds no Authorization
    // header.
    if (!row.password.empty()) {
        request += "Authorization: Basic " + platform::base64Encode(row.userId + ":" + row.password) + "\r\n";
    }
    // HTTP/1.1 keeps connections open by default. Asking for a close lets the server end the
    // reply, since the read below looks for a NUL, which normal headers do not contain.
    request += "Connection: close\r\n\r\n";
    if (!d.send(request)) {
        return failure(d.error);
    }
    // Started after the request is sent, so the time covers the wait for the reply and not the
    // connection setup.
    const auto t0 = std::chrono::steady_clock::now();
    std::string reply;
    if (!d.read('\0', reply)) {
        return failure(d.error);
    }
    return ParseHttpReply(reply, msSince(t0));
}

// UDP has no connection that would prove the server is there, so the test sends one read request
// and waits for a matching answer. The name is resolved first because the sender of each datagram
// is compared with that address.
TestOutcome CServiceTester::TestTftp(const PollSettings& row) {
    const std::string address = LookupAddress(row.host);
    if (address.empty()) {
        return failure(text::cantResolve(row.host));
    }
    net::BlockingSocket socket(m_cancel);
    if (auto opened = socket.openDatagram(); !opened) {
        return failure(text::CONNECT_FAILED + GetSocketErrorText(opened.error().code));
    }
    // A read request (RFC 1350 section 5); any DATA or ERROR answer shows the server is there.
    static const std::string request = std::string("\0\1pingrel-probe\0octet\0", 22);
    const auto t0 = std::chrono::steady_clock::now();
    if (auto sent = socket.sendTo(request, address, row.port); !sent) {
        return failure(text::SENDTO_FAILED + GetSocketErrorText(sent.error().code));
    }
    for (;;) {
        // The limit covers the whole wait, so unrelated datagrams, which only restart the loop,
        // cannot prolong it.
        const int left = TFTP_TIMEOUT_MS - msSince(t0);
        if (left <= 0) {
            return failure(std::string(text::TIMED_OUT));
        }
        socket.setReceiveTimeout(left);
        auto datagram = socket.receiveFrom(MAX_REPLY_BYTES);
        if (!datagram) {
            const long code = datagram.error().code;
            return failure(code == net::errors::TIMED_OUT ? std::string(text::TIMED_OUT)
                                                          : text::RECVFROM_FAILED + GetSocketErrorText(code));
        }
        const std::string& bytes = datagram->bytes;
        // Only the address is compared, not the port, because a TFTP server answers from a port
        // newly chosen for the transfer. Four bytes are needed for the opcode and the block or
        // error number read below.
        if (datagram->sender.address != address || bytes.size() < 4 || bytes[0] != 0) {
            continue; // not the server's answer
        }
        const int opcode = static_cast<unsigned char>(bytes[1]);
        // Both numbers are sent high byte first: 01 02 gives 258.
        const int number = (static_cast<unsigned char>(bytes[2]) << 8) | static_cast<unsigned char>(bytes[3]);
        if (opcode == 3) {
            // End the transfer we do not want (RFC 1350 section 7, error 0).
            static const std::string stop = std::string("\0\5\0\0probe done\0", 15);
            (void)socket.sendTo(stop, datagram->sender.address, datagram->sender.port);
            return {true, "DATA block " + std::to_string(number), msSince(t0)};
        }
        // An error such as a missing file still counts as up. The text ends at its NUL, or at the
        // end of the datagram if there is none. Any other opcode is passed over and the wait goes
        // on.
        if (opcode == 5) {
            std::string message = bytes.substr(4);
            message = message.substr(0, message.find('\0'));
            return {true, "ERROR " + std::to_string(number) + " " + text::trim(message), msSince(t0)};
        }
    }
}

} // namespace watcher
