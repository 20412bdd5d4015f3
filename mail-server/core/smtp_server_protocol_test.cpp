/*
 * Drives an SMTP server session in memory: a test feeds it lines without their CR LF and checks
 * the returned outputs, the session state and what reached the backend. Three backends stand
 * behind the session: one stores within the call, one keeps the completion callback until the test
 * runs it, and one takes large texts through sinks. The clock is a constant, so greetings and
 * trace fields can be compared as whole strings. A backend has to be created before its session
 * and outlive it, because the session keeps a reference to it. Answers that are not ready at the
 * end line arrive through the handler given to setLateOutput, so tests with a delay set that
 * handler before they send any line.
 */
#include "mail-server/core/smtp_server_protocol.h"

#include "platform/core/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mail {
namespace {

using Lines = std::vector<std::string>;

// Overrides storeMessage but not storeMessageLater, so the base class runs the completion inside
// the call and the reply to "." is already in that line's own output.
class FakeSmtpBackend final : public SmtpBackend {
public:
    bool isTrustedPeer(std::string_view peer) override { return peer == "127.0.0.1"; }
    std::optional<std::string> findLocalUser(std::string_view address) override {
        // The map orders its keys by exact spelling, so a find() for "Bob@Home" would miss
        // "bob@home". The scan compares ignoring case, as the interface requires.
        for (const auto& [known, user] : users) {
            if (platform::equalsIgnoreCase(known, address)) {
                return user;
            }
        }
        return std::nullopt;
    }
    platform::Status storeMessage(const SmtpTransaction& transaction) override {
        // A failing store records nothing, which keeps the all-or-nothing contract of
        // storeMessage: a test can take an empty list as proof that no part was kept.
        if (failStore) {
            return platform::makeError(1, "disk full");
        }
        stored.push_back(transaction);
        return {};
    }
    // Keeps one entry per call rather than a sum, so {2} means a single report of two messages,
    // and an empty list means that there was no report at all.
    void recordSentMails(std::size_t count) override { sentMails.push_back(count); }

    // The entries cover the address forms that matter: two addresses leading to the same user, a
    // name without a domain, and a quoted local part with a blank in it.
    std::map<std::string, std::string> users = {{"bob@home", "bob"},
                                                {"ann@home", "ann"},
                                                {"b.alias@home", "bob"},
                                                {"postmaster", "ann"},
                                                {"\"john doe\"@home", "john"}};
    bool failStore = false;
    std::vector<SmtpTransaction> stored;
    std::vector<std::size_t> sentMails;
};

// These seconds since the epoch are 02:17:05 UTC on Tuesday, 17 December 2024, the date spelled
// out in the expected greeting and trace field. The three have to change together.
const auto FIXED_TIME = std::chrono::system_clock::time_point(std::chrono::seconds(1734401825));

SmtpServerSettings settings() {
    SmtpServerSettings s;
    s.hostName = "mail.home";
    s.autoResponderSetAddress = "autoresponder@home";
    s.autoResponderRemoveAddress = "noautoresponder@home";
    // Small enough to cross with a few short lines: ten lines of 10 characters count 120 octets
    // with their CR LF and fit, thirty of them count 360 and do not.
    s.maxMessageSize = 200;
    return s;
}

// The reply codes ("250", "250-" for a continued line) of one output, joined by blanks.
std::string codes(const SessionOutput& out) {
    std::string joined;
    for (const auto& text : out.send) {
        std::size_t start = 0;
        while (start < text.size()) {
            const auto end = text.find("\r\n", start);
            if (!joined.empty()) {
                joined += ' ';
            }
            joined += text.substr(start, text[start + 3] == '-' ? 4 : 3);
            start = end + 2;
        }
    }
    return joined;
}

// The backend is declared before the session, so it is constructed first and destroyed last. The
// session holds a reference to it for its whole life, so the order of these two members matters.
struct Dialogue {
    FakeSmtpBackend backend;
    SmtpServerSession session;
    explicit Dialogue(const std::string& peer = "127.0.0.1")
        : session(backend, settings(), peer, [] { return FIXED_TIME; }) {}

