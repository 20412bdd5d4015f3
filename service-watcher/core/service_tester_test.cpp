// The testers against the real services they watch, each started on a free loopback port, and
// their pure parts on small fixtures.

#include "service-watcher/core/service_tester.h"
#include "service-watcher/core/watcher_peers_test_support.h"
#include "platform/net/icmp.h"
#include "platform/core/test_requirement.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <thread>

namespace watcher {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using platform::net::test::ScriptedServer;
namespace t = watcher::test;
namespace fs = std::filesystem;

#define REQUIRE_PEER(path) SUITE_REQUIRE_PEER(path)

// Collects what a tester reports.
struct Collector final : ResultSink {
    // The result is held by value, because the object the tester hands over is deleted as soon as
    // report has copied it.
    struct Item {
        unsigned message;
        CPollResult result;
    };
    std::vector<Item> items;
    // The sink owns the pointer it receives, so the copy has to come before the delete and nothing
    // may touch result afterwards. The vector has no lock: two threads must not report into one
    // Collector at the same time.
    void report(unsigned message, CPollResult* result) override {
        items.push_back({message, *result});
        delete result;
    }
};

// The braces fill PollSettings by position, so this order has to follow the struct's: host, port,
// userId, password, domain. Arguments left out become empty strings, which is how tests without a
// login call it. The host is the numeric loopback address, so no name look-up takes part.
PollSettings row(int port, std::string user = {}, std::string password = {}, std::string domain = {}) {
    return {"127.0.0.1", port, std::move(user), std::move(password), std::move(domain)};
}

// --- Pure parts ---

TEST(ParseHttpReply, OnlyStatus200IsUp) {
    // An up message is the status line plus the Server value in brackets, and the brackets stay,
    // empty, when that header is absent. A down message is the status line alone, even in the 301
    // row, which does carry a Server header. Text without any status and an empty reply are both
    // plain failures whose message is whatever the first line held.
    struct Case {
        std::string reply;
        bool up;
        std::string message;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nServer: nginx/1.22.1\r\nDate: x\r\n\r\n", true, "HTTP/1.1 200 OK [nginx/1.22.1]"},
        {"HTTP/1.1 200 OK\r\n\r\n", true, "HTTP/1.1 200 OK []"},
        {"HTTP/1.1 301 Moved Permanently\r\nServer: nginx\r\n\r\n", false, "HTTP/1.1 301 Moved Permanently"},
        {"garbage without a status\n", false, "garbage without a status"},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        const TestOutcome o = CServiceTester::ParseHttpReply(c.reply, 7);
        EXPECT_EQ(o.up, c.up);
        EXPECT_EQ(o.message, c.message);
        // The measured time passed in, 7, comes back for a service that is up; a failed reply
        // gives 0 instead.
        EXPECT_EQ(o.responseTime, c.up ? 7 : 0);
    }
}

// These static helpers need neither a tester nor a socket, so they are checked here on literals.
TEST(TesterText, TelnetFilterTimeAndErrorTexts) {
    // Both three-byte sequences that begin with 0xFF disappear, and so do the slash and the colon,
    // while letters, digits, spaces and the CR LF pair stay. The literal is split after \x01
    // because a hex escape takes every hex digit that follows, and the D, e and b of Debian would
    // be read as part of it.
    EXPECT_EQ(CServiceTester::FilterTelnet("\xFF\xFD\x18\xFF\xFB\x01" "Debian GNU/Linux 12\r\nhost login: "),
              "Debian GNULinux 12\r\nhost login ");
    // 0x967A930B is 2524615435 seconds since 1900. Taking off the 2208988800 seconds between 1900
    // and 1970 leaves 315626635, which is 93835 seconds into 1980: one day plus 2 h 3 min 55 s.
    // The expected text is that moment in UTC, so local time must not enter the formatting.
    EXPECT_EQ(CServiceTester::FormatTime868(0x967A930Bu), "Wed Jan 02 02:03:55 1980");
    // The codes follow the Winsock numbering. The text for 10061 is also the tail of the connect
    // failure expected from stopped servers further down, so changing it breaks those tests too. A
    // code without an entry gives "Undefined".
    EXPECT_EQ(CServiceTester::GetSocketErrorText(10061), "The attempt to connect was forcefully rejected.");
    EXPECT_EQ(CServiceTester::GetSocketErrorText(10054), "Undefined");
}

TEST(ParseWhoisRecord, FieldsAndMissingKeys) {
    // A value runs to the next line feed. The third name server has none, so it is neither counted
    // nor listed, and the count stays 2. With one Domain Name line in the answer, domainName and
    // secondDomainName both take its value.
    const WhoisRecord r = CServiceTester::ParseWhoisRecord("Domain Name: DEBIAN.ORG\nRegistrar: Gandi SAS\n"
                                                           "Name Server: NS1.DEBIAN.ORG\nName Server: NS2.DEBIAN.ORG\n"
                                                           "Name Server: NS3 without line end");
    EXPECT_EQ(r.domainName, "DEBIAN.ORG");
    EXPECT_EQ(r.secondDomainName, "DEBIAN.ORG");
    EXPECT_EQ(r.registrar, "Gandi SAS");
    EXPECT_EQ(r.whoisServer, "Domain Name: DEBIAN.ORG"); // absent: the first line
    EXPECT_EQ(r.nameServerCount, 2);
    EXPECT_EQ(r.nameServers, (std::vector<std::string>{"NS1.DEBIAN.ORG", "NS2.DEBIAN.ORG"}));
    // The key is found but its value has no line feed to end it, which gives the text ERROR rather
    // than the partial value.
    EXPECT_EQ(CServiceTester::ParseWhoisRecord("Registrar: cut").registrar, "ERROR");
}

// Builds the twelve bytes of a DNS header: the id 0x1234, the flags 0x8180 of a successful
// response, one question, then the three record counts with the high byte first. The counts are
// whatever the caller claims and are not checked against the records appended later, which lets a
// case announce a record that is broken.
std::string header(int answers, int authority = 0, int additional = 0) {
    // The explicit length is needed because the literal contains a zero byte, at which a string
    // built from the pointer alone would stop.
    std::string h("\x12\x34\x81\x80\x00\x01", 6);
    for (int n : {answers, authority, additional}) {
        h += static_cast<char>(n >> 8);
        h += static_cast<char>(n & 0xFF);
    }
    return h;
}

// The name takes 17 bytes including its closing zero, and type A and class IN take 4 more, hence
// 21. Placed after the 12-byte header, the name starts at offset 12, the target of the \xC0\x0C
// pointers below, and the first record starts at offset 33.
const std::string QUESTION = std::string("\3www\7example\3org\0\0\1\0\1", 21);

// Gives an A record whose name is a pointer to offset 12 and whose time to live is 60 seconds. The
// data length is fixed at 4, so address must be exactly four bytes or the record no longer matches
// its own length field.
std::string aRecord(std::string_view address) {
    return std::string("\xC0\x0C\0\1\0\1\0\0\0\x3C\0\4", 12) + std::string(address);
}

TEST(DecodeDnsReply, RecordsAndHostileAnswers) {
    // Several records are joined with no separator. In the broken rows, one record announces 0x40,
    // that is 64, data bytes while two follow, and in the other the name at offset 33 is the
    // pointer \xC0\x21, which leads back to offset 33 itself. Both have to end in a message naming
    // the record, counted from 1, without reading beyond the answer or looping. A record of a type
    // the decoder does not print is not malformed.
    struct Case {
        const char* name;
        std::string answer;
        std::string text;
    } cases[] = {
        {"two A records", header(2) + QUESTION + aRecord(std::string("\x7F\0\0\x09", 4)) + aRecord(std::string("\x0A\1\2\3", 4)),
         "RR IP [127.0.0.9]RR IP [10.1.2.3]"},
        {"no answer", header(0) + QUESTION, "\n  No answer RRs for www.example.org\n"},
        // The MX target points back into a name placed after offset 127.
        {"pointer above 127",
         header(1) + QUESTION + std::string(110 - 33, '\0').substr(0, 0) +
             std::string("\xC0\x0C\0\x0F\0\1\0\0\0\x3C\0\x05\0\x0A\xC0\x0C", 18),
         "www.example.org (priority=10) does mail for www.example.org"},
        {"rdlength past the end", header(1) + QUESTION + std::string("\xC0\x0C\0\1\0\1\0\0\0\x3C\0\x40\1\2", 14),
         "Malformed answer (record 1)"},
        {"pointer loop", header(1) + QUESTION + std::string("\xC0\x21\0\1\0\1\0\0\0\x3C\0\4\1\2\3\4", 16),
         "Malformed answer (record 1)"},
        {"short header", std::string("\x12\x34", 2), "Malformed answer (2 bytes)"},
        {"other type", header(1) + QUESTION + std::string("\xC0\x0C\0\x10\0\1\0\0\0\x3C\0\1x", 13),
         "Type 16 not implemented yet."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool malformed = false;
        EXPECT_EQ(decodeDnsReply(c.answer, &malformed), c.text);
        // The flag and the text have to agree. An answer with no records or with an unsupported
        // type must leave malformed false, since a caller can tell those from a broken answer by
        // this flag.
        EXPECT_EQ(malformed, c.text.find("Malformed") != std::string::npos);
    }
    // A pointer to an offset above 127: the name stored there is found.
    std::string far = header(1) + QUESTION;
    // The padding places the name at offset 200, or 0xC8. Where char is signed that byte reads as
    // -56, so the pointer resolves correctly only if the decoder turns its low byte into an
    // unsigned value first.
    far += std::string(200 - far.size(), '\0');
    const std::size_t farName = far.size();
    far += std::string("\4mail\0", 6);
    std::string at = far;
    // The position is both input and output: it starts at the name and is moved by the call, so it
    // has to be set again before the next one.
    std::size_t pos = farName;
    std::string name;
    ASSERT_TRUE(expandDnsName(at, pos, name));
    EXPECT_EQ(name, "mail");
    std::string viaPointer = far + std::string("\xC0", 1) + static_cast<char>(farName);
    pos = far.size();
    ASSERT_TRUE(expandDnsName(viaPointer, pos, name));
    // The name still held "mail" from the call before, so this also shows that the result replaces
    // the old content and is not appended to it.
    EXPECT_EQ(name, "mail");
    // After a pointer the position moves past its two bytes, from 206 to 208, and not to the end
    // of the name it led to. The record fields after a compressed name are found this way.
    EXPECT_EQ(pos, viaPointer.size());
}

TEST(ParseSyslogDatagram, PriorityFacilitySeverity) {
    // The number in angle brackets carries facility and severity together. For <13>, 13 is 8 + 5:
    // the severity is the remainder 5, and the facility is reported as 8, still multiplied by
    // eight. The message is all that follows the closing bracket, so a leading version digit stays
    // in it. Text without a priority is reported whole with both values 0.
    struct Case {
        std::string datagram;
        int facility;
        int severity;
        std::string message;
    } cases[] = {
        {"<13>Dec 17 06:00:00 host tag: hello", 8, 5, "Dec 17 06:00:00 host tag: hello"},
        {"<187>1 2026-12-17T06:00:00Z host tag - - - down", 56, 3, "1 2026-12-17T06:00:00Z host tag - - - down"},
        {"no priority at all", 0, 0, "no priority at all"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.datagram);
        Collector sink;
        // The parser is called directly, so no socket is opened and the source is simply the
        // string passed in. A new sink and tester for each row keep the count of one exact.
        CServiceTester tester(&sink, nullptr);
        tester.ParseSyslogDatagram(c.datagram, "127.0.0.1");
        ASSERT_EQ(sink.items.size(), 1u);
        EXPECT_EQ(sink.items[0].message, WM_SYSLOG_MESSAGE);
        EXPECT_EQ(sink.items[0].result.facility, c.facility);
        EXPECT_EQ(sink.items[0].result.severity, c.severity);
        EXPECT_EQ(sink.items[0].result.message, c.message);
        EXPECT_EQ(sink.items[0].result.source, "127.0.0.1");
    }
}

TEST(BuildMailMessage, LineEndsDotStuffingCleanHeadersAndZone) {
    // The C library reads TZ again at tzset, so each change of the variable needs that call. The
    // setting belongs to the whole process, which is why it is removed as soon as the text is
    // built and before any check can fail.
    setenv("TZ", "Asia/Kolkata", 1);
    tzset();
    // The last argument is the time to stamp. Zero is midnight UTC on 1 January 1970, which in a
    // zone 5 h 30 min ahead has to appear as 05:30:00 +0530.
    const std::string text = CServiceTester::BuildMailMessage("watch@example.org", "ops@example.org",
                                                              "HOST DOWN: web\r\nBcc: evil@example.org",
                                                              "line one\n.hidden\nlast", 0);
    unsetenv("TZ");
    tzset();
    EXPECT_THAT(text, HasSubstr("Date: Thu, 01 Jan 1970 05:30:00 +0530\r\n"));
    // The CR and LF inside the subject are removed and the rest is kept, so the injected Bcc
    // becomes ordinary subject text rather than a header line of its own.
    EXPECT_THAT(text, HasSubstr("Subject: HOST DOWN: webBcc: evil@example.org\r\n"));
    // Body lines end in a bare LF on input and in CR LF on output, and the last line gains an end
    // it did not have. A line that begins with a dot gets a second one, because in SMTP a lone dot
    // on a line ends the message.
    EXPECT_THAT(text, HasSubstr("X-mailer: Wardlex\r\n\r\nline one\r\n..hidden\r\nlast\r\n"));
    EXPECT_EQ(text.find("\n", 0) != std::string::npos && text.find("\r\n") != std::string::npos, true);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ASSERT_GT(i, 0u);
            EXPECT_EQ(text[i - 1], '\r') << "bare LF at " << i;
        }
    }
}