    // Feeds the lines and gives the reply codes of each.
    Lines run(const Lines& lines) {
        // The result has one entry per line fed, with "" for silent ones, so it can be compared
        // position by position with a list of expected replies. The closeAfterSend and paused
        // flags are lost here; tests that need them call onLine themselves.
        Lines result;
        for (const auto& line : lines) {
            result.push_back(codes(session.onLine(line)));
        }
        return result;
    }
};

TEST(SmtpServerSession, GreetsWithTheBanner) {
    Dialogue d;
    const auto out = d.session.start();
    ASSERT_EQ(out.send.size(), 1u);
    EXPECT_EQ(out.send[0], "220 mail.home Tarvex Mail Server Ver 1.0 Tue, 17 Dec 2024 02:17:05 +0000\r\n");
    EXPECT_FALSE(out.closeAfterSend);
}

// Each row pairs the lines sent with the codes expected, index by index. Several rows go on after
// a refusal to show that it left the state alone: in the syntax row a valid MAIL still gets 250
// after five bad ones. That row's last command, "DATA now", expects 503 and not 501, so being out
// of sequence counts before the unwanted argument.
TEST(SmtpServerSession, AnswersEachCommandByState) {
    struct Case {
        const char* name;
        const char* peer;
        Lines lines;
        Lines replies;
    } cases[] = {
        {"lower-case verbs", "127.0.0.1",
         {"helo pc", "mail from:<ann@home>", "rcpt to:<bob@home>", "data", "hi", ".", "quit"},
         {"250", "250", "250", "354", "", "250", "221"}},
        {"ehlo lists only what is implemented", "127.0.0.1", {"EHLO pc"}, {"250- 250- 250"}},
        {"mail before helo", "127.0.0.1", {"MAIL FROM:<ann@home>"}, {"503"}},
        {"rcpt before mail", "127.0.0.1", {"HELO pc", "RCPT TO:<bob@home>"}, {"250", "503"}},
        {"data before rcpt", "127.0.0.1", {"HELO pc", "MAIL FROM:<ann@home>", "DATA"}, {"250", "250", "503"}},
        {"second mail in a transaction", "127.0.0.1",
         {"HELO pc", "MAIL FROM:<ann@home>", "MAIL FROM:<ann@home>"}, {"250", "250", "503"}},
        {"unknown verbs", "127.0.0.1", {"XYZZY", "", "MAILFROM:<a@b>"}, {"500", "500", "500"}},
        {"bad syntax", "127.0.0.1",
         {"HELO", "HELO pc", "MAIL <ann@home>", "MAIL FROM:<bad address@x>", "MAIL FROM:<ann@home",
          "MAIL FROM:<ann@home> BODY=8BITMIME", "MAIL FROM:<ann@home> SIZE=x", "MAIL FROM:<ann@home>",
          "RCPT TO:<>", "RCPT TO:<bob>", "RCPT TO:<bob@home> NOTIFY=NEVER", "DATA now"},
         {"501", "250", "501", "501", "501", "555", "501", "250", "501", "501", "555", "503"}},
        {"malformed paths are never the null sender", "127.0.0.1",
         {"HELO pc", "MAIL FROM:<@>", "MAIL FROM:@", "MAIL FROM:<@relay.example:>", "MAIL FROM:<\"open@home",
          "MAIL FROM:<@relay.example:ann@home>"},
         {"250", "501", "501", "501", "501", "250"}},
        {"postmaster from anyone, quoted local parts", "10.0.0.9",
         {"HELO pc", "MAIL FROM:<\"x > y\"@out.example>", "RCPT TO:<PostMaster>", "RCPT TO:<\"john doe\"@home>"},
         {"250", "250", "250", "250"}},
        {"declared size too big", "127.0.0.1", {"HELO pc", "MAIL FROM:<ann@home> SIZE=201"}, {"250", "552"}},
        {"null sender from an untrusted peer to a local user", "10.0.0.9",
         {"HELO pc", "MAIL FROM:<>", "RCPT TO:<Bob@Home>"}, {"250", "250", "250"}},
        {"relay refused for an untrusted peer", "10.0.0.9",
         {"HELO pc", "MAIL FROM:<x@out>", "RCPT TO:<someone@out>", "RCPT TO:<bob@home>"},
         {"250", "250", "550", "250"}},
        {"autoresponder addresses only from trusted peers", "10.0.0.9",
         {"HELO pc", "MAIL FROM:<bob@home>", "RCPT TO:<autoresponder@home>", "RCPT TO:<noautoresponder@home>"},
         {"250", "250", "550", "550"}},
        {"autoresponder only for a local sender", "127.0.0.1",
         {"HELO pc", "MAIL FROM:<x@out>", "RCPT TO:<autoresponder@home>"}, {"250", "250", "550"}},
        {"vrfy noop help rset", "127.0.0.1",
         {"VRFY bob", "NOOP", "HELP", "RSET", "HELO pc", "MAIL FROM:<a@home>", "RSET", "RCPT TO:<bob@home>"},
         {"252", "250", "214", "250", "250", "250", "250", "503"}},
        {"nothing after quit", "127.0.0.1", {"QUIT", "HELO pc"}, {"221", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new backend and session per row, so that no greeting, open transaction or error count
        // carries over from the row before.
        Dialogue d(c.peer);
        EXPECT_EQ(d.run(c.lines), c.replies);
    }
}

TEST(SmtpServerSession, StoresTwoMessagesPerConnectionWithCleanEnvelopes) {
    Dialogue d;
    // Five RCPT commands get 250, yet they leave three recipients: the alias leads to bob again,
    // and the last address differs from the one before only in the case of its domain. The second
    // transaction starts without a new EHLO and in lower case.
    EXPECT_EQ(d.run({"EHLO client.home", "MAIL FROM:<Ann@Home> SIZE=50", "RCPT TO:<bob@home>",
                     "RCPT TO: <b.alias@home>", "RCPT TO:<ann@home>", "RCPT TO:<Far@Out.Example>",
                     "RCPT TO:<Far@out.example>", "DATA", "Subject: one", "", "..leading dot", ".", "mail from:<ann@home>",
                     "rcpt to:<bob@home>", "data", "second", "."}),
              (Lines{"250- 250- 250", "250", "250", "250", "250", "250", "250", "354", "", "", "", "250", "250",
                     "250", "354", "", "250"}));
    ASSERT_EQ(d.backend.stored.size(), 2u);
    const auto& first = d.backend.stored[0];
    EXPECT_EQ(first.sender, "Ann@Home") << "kept as given";
    ASSERT_EQ(first.localRecipients.size(), 2u);  // bob once, though named by address and alias
    EXPECT_EQ(first.localRecipients[0].userName, "bob");
    EXPECT_EQ(first.localRecipients[1].userName, "ann");
    EXPECT_EQ(first.remoteRecipients, (Lines{"Far@Out.Example"})) << "one copy, the first spelling";
    // The header line, the blank line and the body each get their CR LF back, and the first of the
    // two leading dots is removed, since the client doubled it for transport.
    EXPECT_EQ(first.text, "Subject: one\r\n\r\n.leading dot\r\n");
    EXPECT_EQ(first.traceField, "Received: from client.home ([127.0.0.1])\r\n"
                                "\tby mail.home with SMTP; Tue, 17 Dec 2024 02:17:05 +0000\r\n");
    EXPECT_EQ(first.storedMessage(), first.traceField + first.text);
    EXPECT_EQ(first.autoResponder, AutoResponderChange::None);
    EXPECT_EQ(d.backend.stored[1].text, "second\r\n");
    // One recipient here shows that the envelope of the first message was cleared after it was
    // stored; leftovers would send ann a copy of the second one.
    EXPECT_EQ(d.backend.stored[1].localRecipients.size(), 1u);

    // The count is reported when QUIT arrives, once for the whole connection, and not message by
    // message.
    const auto out = d.session.onLine("QUIT");
    EXPECT_TRUE(out.closeAfterSend);
    EXPECT_EQ(d.backend.sentMails, (std::vector<std::size_t>{2}));
}

TEST(SmtpServerSession, RsetAndDropStoreNothing) {
    Dialogue d;
    d.run({"HELO pc", "MAIL FROM:<ann@home>", "RCPT TO:<bob@home>", "DATA", "text", "RSET"});
    // RSET inside the text is text; only "." ends it.
    EXPECT_EQ(d.session.state(), SmtpServerSession::State::ReceivingData);
    // The "." ends the first message and stores it. The second transaction has a sender and a
    // recipient but is dropped by RSET before DATA, so one message is stored and one is counted at
    // QUIT.
    d.run({".", "RSET", "MAIL FROM:<ann@home>", "RCPT TO:<bob@home>", "RSET", "QUIT"});
    ASSERT_EQ(d.backend.stored.size(), 1u);
    EXPECT_EQ(d.backend.stored[0].text, "text\r\nRSET\r\n");
    EXPECT_EQ(d.backend.sentMails, (std::vector<std::size_t>{1}));

    Dialogue dropped;
    dropped.run({"HELO pc", "MAIL FROM:<ann@home>", "RCPT TO:<bob@home>", "DATA", "half a message"});
    // After the disconnect even the end line must stay without effect: it would otherwise turn
    // half a message into a complete one.
    dropped.session.onDisconnect();
    EXPECT_TRUE(dropped.backend.stored.empty());
    EXPECT_TRUE(dropped.backend.sentMails.empty());
    EXPECT_TRUE(dropped.session.onLine(".").send.empty());
}

TEST(SmtpServerSession, StoreFailureAnswers451AndTheSessionGoesOn) {
    Dialogue d;
    d.backend.failStore = true;
    EXPECT_EQ(d.run({"HELO pc", "MAIL FROM:<ann@home>", "RCPT TO:<bob@home>", "DATA", "x", "."}),
              (Lines{"250", "250", "250", "354", "", "451"}));
    EXPECT_TRUE(d.backend.stored.empty());
    d.backend.failStore = false;
    // No new HELO is sent: a failed store ends the transaction but not the greeting. The QUIT then
    // counts one message, so the one answered with 451 was not taken for accepted.
    EXPECT_EQ(d.run({"MAIL FROM:<ann@home>", "RCPT TO:<bob@home>", "DATA", "y", ".", "QUIT"}),
              (Lines{"250", "250", "354", "", "250", "221"}));
    ASSERT_EQ(d.backend.stored.size(), 1u);
    EXPECT_EQ(d.backend.stored[0].text, "y\r\n");
    EXPECT_EQ(d.backend.sentMails, (std::vector<std::size_t>{1}));
}

TEST(SmtpServerSession, RefusesMessagesAndLinesPastTheLimits) {
    // With the text around the name this command has 1017 octets, more than the 1000 allowed for a
    // command line.
    const std::string longCommand = "MAIL FROM:<" + std::string(SMTP_MAX_LINE, 'a') + "@home>";
    // Has exactly SMTP_MAX_TEXT_LINE characters, so it passes that limit by two octets once its CR
    // LF is added. It also passes the 200-octet message limit, so the row that uses it shows that
    // 500 is answered rather than 552.
    const std::string longText(SMTP_MAX_TEXT_LINE, 'x');
    struct Case {
        const char* name;
        Lines text;
        bool reportTooLong;  // the caller's splitter reports the line instead of passing it
        const char* reply;
    } cases[] = {
        {"message over the size limit", Lines(30, "0123456789"), false, "552"},
        {"text line over the limit", {"ok", longText, "ok"}, false, "500"},
        {"splitter reports an over-long line", {"ok"}, true, "500"},
        {"within the limits", Lines(10, "0123456789"), false, "250"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dialogue d;
        d.run({"HELO pc", "MAIL FROM:<ann@home>", "RCPT TO:<bob@home>", "DATA"});
        d.run(c.text);
        if (c.reportTooLong) {
            // Inside the text the refusal has to wait for the end line. The client expects no
            // reply before it has sent ".", and would take an early one for the answer to a later
            // command.
            EXPECT_TRUE(d.session.onLineTooLong().send.empty());
        }
        EXPECT_EQ(d.run({"."}), Lines{c.reply});
        EXPECT_EQ(d.backend.stored.size(), std::string(c.reply) == "250" ? 1u : 0u);
        // The session stays usable.
        EXPECT_EQ(d.run({"MAIL FROM:<ann@home>"}), Lines{"250"});
    }

    Dialogue d;
    // The MAIL after the over-long one gets 250, which shows that the refused line opened no
    // transaction.
    EXPECT_EQ(d.run({"HELO pc", longCommand, "MAIL FROM:<ann@home>"}), (Lines{"250", "500", "250"}));
    // Outside the message text the same call answers at once, because there the client waits for a
    // reply to each command.
    EXPECT_EQ(codes(d.session.onLineTooLong()), "500");
}

// The peer may change autoresponders and bob is a local sender, the two conditions for these
// addresses. The first message has no other recipient, so it reaches the backend for the change
// alone; the second combines a removal with an ordinary delivery to ann. The mixed case of the
// first address must still match the lower-case setting.
TEST(SmtpServerSession, AutoresponderAddressesChangeTheSendersAutoresponder) {
    Dialogue d;
    d.run({"HELO pc", "MAIL FROM:<bob@home>", "RCPT TO:<AutoResponder@Home>", "DATA", "Subject: Away", "", "Gone.",
           ".", "MAIL FROM:<bob@home>", "RCPT TO:<noautoresponder@home>", "RCPT TO:<ann@home>", "DATA", "bye", "."});
    ASSERT_EQ(d.backend.stored.size(), 2u);
    const auto& set = d.backend.stored[0];
    EXPECT_EQ(set.autoResponder, AutoResponderChange::Set);
    EXPECT_EQ(set.autoResponderOwner, "bob");
    EXPECT_TRUE(set.localRecipients.empty());  // the setting message itself reaches no mailbox
    EXPECT_TRUE(set.remoteRecipients.empty());
    EXPECT_EQ(set.text, "Subject: Away\r\n\r\nGone.\r\n");
    const auto& removed = d.backend.stored[1];
    EXPECT_EQ(removed.autoResponder, AutoResponderChange::Remove);
    EXPECT_EQ(removed.autoResponderOwner, "bob");
    ASSERT_EQ(removed.localRecipients.size(), 1u);
    EXPECT_EQ(removed.localRecipients[0].userName, "ann");
}

TEST(SmtpServerSession, HeloNameCannotAddTraceLines) {
    Dialogue d;
    // The control character is refused with 501, and the session can still greet properly
    // afterwards.
    EXPECT_EQ(d.run({"HELO pc\x01", "HELO pc"}), (Lines{"501", "250"}));
    d.run({"MAIL FROM:<ann@home>", "RCPT TO:<bob@home>", "DATA", "x", "."});
    ASSERT_EQ(d.backend.stored.size(), 1u);
    EXPECT_EQ(d.backend.stored[0].traceField.find('\x01'), std::string::npos);

    // What the trace field shows of the name: a domain's or an address literal's characters, the
    // first word, at most 255 octets, so the date stays after the only ";" and the line short.
    const std::pair<std::string, std::string> names[] = {
        {"client.example", "client.example"},
        {"[192.0.2.1]", "[192.0.2.1]"},
        {"[IPv6:2001:db8::1]", "[IPv6:2001:db8::1]"},
        {"evil; Mon, 1 Jan 2001 (comment)", "evil_"},
        {"a\"b(c)d\\e;f", "a_b_c_d_e_f"},
        {std::string(990, 'n'), std::string(255, 'n')},
    };
    // Two of the steps are a cut and a replacement: "evil; Mon, ..." is cut at the first blank to
    // "evil;", and the semicolon then becomes "_". In a"b(c)d\e;f the five special characters turn
    // into five underscores. With its verb and CR LF the 990-character name makes a line of 997
    // octets, so it passes the command limit and really reaches the shortening.
    for (const auto& [argument, shown] : names) {
        Dialogue each;
        each.run({"EHLO " + argument, "MAIL FROM:<ann@home>", "RCPT TO:<bob@home>", "DATA", "x", "."});
        ASSERT_EQ(each.backend.stored.size(), 1u) << argument;
        const std::string& trace = each.backend.stored[0].traceField;
        // rfind with position 0 can match only at the very start, so this tests for a prefix. Its
        // CR LF is part of the comparison, so nothing may follow the peer address on that line.
        EXPECT_EQ(trace.rfind("Received: from " + shown + " ([127.0.0.1])\r\n", 0), 0u) << trace;
        // The semicolon separates the date from the rest of a Received: field. A second one coming
        // from the client's name could pass off a false date.
        EXPECT_EQ(std::count(trace.begin(), trace.end(), ';'), 1) << trace;
    }
}

TEST(SmtpServerSession, KeepsTheCaseAndQuotesOfEnvelopeAddresses) {
    Dialogue d;
    // Without this entry "postmaster" is no local user, and having no domain it cannot be relayed
    // either. The peer is one that may relay, so the 550 below comes from the address and not from
    // the peer's rights.
    d.backend.users.erase("postmaster");
    EXPECT_EQ(d.run({"HELO pc", "MAIL FROM:<\"Ann Smith\"@Home>", "RCPT TO:<John.Doe@Out.Example>",
                     "RCPT TO:<\"x y\"@out.example>", "RCPT TO:<postmaster>", "DATA", "hi", "."}),
              (Lines{"250", "250", "250", "250", "550", "354", "", "250"}));
    ASSERT_EQ(d.backend.stored.size(), 1u);
    EXPECT_EQ(d.backend.stored[0].sender, "\"Ann Smith\"@Home");
    EXPECT_EQ(d.backend.stored[0].remoteRecipients, (Lines{"John.Doe@Out.Example", "\"x y\"@out.example"}));
}

TEST(SmtpServerSession, MessagesInTransitShareABoundedMemory) {
    long long held = 0;
    const long long limit = 6 * 1024 * 1024;
    auto bounded = settings();
    bounded.maxMessageSize = SMTP_DEFAULT_MAX_MESSAGE;
    // Refusing leaves the counter untouched, so a session must not count a refused step as held.
    // Negative amounts are accepted at any time, or a full budget could never shrink again.
    bounded.holdMemory = [&](long long delta) {
        if (delta > 0 && held + delta > limit) {
            return false;
        }
        held += delta;
        return true;
    };
    FakeSmtpBackend backend;
    // Each session gets its own copy of the settings, but the copied function still refers to the
    // same counter, and that makes the limit a shared one. The pointers let the test destroy a
    // session in the middle of a message.
    const auto session = [&] { return std::make_unique<SmtpServerSession>(backend, bounded, "127.0.0.1", [] { return FIXED_TIME; }); };
    const auto begin = [](SmtpServerSession& s) {
        for (const char* line : {"HELO pc", "MAIL FROM:<ann@home>", "RCPT TO:<bob@home>", "DATA"}) {
            s.onLine(line);
        }
    };
    const std::string line(999, 'z');
    const auto feed = [&](SmtpServerSession& s, std::size_t octets) {
        // Counts 1001 octets per line, the 999 characters and their CR LF. That is over the limit
        // for command lines, but text lines have the larger limit.
        for (std::size_t n = 0; n < octets; n += line.size() + 2) {
            s.onLine(line);
        }
    };
    auto first = session();
    auto second = session();
    begin(*first);
    begin(*second);
    // Each text is about 3,584,000 octets. The two come to 7,168,000, above the limit of
    // 6,291,456, so the one fed second runs out of room.
    feed(*first, 3500 * 1024);
    feed(*second, 3500 * 1024);
    EXPECT_LE(held, limit);
    // 452 is a temporary refusal: the same message may succeed once memory is free, as the retry
    // below shows.
    EXPECT_EQ(codes(second->onLine(".")), "452") << "no room while the first is held";
    EXPECT_EQ(codes(first->onLine(".")), "250");
    // This covers both ways out: the refused message has to return what it held just as the stored
    // one does. A few octets kept back per message would use up the shared budget in time.
    EXPECT_EQ(held, 0) << "both gave their memory back";

    // The refused session is still usable and greets again. The other one holds nothing now, so
    // the same amount of text fits.
    begin(*second);
    feed(*second, 3500 * 1024);
    EXPECT_EQ(codes(second->onLine(".")), "250");
    begin(*first);
    feed(*first, 1024 * 1024);
    // The destructor has to return the memory, since neither an end line nor a disconnect was
    // reported to this session.
    first.reset(); // dropped mid-message
    EXPECT_EQ(held, 0);
    EXPECT_EQ(backend.stored.size(), 2u);
}

// A backend that answers each message later, as a group commit does.
class LaterSmtpBackend final : public SmtpBackend {
public:
    bool isTrustedPeer(std::string_view) override { return true; }
    std::optional<std::string> findLocalUser(std::string_view) override { return "bob"; }
    // Returns an error on purpose: a session that called this instead of storeMessageLater would
    // answer 451, and the tests expecting 250 would fail.
    platform::Status storeMessage(const SmtpTransaction&) override { return platform::makeError(1, "not used"); }
    // Keeps the callback and returns without running it. To the session this means that the answer
    // is still open, so it must pause instead of replying.
    void storeMessageLater(SmtpTransaction transaction, std::function<void(platform::Status)> done) override {
        waiting.push_back({std::move(transaction), std::move(done)});
    }
    void recordSentMails(std::size_t) override {}
    // The callback is kept beside the transaction, in order of arrival, so a test picks by index
    // which message is answered, when, and with what result.
    struct Waiting {
        SmtpTransaction transaction;
        std::function<void(platform::Status)> done;
    };
    std::vector<Waiting> waiting;
};

TEST(SmtpServerSession, AnAnswerThatComesLaterHoldsTheSessionAndItsMemoryUntilThen) {
    long long held = 0;
    auto counted = settings();
    counted.holdMemory = [&](long long delta) {
        // Agrees to any amount, so no message is refused for memory and the counter shows just the
        // balance of what was taken and given back.
        held += delta;
        return true;
    };
    std::vector<std::string> log;
    counted.eventLog = [&](const std::string& line) { log.push_back(line); };
    LaterSmtpBackend backend;
    SmtpServerSession session(backend, counted, "127.0.0.1", [] { return FIXED_TIME; });
    std::vector<SessionOutput> late;
    session.setLateOutput([&](SessionOutput out) { late.push_back(std::move(out)); });
    for (const char* line : {"HELO pc", "MAIL FROM:<ann@home>", "RCPT TO:<bob@home>", "DATA", "Subject: x", ""}) {
        session.onLine(line);
    }
    const SessionOutput atEnd = session.onLine(".");
    // The pause tells the caller to hold back further lines. The session has handed its
    // transaction over and cannot start another one before the answer is known.
    EXPECT_TRUE(atEnd.paused);
    EXPECT_TRUE(atEnd.send.empty()) << "no answer before the message is stored";
    ASSERT_EQ(backend.waiting.size(), 1u);
    EXPECT_EQ(backend.waiting[0].transaction.sender, "ann@home");
    EXPECT_EQ(backend.waiting[0].transaction.text, "Subject: x\r\n\r\n");
    EXPECT_GT(held, 0) << "the text still counts while it waits";

    // An empty Status means success. The reply comes out through the late-output handler, because
    // the onLine call that ended the message returned long ago.
    backend.waiting[0].done({});
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(codes(late[0]), "250");
    EXPECT_EQ(held, 0);
    EXPECT_EQ(session.acceptedMessages(), 1u);
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("<ann@home> to <bob@home>: accepted"), std::string::npos) << log.back();
    // The session returns to Ready with the answer, so the next MAIL needs no new greeting.
    EXPECT_EQ(session.state(), SmtpServerSession::State::Ready);

    // A refusal comes the same way; a client gone meanwhile hears nothing.
    for (const char* line : {"MAIL FROM:<ann@home>", "RCPT TO:<bob@home>", "DATA", "."}) {
        session.onLine(line);
    }
    backend.waiting[1].done(platform::makeError(1, "disk full"));
    EXPECT_EQ(codes(late.at(1)), "451");
    for (const char* line : {"MAIL FROM:<ann@home>", "RCPT TO:<bob@home>", "DATA", "."}) {
        session.onLine(line);
    }
    // The client leaves between the end line and the backend's answer. The callback still runs and
    // the memory is back at zero, but the list of late outputs must stay at two, as nobody is left
    // to read a reply.
    session.onDisconnect();
    backend.waiting[2].done({});
    EXPECT_EQ(late.size(), 2u);
    EXPECT_EQ(held, 0);
}

TEST(SmtpServerSession, AnAnswerAfterTheSessionEndedGoesNowhere) {
    LaterSmtpBackend backend;
    auto session = std::make_unique<SmtpServerSession>(backend, settings(), "127.0.0.1", [] { return FIXED_TIME; });
    for (const char* line : {"HELO pc", "MAIL FROM:<ann@home>", "RCPT TO:<bob@home>", "DATA", "."}) {
        session->onLine(line);
    }
    // The callback stored in the backend outlives the session. It has to find out that the session
    // is gone without reading any of its members, since that memory is already released.
    session.reset();
    ASSERT_EQ(backend.waiting.size(), 1u);
    backend.waiting[0].done({}); // must not touch the destroyed session
}

TEST(SmtpServerSession, RefusesAMessageThatHasLoopedTooOften) {
    // Tests both sides of the limit: 100 fields pass and 101 are refused. The trace field this
    // server adds itself is not counted, or the first case would fail as well.
    for (const std::size_t fields : {SMTP_MAX_RECEIVED_FIELDS, SMTP_MAX_RECEIVED_FIELDS + 1}) {
        SCOPED_TRACE(fields);
        FakeSmtpBackend backend;
        auto wide = settings();
        // A hundred such fields take about 4,000 octets; under the usual limit of 200 the answer
        // would be 552 for the size and never reach the loop check.
        wide.maxMessageSize = SMTP_DEFAULT_MAX_MESSAGE;
        SmtpServerSession session(backend, wide, "127.0.0.1", [] { return FIXED_TIME; });
        Lines lines = {"HELO pc", "MAIL FROM:<ann@home>", "RCPT TO:<bob@home>", "DATA"};
        for (std::size_t i = 0; i < fields; ++i) {
            lines.push_back("Received: from hop" + std::to_string(i) + " by mail.home; today");
        }
        lines.insert(lines.end(), {"Subject: round and round", "", "body", "."});
        std::string last;
        for (const auto& line : lines) {
            // Text lines give no reply, so what remains after the loop is the answer to the end
            // line.
            last = codes(session.onLine(line));
        }
        EXPECT_EQ(last, fields > SMTP_MAX_RECEIVED_FIELDS ? "554" : "250");
        EXPECT_EQ(backend.stored.size(), fields > SMTP_MAX_RECEIVED_FIELDS ? 0U : 1U);
    }
}

TEST(SmtpServerSession, ClosesAfterTooManyRefusedCommands) {
    // Refusals of every kind count, answered commands between them do not forgive them.
    const Lines refused = {"XYZZY", "RCPT TO:<bob@home>", "MAIL FROM:<bad", "DATA", "HELO"};
    int failures = 0;
    auto s = settings();
    s.failed = [&failures] { ++failures; };
    FakeSmtpBackend backend;
    SmtpServerSession session(backend, s, "192.0.2.7", [] { return FIXED_TIME; });
    session.start();
    // Runs 19 times, one short of SMTP_MAX_ERRORS. Rounds 7 and 14 report an over-long line
    // instead, so that this kind of refusal is counted too.
    for (int i = 1; i < SMTP_MAX_ERRORS; ++i) {
        const auto out = i % 7 == 0 ? session.onLineTooLong() : session.onLine(refused[i % refused.size()]);
        ASSERT_EQ(out.send.size(), 1u) << i;
        EXPECT_EQ(out.send[0][0], '5') << i;
        EXPECT_FALSE(out.closeAfterSend) << i;
        // A NOOP that succeeds after each refusal shows that the count runs over the whole session
        // and not over refusals in a row.
        EXPECT_EQ(codes(session.onLine("NOOP")), "250");
    }
    EXPECT_EQ(failures, 0);
    // The twentieth refusal reaches the limit. The client gets the reply to its own command first
    // and the 421 after it, both in one output, and the failure is reported once.
    const auto last = session.onLine("XYZZY");
    EXPECT_EQ(last.send, (Lines{"500 Command not recognized\r\n",
                                "421 mail.home Too many errors; closing transmission channel\r\n"}));
    EXPECT_TRUE(last.closeAfterSend);
    EXPECT_EQ(session.state(), SmtpServerSession::State::Closed);
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(session.onLine("NOOP").send.empty());
}

TEST(SmtpServerSession, TheTimeLimitClosesOnlySessionsThatNamedNoSender) {
    for (const bool named : {false, true}) {
        int failures = 0;
        auto s = settings();
        s.failed = [&failures] { ++failures; };
        FakeSmtpBackend backend;
        SmtpServerSession session(backend, s, "192.0.2.7", [] { return FIXED_TIME; });
        session.start();
        session.onLine("EHLO client");
        if (named) {
            // RSET takes the session back to the state it had before MAIL. The time limit
            // therefore cannot go by the state; it needs to remember that a sender was accepted at
            // some time.
            session.onLine("MAIL FROM:<carol@outside>");
            session.onLine("RSET");
        }
        const auto out = session.onTimeLimit();
        EXPECT_EQ(out.closeAfterSend, !named);
        EXPECT_EQ(codes(out), named ? "" : "421");
        EXPECT_EQ(failures, named ? 0 : 1);
    }
}

TEST(SmtpServerSession, TooManyRecipients) {
    Dialogue d;
    // With no local users these addresses all count as remote ones, which this peer may use. They
    // differ from each other, so none is merged away and the hundredth really fills the list.
    d.backend.users.clear();
    d.run({"HELO pc", "MAIL FROM:<ann@home>"});
    for (std::size_t i = 0; i < SMTP_MAX_RECIPIENTS; ++i) {
        ASSERT_EQ(d.run({"RCPT TO:<r" + std::to_string(i) + "@out>"}), Lines{"250"});
    }
    // The extra recipient is refused without harming the hundred before it, so DATA goes ahead. As
    // 452 is temporary, the client can send the rest in another transaction.
    EXPECT_EQ(d.run({"RCPT TO:<one.more@out>", "DATA"}), (Lines{"452", "354"}));
}

// A backend whose text sinks record what they get; a sink says it is full while `full` is set.
class SinkSmtpBackend final : public SmtpBackend {
public:
    // Shared between the backend and the sink, so the pieces and the dropped flag can still be
    // read after the sink itself has been destroyed.
    struct Record {
        std::vector<std::string> pieces;
        bool dropped = false;
        std::string text() const {
            std::string all;
            for (const auto& p : pieces) {
                all += p;
            }
            return all;
        }
    };
    class Sink final : public SmtpTextSink {
    public:
        // Keeps a reference to the backend's flag, not its value, so a test can change the answer
        // of a sink that is already open. The backend must therefore outlive its sinks.
        Sink(std::shared_ptr<Record> record, const bool& full) : m_record(std::move(record)), m_full(full) {}
        ~Sink() override { m_record->dropped = true; }
        // The piece is kept even when the answer is false. False means "no more for now", so a
        // session that sent the piece again would store it twice.
        bool add(std::string piece) override {
            m_record->pieces.push_back(std::move(piece));
            return !m_full;
        }

    private:
        std::shared_ptr<Record> m_record;
        const bool& m_full;
    };

    bool isTrustedPeer(std::string_view) override { return true; }
    std::optional<std::string> findLocalUser(std::string_view) override { return "bob"; }
    platform::Status storeMessage(const SmtpTransaction&) override { return platform::makeError(1, "not used"); }
    void storeMessageLater(SmtpTransaction transaction, std::function<void(platform::Status)> done) override {
        // The stored transaction shares ownership of its sink, so the sink of an accepted message
        // lives on here and its record is not marked as dropped.
        stored.push_back(std::move(transaction));
        done({});
    }
    std::shared_ptr<SmtpTextSink> openTextSink(const SmtpTransaction& transaction) override {
        if (!giveSinks) {
            return nullptr;
        }
        EXPECT_FALSE(transaction.traceField.empty()) << "the trace field opens the stored message";
        records.push_back(std::make_shared<Record>());
        auto sink = std::make_shared<Sink>(records.back(), full);
        // A weak pointer lets tests reach the sink without keeping it alive. With an owning one
        // here, the destructor would not run when the session lets go, and the dropped flag would
        // stay false.
        sinks.push_back(sink);
        return sink;
    }
    void recordSentMails(std::size_t) override {}

    bool giveSinks = true;
    bool full = false;
    std::vector<std::shared_ptr<Record>> records;
    std::vector<std::weak_ptr<SmtpTextSink>> sinks;
    std::vector<SmtpTransaction> stored;
};

SmtpServerSettings sinkSettings() {
    auto s = settings();
    s.maxMessageSize = 100000;
    // Low enough for the sample message to go out in several pieces, while the size limit of
    // 100,000 octets is far from reached.
    s.textSinkFrom = 1000;
    return s;
}

// Message text lines that need unstuffing and line-end repair, about 6 KB in all.
Lines largeMessageLines() {
    Lines lines = {"Subject: large", "X-Odd: ends in CR CR\r\r", ""};
    // The first line of each pair loses a dot on its way and the second has single CR and LF
    // characters inside, so the stored text is not simply the lines joined. Spread over a hundred
    // pairs, they appear in many pieces and not just in the first.
    for (int i = 0; i < 100; ++i) {
        lines.push_back("..line " + std::to_string(i) + " once began with a dot");
        lines.push_back("bare\nLF and bare\rCR inside " + std::string(20, 'x'));
    }
    return lines;
}

TEST(SmtpServerSession, ALargeMessageGoesToItsSinkAsItArrivesExactlyAsItWouldBeKept) {
    const Lines envelope = {"HELO pc", "MAIL FROM:<ann@home>", "RCPT TO:<bob@home>", "DATA"};
    // The same message kept in memory (no sink given) and streamed.
    std::string kept;
    {
        SinkSmtpBackend backend;
        backend.giveSinks = false;
        SmtpServerSession session(backend, sinkSettings(), "127.0.0.1", [] { return FIXED_TIME; });
        for (const auto& line : envelope) {
            session.onLine(line);
        }
        for (const auto& line : largeMessageLines()) {
            session.onLine(line);
        }
        EXPECT_EQ(codes(session.onLine(".")), "250");
        ASSERT_EQ(backend.stored.size(), 1u);
        EXPECT_FALSE(backend.stored[0].textSink);
        // The reference for the streamed run. Both runs use the same peer, HELO name and clock, so
        // their trace fields are equal and the whole stored messages can be compared.
        kept = backend.stored[0].storedMessage();
        EXPECT_EQ(backend.stored[0].storedSize, kept.size());
    }
    SinkSmtpBackend backend;
    SmtpServerSession session(backend, sinkSettings(), "127.0.0.1", [] { return FIXED_TIME; });
    for (const auto& line : envelope) {
        session.onLine(line);
    }
    for (const auto& line : largeMessageLines()) {
        const auto out = session.onLine(line);
        EXPECT_TRUE(out.send.empty());
        EXPECT_FALSE(out.paused);
    }
    ASSERT_EQ(backend.records.size(), 1u);
    EXPECT_GT(backend.records[0]->pieces.size(), 3u) << "pieces go while the text arrives";
    EXPECT_EQ(codes(session.onLine(".")), "250");
    ASSERT_EQ(backend.stored.size(), 1u);
    const SmtpTransaction& handed = backend.stored[0];
    ASSERT_TRUE(handed.textSink);
    // The pieces joined must equal the reference octet for octet, including the trace field at the
    // start and whatever was not yet handed over when the end line came.
    EXPECT_EQ(backend.records[0]->text(), kept);
    EXPECT_EQ(handed.storedSize, kept.size());
    // The header fields stay at hand with the envelope.
    EXPECT_EQ(handed.storedMessage(), kept.substr(0, handed.storedMessage().size()));
    EXPECT_NE(handed.text.find("Subject: large\r\n"), std::string::npos);
    EXPECT_LT(handed.text.size(), kept.size() / 2);

    // The next message of the session asks for a sink of its own.
    for (const auto& line : Lines{"MAIL FROM:<ann@home>", "RCPT TO:<bob@home>", "DATA"}) {
        session.onLine(line);
    }
    for (const auto& line : largeMessageLines()) {
        session.onLine(line);
    }
    EXPECT_EQ(codes(session.onLine(".")), "250");
    ASSERT_EQ(backend.records.size(), 2u);
    // The trace field has the same length again, so equal sizes show that the counters and buffers
    // of the first message were reset and nothing of it ran into the second.
    EXPECT_EQ(backend.records[1]->text().size(), kept.size());
}

TEST(SmtpServerSession, AFullSinkHoldsTheTextUntilItHasRoom) {
    SinkSmtpBackend backend;
    SmtpServerSession session(backend, sinkSettings(), "127.0.0.1", [] { return FIXED_TIME; });
    std::vector<SessionOutput> late;
    session.setLateOutput([&](SessionOutput out) { late.push_back(std::move(out)); });
    for (const auto& line : Lines{"HELO pc", "MAIL FROM:<ann@home>", "RCPT TO:<bob@home>", "DATA"}) {
        session.onLine(line);
    }
    // Set before any text arrives, so the first piece handed over already gets the answer "no
    // room".
    backend.full = true;
    const Lines lines = largeMessageLines();
    std::size_t i = 0;
    for (; i < lines.size(); ++i) {
        // The line that causes the pause has itself been taken. The index stays on it, and the
        // loop further down therefore steps past it before it goes on.
        if (session.onLine(lines[i]).paused) {
            break;
        }
    }
    ASSERT_LT(i, lines.size()) << "a full sink pauses the reading";
    EXPECT_TRUE(late.empty());
    // The room has to be there before onRoom runs; with the flag still set, the next piece would
    // pause the session again.
    backend.full = false;
    auto sink = backend.sinks.at(0).lock();
    ASSERT_TRUE(sink && sink->onRoom);
    // Called from outside add, as the interface demands. The session answers with an output that
    // has no text and is not paused, which is the caller's signal to feed lines again.
    sink->onRoom();
    ASSERT_EQ(late.size(), 1u);
    EXPECT_TRUE(late[0].send.empty());
    EXPECT_FALSE(late[0].paused) << "the reading goes on";
    sink->onRoom(); // room again without a pause before: nothing to resume
    EXPECT_EQ(late.size(), 1u);
    // Gives up the test's own share, so that from here on the sink lives only as long as the
    // session and the transaction need it.
    sink.reset();
    for (++i; i < lines.size(); ++i) {
        EXPECT_FALSE(session.onLine(lines[i]).paused);
    }
    EXPECT_EQ(codes(session.onLine(".")), "250");
    EXPECT_EQ(backend.stored.size(), 1u);
}

TEST(SmtpServerSession, AStreamedMessageThatIsRefusedOrCutOffDropsItsSink) {
    struct Case {
        const char* what;
        std::function<void(SmtpServerSession&)> after; // once the sink is open
        std::string reply;                              // to the end line, if one is sent
    };
    const Case cases[] = {
        {"too large", [](SmtpServerSession& s) { s.onLine(std::string(990, 'x')); }, "552"},
        {"a line too long", [](SmtpServerSession& s) { s.onLine(std::string(SMTP_MAX_TEXT_LINE, 'x')); }, "500"},
        {"a cut line too long", [](SmtpServerSession& s) { s.onLineTooLong(); }, "500"},
        {"the client went away", [](SmtpServerSession& s) { s.onDisconnect(); }, ""},
        {"the server stops", [](SmtpServerSession& s) { s.onShutdown(); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SinkSmtpBackend backend;
        auto small = sinkSettings();
        // Four lines of 990 characters count 3,968 octets with their CR LF and fit; a fifth makes
        // 4,960 and is too much. The sink opens after the second line, at 1,984 octets, so it is
        // open in all cases before the event under test.
        small.maxMessageSize = 4500;
        SmtpServerSession session(backend, small, "127.0.0.1", [] { return FIXED_TIME; });
        for (const auto& line : Lines{"HELO pc", "MAIL FROM:<ann@home>", "RCPT TO:<bob@home>", "DATA"}) {
            session.onLine(line);
        }
        for (int i = 0; i < 4; ++i) {
            session.onLine(std::string(990, 'x'));
        }
        ASSERT_EQ(backend.records.size(), 1u);
        c.after(session);
        EXPECT_TRUE(backend.records[0]->dropped) << "dropped at once, not at the end";
        // After a disconnect or a shutdown the session is closed and no end line follows. In the
        // other cases more text arrives first, and it must neither change the reply nor make the
        // session ask for a second sink.
        if (!c.reply.empty()) {
            session.onLine("more text");
            EXPECT_EQ(codes(session.onLine(".")), c.reply);
        }
        EXPECT_TRUE(backend.stored.empty());
        EXPECT_EQ(backend.records.size(), 1u);
    }

    // A message that went round too often is found by the fields of its header, however large.
    SinkSmtpBackend backend;
    SmtpServerSession session(backend, sinkSettings(), "127.0.0.1", [] { return FIXED_TIME; });
    for (const auto& line : Lines{"HELO pc", "MAIL FROM:<ann@home>", "RCPT TO:<bob@home>", "DATA"}) {
        session.onLine(line);
    }
    // The loop includes its upper bound, so it sends 101 fields. At about 40 octets each they fill
    // several pieces, while the transaction keeps only the first one; they have to be counted as
    // the lines arrive, not searched for at the end.
    for (std::size_t i = 0; i <= SMTP_MAX_RECEIVED_FIELDS; ++i) {
        session.onLine("Received: from hop" + std::to_string(i) + " by mail.home; today");
    }
    for (const auto& line : largeMessageLines()) {
        session.onLine(line);
    }
    ASSERT_EQ(backend.records.size(), 1u);
    // The refusal comes at the end line, when much of the text is already in the sink. Dropping
    // the sink without handing the transaction to the backend is what discards that text.
    EXPECT_EQ(codes(session.onLine(".")), "554");
    EXPECT_TRUE(backend.records[0]->dropped);
    EXPECT_TRUE(backend.stored.empty());
}

} // namespace
} // namespace mail