TEST(ServiceTester, UnresolvableHostFailsOnceWithoutTraffic) {
    Collector sink;
    CServiceTester tester(&sink, nullptr);
    // Port 80 is given for every protocol; it does not matter, because each test stops at the
    // name. The top-level domain invalid is reserved and does not resolve.
    for (const char* protocol : {"HTTP", "FTP", "DAYTIME", "DNS", "TFTP", "ECHO"}) {
        SCOPED_TRACE(protocol);
        sink.items.clear();
        PollSettings r = row(80);
        r.host = "nowhere.invalid";
        EXPECT_TRUE(tester.RunTest(protocol, r));
        ASSERT_EQ(sink.items.size(), 1u);
        EXPECT_EQ(sink.items[0].message, WM_HOST_DOWN);
        // ECHO needs an ICMP socket, which an ordinary user may not be allowed to open. Its
        // failure may then be the socket error instead of the resolver's, and that is accepted
        // here.
        if (std::string(protocol) != "ECHO" || sink.items[0].result.message.rfind("WSASocket", 0) != 0) {
            EXPECT_EQ(sink.items[0].result.message, "Can't resolve nowhere.invalid");
        }
        EXPECT_EQ(sink.items[0].result.responseTime, 0);
    }
    sink.items.clear();
    // A protocol without a test returns false and reports nothing. The lower-case "http" shows
    // that names are matched with their exact case.
    EXPECT_FALSE(tester.RunTest("SYSLOG", row(514)));
    EXPECT_FALSE(tester.RunTest("http", row(80)));
    EXPECT_TRUE(sink.items.empty());
}

// --- Scripted peers: replies no real server gives on demand ---

TEST(ServiceTester, SilentAndHostilePeers) {
    // The peer accepts and then stays quiet, because its script waits for text the tester does not
    // send. It serves several rows below as well as the cancel check.
    ScriptedServer silent([](int fd) { ScriptedServer::readUntil(fd, "never"); });
    // 70000 bytes is more than MAX_REPLY_BYTES, and no line end comes among them, so the reader
    // can stop only at its size limit.
    ScriptedServer flood([](int fd) { ScriptedServer::sendAll(fd, std::string(70000, 'A')); });
    ScriptedServer news201([](int fd) { ScriptedServer::sendAll(fd, "201 server ready - no posting allowed\r\n"); });
    ScriptedServer news200([](int fd) {
        ScriptedServer::sendAll(fd, "200 server ready\r\n");
        ScriptedServer::readUntil(fd, "\n");
        ScriptedServer::sendAll(fd, "205 bye\r\n");
    });
    // The first line is the greeting, and the answer to the first command starts with an untagged
    // line. The tester has to read past that one to the line tagged a001, which decides the result
    // and becomes the message.
    ScriptedServer imapUntagged([](int fd) {
        ScriptedServer::sendAll(fd, "* OK IMAP ready\r\n");
        ScriptedServer::readUntil(fd, "\n");
        ScriptedServer::sendAll(fd, "* CAPABILITY IMAP4rev1\r\na001 NO [AUTHENTICATIONFAILED] bad\r\n");
    });
    // A line with a hyphen after the code announces more lines, and the reply ends at the one with
    // a space there. Taking the first line as the whole greeting would leave the rest to be read
    // as answers to later commands. The success message is this greeting with its lines joined by
    // spaces, not the last reply heard.
    ScriptedServer ftpMultiLine([](int fd) {
        ScriptedServer::sendAll(fd, "220-Welcome\r\n220-second line\r\n220 ready\r\n");
        for (const char* reply : {"331 password please\r\n", "230 logged in\r\n", "221 bye\r\n"}) {
            ScriptedServer::readUntil(fd, "\n");
            ScriptedServer::sendAll(fd, reply);
        }
    });
    std::string httpRequest;
    ScriptedServer http([&](int fd) {
        // The request is stored before the reply goes out, so it is complete by the time the
        // tester reports and the check after the loop reads it.
        httpRequest = ScriptedServer::readUntil(fd, "\r\n\r\n");
        ScriptedServer::sendAll(fd, "HTTP/1.1 200 OK\r\nServer: scripted\r\n\r\n");
    });
    Collector sink;
    CServiceTester tester(&sink, nullptr);
    // A short bound keeps the silent rows quick. QUOTE OF THE DAY has a bound of its own,
    // SHORT_REPLY_TIMEOUT_MS.
    tester.SetReplyTimeout(300);
    // The two rows with a line break in a setting point at the silent peer on purpose: had the
    // tester gone on to a dialogue, the message would be "Timed out", so the expected text shows
    // that it refused before that. For NNTP a 201 greeting, which means no posting, counts as down
    // and 200 as up.
    struct Case {
        const char* protocol;
        PollSettings settings;
        bool up;
        std::string message;
    } cases[] = {
        {"QUOTE OF THE DAY", row(silent.port), false, "Timed out"},
        {"DAYTIME", row(silent.port), false, "Timed out"},
        {"SMTP", row(silent.port, "watch"), false, "Timed out"},
        {"NNTP", row(news201.port), false, "201 server ready - no posting allowed"},
        {"NNTP", row(news200.port), true, "200 server ready"},
        {"IMAP4", row(imapUntagged.port, "u", "p"), false, "a001 NO [AUTHENTICATIONFAILED] bad"},
        {"FTP", row(silent.port, "u", "p\r\nDELE x"), false,
         "User id, password, domain or address holds a line break or NUL; not sent"},
        {"ESMTP", row(silent.port, "watch", {}, "@example.org>\r\nRCPT TO:<x@y"), false,
         "User id, password, domain or address holds a line break or NUL; not sent"},
        {"FTP", row(ftpMultiLine.port, "u", "p"), true, "220-Welcome 220-second line 220 ready"},
        {"HTTP", row(http.port, "user", "secret"), true, "HTTP/1.1 200 OK [scripted]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.protocol) + " " + c.message);
        sink.items.clear();
        ASSERT_TRUE(tester.RunTest(c.protocol, c.settings));
        ASSERT_EQ(sink.items.size(), 1u);
        EXPECT_EQ(sink.items[0].message, c.up ? WM_HOST_UP : WM_HOST_DOWN);
        EXPECT_EQ(sink.items[0].result.message, c.message);
    }
    // The value is the Base64 form of user:secret. The scripted server never asks for a login, so
    // the credentials have to be in the first request.
    EXPECT_THAT(httpRequest, HasSubstr("Authorization: Basic dXNlcjpzZWNyZXQ=\r\n"));

    // A text service query: the whole answer, after the greeting where asked.
    ScriptedServer textService([](int fd) {
        ScriptedServer::sendAll(fd, "%rwhois V-1.5 ready\r\n");
        const std::string query = ScriptedServer::readUntil(fd, "\r\n");
        ScriptedServer::sendAll(fd, "answer to " + query + "%ok\r\n");
    });
    sink.items.clear();
    // The greeting line is left out of the result and the last line end is trimmed, while the line
    // break inside the answer is kept.
    EXPECT_EQ(tester.QueryTextServiceAfterGreeting("example.org", "127.0.0.1", textService.port),
              "answer to example.org\r\n%ok");
    ASSERT_EQ(sink.items.size(), 1u);
    EXPECT_EQ(sink.items[0].message, WM_HOST_UP);
    sink.items.clear();
    // A query that contains a line break could carry a second command, so the call fails: it
    // returns an empty string and still reports exactly one result, a failure.
    EXPECT_EQ(tester.QueryTextService("x\r\nQUIT", "127.0.0.1", textService.port), "");
    ASSERT_EQ(sink.items.size(), 1u);
    EXPECT_EQ(sink.items[0].message, WM_HOST_DOWN);

    // An over-long greeting is cut at the reply limit and fails the code comparison.
    sink.items.clear();
    ASSERT_TRUE(tester.RunTest("SMTP", row(flood.port, "watch")));
    ASSERT_EQ(sink.items.size(), 1u);
    EXPECT_EQ(sink.items[0].message, WM_HOST_DOWN);
    EXPECT_EQ(sink.items[0].result.message.size(), MAX_REPLY_BYTES);

    // A cancel ends a wait at once, whatever its bound.
    platform::net::CancelToken cancel;
    CServiceTester cancellable(&sink, &cancel);
    sink.items.clear();
    // The cancel may arrive before the connect or during the wait; both have to end in one
    // failure. This tester keeps the default reply bound of 15 seconds, unlike the one above.
    std::thread stopper([&] { cancel.cancel(); });
    ASSERT_TRUE(cancellable.RunTest("DAYTIME", row(silent.port)));
    stopper.join();
    ASSERT_EQ(sink.items.size(), 1u);
    EXPECT_EQ(sink.items[0].message, WM_HOST_DOWN);
}

// A peer that sends a byte now and then never lets a reply's own time-out pass; the test's overall
// bound ends it all the same, as "Timed out".
TEST(ServiceTester, APeerThatTricklesTimesOutAtTheTestsBound) {
    // Gives a script that repeats text one byte at a time, every 20 ms, until a send fails because
    // the tester has closed its side. MSG_NOSIGNAL makes that failure a return value; otherwise
    // SIGPIPE could end the test process. The inner function keeps its own copy of text, since it
    // runs after this call has returned.
    auto trickler = [](std::string text) {
        return [text](int fd) {
            for (std::size_t i = 0; ::send(fd, text.data() + i % text.size(), 1, MSG_NOSIGNAL) == 1; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        };
    };
    ScriptedServer http([&](int fd) {
        (void)ScriptedServer::readUntil(fd, "\r\n\r\n");
        trickler("HTTP/1.1 200 OK\r\nX: ")(fd);
    });
    ScriptedServer lines(trickler("220-still talking\r\n"));
    ScriptedServer endless(trickler("quote "));
    Collector sink;
    CServiceTester tester(&sink, nullptr);
    // The reply bound is far above the test's bound of 400 ms, so "Timed out" can come only from
    // the overall one. The one-second bound of QUOTE OF THE DAY is above 400 ms as well.
    tester.SetReplyTimeout(5000);
    tester.SetDialogueTimeout(400);
    struct Case {
        const char* protocol;
        int port;
    } cases[] = {
        {"HTTP", http.port},          // read to the peer's end
        {"SMTP", lines.port},         // a reply of numbered lines that never ends
        {"DAYTIME", endless.port},    // a line that never ends
        {"QUOTE OF THE DAY", endless.port},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.protocol);
        sink.items.clear();
        ASSERT_TRUE(tester.RunTest(c.protocol, row(c.port, "watch")));
        ASSERT_EQ(sink.items.size(), 1u);
        EXPECT_EQ(sink.items[0].message, WM_HOST_DOWN);
        EXPECT_EQ(sink.items[0].result.message, "Timed out");
    }
}

// Notification mail: each reply has its own bound, so a server slower at every step than one
// reply's bound allows in all still gets the mail; a server that trickles is given up at the
// message's bound.
TEST(ServiceTester, MailToASlowServerGetsThroughAndATricklingOneIsGivenUp) {
    // Six replies are delayed by 300 ms each: the greeting, the four in the loop and the one after
    // the final dot. Together they take 1800 ms, more than the 1200 ms allowed for one reply, so
    // the mail gets through only if the clock starts anew at each step.
    auto slowStep = [](int fd, const char* reply) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ScriptedServer::sendAll(fd, reply);
    };
    std::string heard;
    ScriptedServer slow([&](int fd) {
        slowStep(fd, "220 slow\r\n");
        for (const char* reply : {"250 hello\r\n", "250 sender\r\n", "250 recipient\r\n", "354 go on\r\n"}) {
            heard += ScriptedServer::readUntil(fd, "\r\n");
            slowStep(fd, reply);
        }
        // After the 354 the script reads to the line holding a single dot, the end of the message.
        // Stopping at the first line end would answer in the middle of the mail.
        heard += ScriptedServer::readUntil(fd, "\r\n.\r\n");
        slowStep(fd, "250 queued\r\n");
        heard += ScriptedServer::readUntil(fd, "\r\n");
        ScriptedServer::sendAll(fd, "221 bye\r\n");
    });
    ScriptedServer trickling([](int fd) {
        // The hyphen marks a reply that continues, and no line with a space after the code ever
        // follows, so the greeting cannot become complete.
        const std::string greeting = "220-still greeting\r\n";
        for (std::size_t i = 0; ::send(fd, &greeting[i % greeting.size()], 1, MSG_NOSIGNAL) == 1; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // The sink may be null because SendMail tells its outcome through the return value and reports
    // nothing.
    CServiceTester mailer(nullptr, nullptr);
    MailTimeouts bounds;
    bounds.greetingMs = bounds.commandMs = bounds.dataStartMs = bounds.dataBlockMs = bounds.dataEndMs = 1200;
    bounds.messageMs = 30000;
    mailer.SetMailTimeouts(bounds);
    EXPECT_TRUE(mailer.SendMail("127.0.0.1:" + std::to_string(slow.port), "ops@example.org", "watch@example.org",
                                "HOST DOWN: web", "Host: www\n"));
    EXPECT_THAT(heard, HasSubstr("RCPT TO:<ops@example.org>"));
    EXPECT_THAT(heard, HasSubstr("Subject: HOST DOWN: web"));
    // 500 ms is below the 1200 ms allowed for the greeting, so the bound of the whole message is
    // the one reached first.
    bounds.messageMs = 500;
    mailer.SetMailTimeouts(bounds);
    EXPECT_FALSE(mailer.SendMail("127.0.0.1:" + std::to_string(trickling.port), "ops@example.org", "watch@example.org",
                                 "HOST DOWN: web", "Host: www\n"));
}

// --- Real peers ---

TEST(ServiceTesterPeers, XinetdServicesAndTelnet) {
    REQUIRE_PEER(t::XINETD);
    REQUIRE_PEER(t::TELNETD);
    t::XinetdPeer peer;
    const fs::path quote = fs::temp_directory_path() / "pingrel-quote.txt";
    // This one line is what cat prints for both qotd and rwhois, whatever the client sends, so
    // three protocols can expect the same text.
    t::writeFile(quote, "Simplicity is prerequisite for reliability.\n");
    ASSERT_TRUE(peer.start({{"daytime", "", ""},
                            {"time", "", ""},
                            {"chargen", "", ""},
                            {"qotd", "/bin/cat", quote.string()},
                            {"rwhois", "/bin/cat", quote.string()},
                            {"whois", "/usr/bin/head", "-n 1"},
                            {"telnet", t::TELNETD, ""}}))
        << peer.log();
    Collector sink;
    CServiceTester tester(&sink, nullptr);
    // The whois service runs head -n 1, which sends the query line straight back. Its pattern
    // therefore checks what the tester sent, and changing WHOIS_TEST_DOMAIN changes the expected
    // text.
    struct Case {
        const char* protocol;
        std::string service;
        std::string pattern; // the success message
    } cases[] = {
        {"DAYTIME", "daytime", ".*[0-9]{2}:[0-9]{2}:[0-9]{2}.*"},
        {"TIME", "time", "[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}"},
        {"CHARGEN", "chargen", "[!-~ ]{70,}"},
        {"QUOTE OF THE DAY", "qotd", "Simplicity is prerequisite for reliability\\."},
        {"RWHOIS", "rwhois", "Simplicity is prerequisite for reliability\\."},
        {"WHOIS++", "rwhois", "Simplicity is prerequisite for reliability\\."},
        {"WHOIS", "whois", "domain debian\\.org"},
        {"TELNET", "telnet", "(.|\\s)*login"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.protocol);
        sink.items.clear();
        ASSERT_TRUE(tester.RunTest(c.protocol, row(peer.ports[c.service])));
        ASSERT_EQ(sink.items.size(), 1u);
        EXPECT_EQ(sink.items[0].message, WM_HOST_UP) << sink.items[0].result.message;
        // The whole message has to match, not a part of it. A dot in these patterns does not match
        // a line end, so the telnet row adds \s for its several lines; it ends at "login" because
        // the telnet filter removes the colon.
        EXPECT_TRUE(std::regex_match(sink.items[0].result.message, std::regex(c.pattern))) << sink.items[0].result.message;
    }
    // The same ports are polled again with nothing listening. The expected message is the connect
    // failure followed by the text of code 10061.
    peer.stop();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.protocol) + " stopped");
        sink.items.clear();
        ASSERT_TRUE(tester.RunTest(c.protocol, row(peer.ports[c.service])));
        ASSERT_EQ(sink.items.size(), 1u);
        EXPECT_EQ(sink.items[0].message, WM_HOST_DOWN);
        EXPECT_EQ(sink.items[0].result.message, "Connect Failed The attempt to connect was forcefully rejected.");
    }
    fs::remove(quote);
}

TEST(ServiceTesterPeers, HttpAgainstNginx) {
    REQUIRE_PEER(t::NGINX);
    t::NginxPeer peer;
    ASSERT_TRUE(peer.start());
    Collector sink;
    CServiceTester tester(&sink, nullptr);
    ASSERT_TRUE(tester.RunTest("HTTP", row(peer.port)));
    ASSERT_EQ(sink.items.size(), 1u);
    EXPECT_EQ(sink.items[0].message, WM_HOST_UP);
    EXPECT_THAT(sink.items[0].result.message, StartsWith("HTTP/1.1 200 OK [nginx"));
    // The server's own log shows that the tester sends HEAD and not GET, so a poll does not fetch
    // the page body.
    EXPECT_THAT(peer.accessLog(), HasSubstr("\"HEAD / HTTP/1.1\" 200"));
    peer.stop();
    sink.items.clear();
    ASSERT_TRUE(tester.RunTest("HTTP", row(peer.port)));
    ASSERT_EQ(sink.items.size(), 1u);
    EXPECT_EQ(sink.items[0].message, WM_HOST_DOWN);
    EXPECT_THAT(sink.items[0].result.message, StartsWith("Connect Failed"));
}

TEST(ServiceTesterPeers, FtpAgainstPyftpdlib) {
    REQUIRE_PEER(t::PYTHON);
    t::FtpPeer peer;
    ASSERT_TRUE(peer.start("watch", "s3cret"));
    Collector sink;
    CServiceTester tester(&sink, nullptr);
    // On success the message is the server's greeting, 220, although a login followed; on failure
    // it is the reply that refused the login, 530.
    struct Case {
        std::string password;
        bool up;
        std::string prefix;
    } cases[] = {{"s3cret", true, "220"}, {"wrong", false, "530"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        sink.items.clear();
        ASSERT_TRUE(tester.RunTest("FTP", row(peer.port, "watch", c.password)));
        ASSERT_EQ(sink.items.size(), 1u);
        EXPECT_EQ(sink.items[0].message, c.up ? WM_HOST_UP : WM_HOST_DOWN);
        EXPECT_THAT(sink.items[0].result.message, StartsWith(c.prefix));
    }
}

TEST(ServiceTesterPeers, Pop3AndImapAgainstDovecot) {
    REQUIRE_PEER(t::DOVECOT);
    t::DovecotPeer peer;
    ASSERT_TRUE(peer.start("watch", "s3cret")) << peer.log();
    Collector sink;
    CServiceTester tester(&sink, nullptr);
    // The last row has double quotes inside the password, which an IMAP quoted string must escape.
    // The outcome is down in any case, since the password is wrong.
    struct Case {
        const char* protocol;
        int port;
        std::string password;
        bool up;
    } cases[] = {
        {"POP3", peer.pop3Port, "s3cret", true},
        {"IMAP4", peer.imapPort, "s3cret", true},
        {"POP3", peer.pop3Port, "wrong", false},
        {"IMAP4", peer.imapPort, "wrong \"quoted\"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.protocol) + " " + c.password);
        // Right after start the authentication process may still be coming up.
        for (int attempt = 0; attempt < 50; ++attempt) {
            sink.items.clear();
            ASSERT_TRUE(tester.RunTest(c.protocol, row(c.port, "watch", c.password)));
            ASSERT_EQ(sink.items.size(), 1u);
            // The loop ends at the first attempt with the expected outcome, or after 50 attempts,
            // about five seconds of pauses. The items of the last attempt stay in the sink for the
            // checks below, which is why they are cleared at the start of a round and not at its
            // end.
            if ((sink.items[0].message == WM_HOST_UP) == c.up) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(sink.items[0].message, c.up ? WM_HOST_UP : WM_HOST_DOWN) << sink.items[0].result.message;
        if (c.up) {
            EXPECT_THAT(sink.items[0].result.message, StartsWith(c.port == peer.pop3Port ? "+OK" : "* OK"));
        }
    }
}

TEST(ServiceTesterPeers, SmtpEsmtpAndNotificationMailAgainstAiosmtpd) {
    REQUIRE_PEER(t::PYTHON);
    t::SmtpPeer peer;
    ASSERT_TRUE(peer.start()) << peer.log();
    Collector sink;
    CServiceTester tester(&sink, nullptr);
    for (const char* protocol : {"SMTP", "ESMTP"}) {
        SCOPED_TRACE(protocol);
        sink.items.clear();
        ASSERT_TRUE(tester.RunTest(protocol, row(peer.port, "watch", {}, "@example.org")));
        ASSERT_EQ(sink.items.size(), 1u);
        EXPECT_EQ(sink.items[0].message, WM_HOST_UP) << sink.items[0].result.message;
        EXPECT_THAT(sink.items[0].result.message, StartsWith("220"));
    }
    CServiceTester mailer(nullptr, nullptr);
    const std::string server = "127.0.0.1:" + std::to_string(peer.port);
    EXPECT_TRUE(mailer.SendMail(server, "ops@example.org", "watch@example.org", "HOST DOWN: web (www)",
                                "Host: www\n.dot line\n"));
    // A line break in the recipient would let it add a command to the dialogue. The call has to
    // return false, and the log check below confirms that the second address did not reach the
    // server.
    EXPECT_FALSE(mailer.SendMail(server, "ops@example.org>\r\nRCPT TO:<x@y", "watch@example.org", "s", "b"));
    peer.stop();
    const std::string log = peer.log();
    EXPECT_THAT(log, HasSubstr("Subject: HOST DOWN: web (www)"));
    EXPECT_THAT(log, HasSubstr(".dot line"));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("x@y")));
    EXPECT_FALSE(mailer.SendMail(server, "ops@example.org", "watch@example.org", "s", "b"));
}

TEST(ServiceTesterPeers, DnsAgainstDnsmasq) {
    REQUIRE_PEER(t::DNSMASQ);
    t::DnsmasqPeer peer;
    ASSERT_TRUE(peer.start({"--address=/www.example.test/127.0.0.9", "--host-record=two.example.test,10.0.0.1",
                            "--mx-host=mail.example.test,mx.example.test,5",
                            "--ptr-record=9.0.0.127.in-addr.arpa,www.example.test", "--address=/blocked.test/"}))
        << peer.log();
    Collector sink;
    CServiceTester tester(&sink, nullptr);
    struct Case {
        std::string name;
        bool up;
        std::string message;
    } cases[] = {
        {"www.example.test", true, "Success: A Record Query:[ www.example.test ] Returned:[ RR IP [127.0.0.9] ]"},
        {"mail.example.test", true,
         "Success: A Record Query:[ mail.example.test ] Returned:[ mx.example.test (priority=5) does mail for "
         "mail.example.test ]"},
        {"127.0.0.9", true,
         "Success: A Record Query:[ 9.0.0.127.IN-ADDR.ARPA ] Returned:[ 9.0.0.127.IN-ADDR.ARPA is a pointer to "
         "www.example.test ]"},
        // A name the server says does not exist, or one it will not look up, is no success.
        {"gone.blocked.test", false, "DNS Query for gone.blocked.test failed: the server answered RCODE 3 (NXDOMAIN)"},
        {"elsewhere.example.org", false,
         "DNS Query for elsewhere.example.org failed: the server answered RCODE 5 (REFUSED)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink.items.clear();
        // The tester keeps the name between runs, so it has to be set before each poll.
        tester.SetDnsQueryName(c.name);
        ASSERT_TRUE(tester.RunTest("DNS", row(peer.port)));
        ASSERT_EQ(sink.items.size(), 1u);
        EXPECT_EQ(sink.items[0].message, c.up ? WM_HOST_UP : WM_HOST_DOWN) << sink.items[0].result.message;
        EXPECT_EQ(sink.items[0].result.message, c.message);
    }
}

// A name server stand-in whose answers carry the question's id but are broken or unsuccessful.
TEST(ServiceTesterPeers, DnsAnswersThatAreNoSuccess) {
    const struct {
        const char* name;
        std::function<std::string(const std::string& question)> answer;
        std::string message;
    } cases[] = {
        {"question cut short",
         [](const std::string& q) { return q.substr(0, 2) + std::string("\x81\x80\0\1\0\1\0\0\0\0\3www", 15); },
         "DNS Query for www.example.org failed: Malformed answer (question)"},
        {"record past the end",
         [](const std::string& q) {
             // Starting from a copy of the question keeps its id. The flags become those of a
             // successful response, and byte 7, the low half of the answer count, announces one
             // record. That record claims 64 data bytes while two follow.
             std::string a = q;
             a[2] = '\x81';
             a[3] = '\x80';
             a[7] = 1;
             return a + std::string("\xC0\x0C\0\1\0\1\0\0\0\x3C\0\x40\1\2", 14);
         },
         "DNS Query for www.example.org failed: Malformed answer (record 1)"},
        {"server failure with a record",
         [](const std::string& q) {
             std::string a = q;
             a[2] = '\x81';
             // The low four bits of this byte are the response code, here 2. The record appended
             // after it is well formed, so the case shows that the code decides and a usable
             // record does not turn the answer into a success.
             a[3] = '\x82';
             a[7] = 1;
             return a + std::string("\xC0\x0C\0\1\0\1\0\0\0\x3C\0\4\x7F\0\0\x09", 16);
         },
         "DNS Query for www.example.org failed: the server answered RCODE 2 (SERVFAIL)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int port = 0;
        // The socket is bound before the tester runs, so a question cannot come too early; it
        // waits in the socket until the thread reads it.
        const int fd = platform::net::test::boundLoopbackSocket(SOCK_DGRAM, false, &port);
        ASSERT_GE(fd, 0);
        // The receive limit of five seconds lets the thread end by itself if no question comes, so
        // the join below cannot hang.
        timeval wait{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        std::thread server([&] {
            // The tester may ask a second time after a first answer without success, so the thread
            // serves up to two questions.
            for (int questions = 0; questions < 2; ++questions) {
                char buffer[512];
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
                if (n <= 0) {
                    return;
                }
                const std::string reply = c.answer(std::string(buffer, static_cast<std::size_t>(n)));
                ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
            }
        });
        Collector sink;
        CServiceTester tester(&sink, nullptr);
        tester.SetDnsQueryName("www.example.org");
        ASSERT_TRUE(tester.RunTest("DNS", row(port)));
        ::shutdown(fd, SHUT_RDWR);
        // The shutdown before this wakes a thread still waiting for a second question. The close
        // has to follow the join, because the thread uses the descriptor until it ends.
        server.join();
        ::close(fd);
        ASSERT_EQ(sink.items.size(), 1u);
        EXPECT_EQ(sink.items[0].message, WM_HOST_DOWN);
        EXPECT_EQ(sink.items[0].result.message, c.message);
    }
}

// An answer with the truncation bit set is asked again over TCP on the same port, as resolvers do.
TEST(ServiceTester, ATruncatedDnsAnswerIsAskedAgainOverTcp) {
    auto answerOf = [](const std::string& question, bool truncated) {
        std::string a = question;
        a[2] = truncated ? '\x83' : '\x81';
        a[3] = '\x80';
        if (truncated) {
            return a;
        }
        a[7] = 1;
        return a + std::string("\xC0\x0C\0\1\0\1\0\0\0\x3C\0\4\x7F\0\0\x09", 16);
    };
    for (const bool tcpListens : {true, false}) {
        SCOPED_TRACE(tcpListens ? "TCP answers" : "nothing on TCP");
        std::string heardOverTcp;
        ScriptedServer tcp([&](int fd) {
            // Over TCP a DNS message is preceded by its length in two bytes. The script takes them
            // off with substr(2) before it builds the answer, and puts the length of the reply,
            // high byte first, in front of what it sends.
            std::string framed = ScriptedServer::readUntil(fd, std::string("\0\1\0\1", 4)); // ends with type A, class IN
            heardOverTcp = framed;
            const std::string reply = answerOf(framed.substr(2), false);
            ScriptedServer::sendAll(fd, std::string(1, static_cast<char>(reply.size() >> 8)) +
                                            static_cast<char>(reply.size() & 0xFF) + reply);
        });
        // The second question goes to the same port number, so the UDP socket takes the number of
        // the TCP server. The two protocols have separate port spaces, which makes this possible.
        // For the other round a free number is used, where a TCP connect is refused.
        int port = tcp.port;
        if (!tcpListens) {
            port = platform::net::test::freePort();
        }
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        // The number was chosen for TCP, so another program may already hold it for UDP; the
        // message then names the port.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "UDP port " << port << " in use";
        timeval wait{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        std::thread server([&] {
            char buffer[512];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            // One datagram is enough here, because after a truncated answer the tester turns to
            // TCP.
            const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n > 0) {
                const std::string reply = answerOf(std::string(buffer, static_cast<std::size_t>(n)), true);
                ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
            }
        });
        Collector sink;
        CServiceTester tester(&sink, nullptr);
        tester.SetDnsQueryName("www.example.org");
        ASSERT_TRUE(tester.RunTest("DNS", row(port)));
        server.join();
        ::close(fd);
        ASSERT_EQ(sink.items.size(), 1u);
        if (tcpListens) {
            EXPECT_EQ(sink.items[0].message, WM_HOST_UP) << sink.items[0].result.message;
            EXPECT_THAT(sink.items[0].result.message, HasSubstr("127.0.0.9"));
            EXPECT_THAT(heardOverTcp, HasSubstr("\3www\7example\3org"));
        } else {
            EXPECT_EQ(sink.items[0].message, WM_HOST_DOWN);
            EXPECT_THAT(sink.items[0].result.message, StartsWith("DNS answer truncated; over TCP: Connect Failed"));
        }
    }
}

TEST(ServiceTesterPeers, NntpAgainstInn) {
    SUITE_REQUIRE(t::InnPeer::installed(), "INN (inn2), with the test run as root");
    t::InnPeer peer;
    ASSERT_TRUE(peer.start()) << peer.log();
    // The number is kept so that the same port can be polled again after the server has stopped.
    const int port = peer.port();
    Collector sink;
    CServiceTester tester(&sink, nullptr);
    ASSERT_TRUE(tester.RunTest("NNTP", row(port)));
    ASSERT_EQ(sink.items.size(), 1u);
    EXPECT_EQ(sink.items[0].message, WM_HOST_UP) << sink.items[0].result.message;
    // A 200 greeting means that posting is allowed, the one greeting the tester accepts as up.
    EXPECT_THAT(sink.items[0].result.message, StartsWith("200"));
    peer.stop();
    sink.items.clear();
    ASSERT_TRUE(tester.RunTest("NNTP", row(port)));
    ASSERT_EQ(sink.items.size(), 1u);
    EXPECT_EQ(sink.items[0].message, WM_HOST_DOWN);
    EXPECT_THAT(sink.items[0].result.message, StartsWith("Connect Failed"));
}

TEST(ServiceTesterPeers, TftpAgainstTftpdHpa) {
    REQUIRE_PEER(t::TFTPD);
    t::TftpPeer peer;
    ASSERT_TRUE(peer.start());
    Collector sink;
    CServiceTester tester(&sink, nullptr);
    ASSERT_TRUE(tester.RunTest("TFTP", row(peer.port)));
    ASSERT_EQ(sink.items.size(), 1u);
    EXPECT_EQ(sink.items[0].message, WM_HOST_UP) << sink.items[0].result.message;
    // The first data block is proof enough that the server works, so the message names just that
    // block.
    EXPECT_EQ(sink.items[0].result.message, "DATA block 1");
    peer.stop();
    sink.items.clear();
    ASSERT_TRUE(tester.RunTest("TFTP", row(peer.port)));
    ASSERT_EQ(sink.items.size(), 1u);
    // UDP has no connect that could be refused, so just the failure is checked here and not its
    // wording.
    EXPECT_EQ(sink.items[0].message, WM_HOST_DOWN);
}

TEST(ServiceTesterPeers, SyslogListenerHearsLogger) {
    REQUIRE_PEER(t::LOGGER);
    Collector sink;
    platform::net::CancelToken cancel;
    CServiceTester tester(&sink, &cancel);
    const int port = t::freePort();
    tester.SetSyslogPort(port);
    // The socket has to be open before logger runs. The datagram then waits in it until a receive
    // step takes it, so the sender needs no timing.
    ASSERT_TRUE(tester.OpenSyslogSocket());
    struct Case {
        std::vector<std::string> form;
        // The values are those the parser reports. For mail.info the priority is 2 * 8 + 6 = 22,
        // which gives facility 16 and severity 6.
        int facility;
        int severity;
    } cases[] = {{{"--rfc3164"}, 56, 3}, {{"--rfc5424"}, 16, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form[0]);
        sink.items.clear();
        std::vector<std::string> argv{t::LOGGER, "-n", "127.0.0.1", "-P", std::to_string(port), "-d"};
        argv.insert(argv.end(), c.form.begin(), c.form.end());
        for (const std::string& a : {std::string("-p"), std::string(c.facility == 56 ? "local7.err" : "mail.info"),
                                     std::string("-t"), std::string("pingreltest"), std::string("disk full")}) {
            argv.push_back(a);
        }
        ASSERT_EQ(platform::net::test::runProgram(argv), 0);
        // A step waits at most SYSLOG_WAIT_MS and may end without a datagram, so the loop repeats
        // it and leaves at the first item. With nothing arriving, 100 steps take about 50 seconds.
        for (int step = 0; step < 100 && sink.items.empty(); ++step) {
            tester.SyslogReceiveStep();
        }
        ASSERT_EQ(sink.items.size(), 1u);
        EXPECT_EQ(sink.items[0].message, WM_SYSLOG_MESSAGE);
        EXPECT_EQ(sink.items[0].result.facility, c.facility);
        EXPECT_EQ(sink.items[0].result.severity, c.severity);
        EXPECT_THAT(sink.items[0].result.message, HasSubstr("disk full"));
        EXPECT_EQ(sink.items[0].result.source, "127.0.0.1");
    }
    // A listener told which senders its rows name drops the others' datagrams itself, counted.
    std::atomic<long> dropped{0};
    tester.SetSyslogSenders({"10.9.9.9"}, &dropped);
    sink.items.clear();
    ASSERT_EQ(platform::net::test::runProgram({t::LOGGER, "-n", "127.0.0.1", "-P", std::to_string(port), "-d", "nobody's"}), 0);
    // A dropped datagram leaves no item in the sink, so the counter is what ends this loop.
    for (int step = 0; step < 100 && dropped == 0; ++step) {
        tester.SyslogReceiveStep();
    }
    EXPECT_EQ(dropped.load(), 1);
    EXPECT_TRUE(sink.items.empty());
    // A port taken by someone else: one failure, then quiet steps.
    Collector second;
    CServiceTester other(&second, &cancel);
    other.SetSyslogPort(port);
    // The first listener still holds the port, so the bind fails. Opening returns false and also
    // reports the failure to the sink, where it arrives as WM_HOST_DOWN and not as a syslog
    // message.
    EXPECT_FALSE(other.OpenSyslogSocket());
    ASSERT_EQ(second.items.size(), 1u);
    EXPECT_EQ(second.items[0].message, WM_HOST_DOWN);
    EXPECT_THAT(second.items[0].result.message, StartsWith("Failed to bind syslog port"));
}

TEST(ServiceTesterPeers, EchoOnLoopback) {
    // Opening a socket first tells a missing permission from a failed echo: without the permission
    // the test is skipped instead of failing.
    platform::net::IcmpSocket probe;
    if (!probe.open(platform::net::IcmpMode::Any, 1)) {
        GTEST_SKIP() << "this machine gives this user neither raw nor ping sockets (root, CAP_NET_RAW or "
                        "net.ipv4.ping_group_range)";
    }
    probe.close();
    Collector sink;
    CServiceTester first(&sink, nullptr);
    CServiceTester second(&sink, nullptr);
    // Two testers polling at once each take their own reply.
    std::thread other([&] { EXPECT_TRUE(second.TestEcho("127.0.0.1").up); });
    const TestOutcome mine = first.TestEcho("127.0.0.1");
    other.join();
    EXPECT_TRUE(mine.up);
    EXPECT_EQ(mine.message, "Success");
    const std::string trace = first.TraceRoute("127.0.0.1");
    // A round trip under 10 ms is printed as "<10 msec", as on loopback, and the hop number has
    // two digits.
    EXPECT_THAT(trace, StartsWith("Tracing Route to [127.0.0.1]\n" + std::string(59, '=') + "\nTTL_01\t<10 msec\t\t["));
    // The three line ends belong to the title, the rule of 59 equals signs and a single hop.
    // Loopback answers at a time to live of 1, so the trace has to stop there instead of going on
    // to TRACE_MAX_TTL.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 3);
}

} // namespace
} // namespace watcher
