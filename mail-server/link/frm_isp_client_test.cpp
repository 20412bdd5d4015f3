// The provider session against real servers started here on free loopback ports: Dovecot as the
// provider's POP3 server and an aiosmtpd server as its SMTP server.

#include "mail-server/link/frm_isp_client.h"

#include "mail-server/core/mail_database.h"
#include "mail-server/core/mail_forms.h"
#include "mail-server/core/server_context.h"
#include "mail-server/link/frm_app_timer.h"
#include "mail-server/link/frm_ras_dial.h"
#include "mail-server/link/provider_peers_test_support.h"
#include "platform/net/winsock.h"
#include "platform/ui/application.h"
#include "platform/core/test_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace mail {
namespace {

// Registered during static initialisation, before the tests run. The test framework takes
// ownership of the pointer, so it is not deleted here.
auto* const g_application = ::testing::AddGlobalTestEnvironment(new test::ApplicationEnvironment);

namespace fs = std::filesystem;
using namespace mail::test;
using platform::data::RecordsetType;
using platform::data::Variant;

// Gives each test a fresh mail database, the three windows wired into one MailForms, and the local
// users admin and ann. A test fills the POP3 and OutMail tables, calls runSession and then looks
// at the tables, the peer servers and the event log.
class ProviderSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is named after the test and emptied first, so rows of an earlier run cannot
        // be counted in this one.
        m_folder = platform::test::runtimeFolder() /
                   ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        DeliveredOptions options;
        options.adminName = "admin";
        options.adminPasswordHash = "hash";
        ASSERT_TRUE(
            createMailDatabase(ctx.dbs.workspace, (m_folder / MAIL_DB_FILE).string(), "secret", options));
        ASSERT_TRUE(openMailDb(ctx.dbs, m_folder.string(), "secret"));
        ctx.settings.AdminName = "admin";
        ctx.installation.hostName = "mail.home.example";
        // Keeps the log lines in the order they were written; some tests compare that order or the
        // whole list.
        ctx.eventSink = [this](const std::string& line) { log.push_back(line); };
        m_appTimer = std::make_unique<frmAppTimer>(forms);
        m_rasDial = std::make_unique<frmRASDial>(forms);
        m_isp = std::make_unique<frmISPClient>(forms);
        // The windows reach one another through these pointers. frmISPClient uses rasDial and
        // appTimer when it unloads, so they must be set before a session starts.
        forms.appTimer = m_appTimer.get();
        forms.rasDial = m_rasDial.get();
        forms.ispClient = m_isp.get();
        for (const char* user : {"admin", "ann"}) {
            ASSERT_TRUE(
                ctx.dbs.mailDb.execute("INSERT INTO Users (User_Name, User_Email) VALUES (?, ?)",
                                       {Variant(user), Variant(std::string(user) + "@home.example")}));
        }
    }
    void TearDown() override {
        // A failed ASSERT in SetUp can leave the windows unmade, and TearDown runs even then.
        if (m_isp) {
            // The session goes first: its unload restarts the scheduler, which the next line then
            // stops.
            isp().Unload();
            appTimer().Unload();
        }
        // The event log is printed for failed tests only, where it shows how far the session got.
        if (HasFailure()) {
            for (const auto& line : log) {
                std::printf("event log: %s\n", line.c_str());
            }
        }
        CloseDatabases(ctx.dbs);
    }

    // Runs one provider session to its end (the window unloads itself).
    void runSession() {
        isp().Load();
        // The session may already be over when Load returns, so the flag is demanded only while
        // the window is still loaded.
        EXPECT_TRUE(!isp().Loaded() || ctx.providerSession) << "the compaction must wait for the session";
        // The window is unloaded by the tick of its end timer, so the end has to be waited for.
        // The two checks after this cover what Form_Unload leaves behind: the flag cleared and the
        // scheduler running.
        ASSERT_TRUE(spinUntil([this] { return !isp().Loaded(); })) << "the session did not end";
        EXPECT_FALSE(ctx.providerSession);
        EXPECT_TRUE(appTimer().Loaded()) << "the scheduler was not restarted";
    }

    void addAccount(long id, const std::string& address, const std::string& user,
                    const std::string& password) {
        // The password goes in as plain text, which the session's providerSecret call reads as it
        // is.
        ASSERT_TRUE(ctx.dbs.mailDb.execute(
            "INSERT INTO POP3 (Server_ID, Server_Address, Username, Password) VALUES (?, ?, ?, ?)",
            {Variant(id), Variant(address), Variant(user), Variant(password)}));
    }

    // Queues one mail and then sets its attempt count in a second statement, so a test can begin
    // with a row that has already been tried. A failed ASSERT in here ends this helper, not the
    // test that called it.
    void queue(const std::string& from, const std::string& to, const std::string& text, long tries = 0) {
        OutMailRow row{to, from, text, platform::data::oleNow()};
        auto id = addOutMail(ctx.dbs.mailDb, row);
        ASSERT_TRUE(id);
        ASSERT_TRUE(ctx.dbs.mailDb.execute("UPDATE OutMail SET Send_Retry = ? WHERE OutMailID = ?",
                                           {Variant(tries), Variant(*id)}));
    }

    // User and date stay Variants so that a test can tell a null column from an empty one.
    struct MailboxRow {
        std::string data;
        Variant userName;
        Variant inDate;
        long size = 0;
    };
    // Rows come back in the order of their ids, so they can be compared with the order in which
    // messages were fetched.
    std::vector<MailboxRow> inMail() {
        std::vector<MailboxRow> rows;
        auto rs =
            ctx.dbs.mailDb.openRecordset("SELECT * FROM InMail ORDER BY InMailID", RecordsetType::Snapshot);
        EXPECT_TRUE(rs);
        for (; rs && !rs->eof(); (void)rs->moveNext()) {
            rows.push_back({rs->field("Data")->toText(), *rs->field("User_Name"), *rs->field("In_Date"),
                            rs->field("Size")->toLong()});
        }
        return rows;
    }

    std::vector<std::pair<std::string, long>> outbox() {
        std::vector<std::pair<std::string, long>> rows;
        auto rs =
            ctx.dbs.mailDb.openRecordset("SELECT * FROM OutMail ORDER BY OutMailID", RecordsetType::Snapshot);
        EXPECT_TRUE(rs);
        for (; rs && !rs->eof(); (void)rs->moveNext()) {
            rows.emplace_back(rs->field("To")->toText(), rs->field("Send_Retry")->toLong());
        }
        return rows;
    }

    // Compares the beginning of a line only, so a test can leave out a tail such as the server's
    // own wording.
    bool logged(const std::string& prefix) const {
        for (const auto& line : log) {
            if (line.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    }

    fs::path m_folder;
    ServerContext ctx;
    // Declared after ctx, which it refers to, and before the windows, which refer to it. Members
    // are destroyed in reverse order, so the windows go before both.
    MailForms forms{ctx};
    // Made in SetUp, after the application object that every window needs.
    std::unique_ptr<frmAppTimer> m_appTimer;
    std::unique_ptr<frmRASDial> m_rasDial;
    std::unique_ptr<frmISPClient> m_isp;
    frmAppTimer& appTimer() { return *m_appTimer; }
    frmISPClient& isp() { return *m_isp; }
    Lines log;
};

// Uses CRLF line ends throughout, because stored mail is compared byte for byte. The body must
// bring its own last CRLF.
std::string message(const std::string& subject, const std::string& body) {
    return "From: Far <far@far.example>\r\nTo: ann@home.example\r\nSubject: " + subject + "\r\n\r\n" + body;
}

TEST_F(ProviderSessionTest, FetchStoresWhatFitsByteForByteAndDeletesOnlyThat) {
    // With BatchSize 3 and MaxSize 2000, messages 1 to 3 form the batch. Message 2, with a body of
    // over 3000 bytes, is passed over yet uses up a place, and 4 and 5 lie beyond it. Ann's
    // mailbox thus gives two rows and keeps three messages.
    SUITE_REQUIRE(havePop3Peer(), "dovecot-pop3d");
    DovecotPeer dovecot;
    // Mixed case in the name and password shows that the session sends both without changing their
    // case.
    ASSERT_TRUE(dovecot.start({{"Ann.Provider", "Mixed.Case-Pw"}, {"bob", "Bob-Pw"}}));
    const Lines messages = {
        message("one", ".leading dot\r\n..two dots\r\n.\r\nlast\r\n"),
        message("two, too big", std::string(3000, 'x') + "\r\n"),
        message("three", "8-bit: gr\xc3\xbc\xc3\x9f"
                         "e \xe4\xf6\xfc\r\n"),
        message("four", "left for the next session\r\n"),
        message("five", "left for the next session\r\n"),
    };
    for (const auto& m : messages) {
        ASSERT_TRUE(dovecot.save("Ann.Provider", m));
    }
    const std::string bobMessage = message("for bob", "on the same host\r\n");
    ASSERT_TRUE(dovecot.save("bob", bobMessage));
    const std::string host = "127.0.0.1:" + std::to_string(dovecot.port);
    addAccount(1, host, "Ann.Provider", "Mixed.Case-Pw");
    // The blanks around the address must be trimmed before connecting. Sharing the host with the
    // first account also shows that both accounts on one server are fetched.
    addAccount(2, " " + host + " ", "bob", "Bob-Pw");
    // Hold the distribution at the session's end back (a pass counts as running), so the rows are
    // seen as the fetch left them.
    ctx.distributing = true;
    ctx.settings.SendReceive = 3;
    ctx.settings.BatchSize = 3;
    ctx.settings.MaxSize = 2000;

    runSession();

    const auto rows = inMail();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].data, messages[0]);
    EXPECT_EQ(rows[1].data, messages[2]);
    EXPECT_EQ(rows[2].data, bobMessage);
    for (const auto& row : rows) {
        // Null user and date are the state in which the fetch leaves a row, before the
        // distribution has seen it.
        EXPECT_TRUE(row.userName.isNull());
        EXPECT_TRUE(row.inDate.isNull());
        EXPECT_EQ(row.size, static_cast<long>(row.data.size()));
    }
    // Left on the server: the one too big and the two past the batch.
    auto left = dovecot.mailbox("Ann.Provider");
    ASSERT_EQ(left.size(), 3u);
    int bigLeft = 0;
    // The loop looks at each remaining message in turn, so the test does not depend on the order
    // in which the mailbox lists them.
    for (const auto& text : left) {
        // The comparison adds 1 for a match and 0 otherwise, so bigLeft counts how many copies
        // remain.
        bigLeft += text.find("Subject: two, too big") != std::string::npos;
        EXPECT_EQ(text.find("Subject: one"), std::string::npos);
        EXPECT_EQ(text.find("Subject: three"), std::string::npos);
    }
    EXPECT_EQ(bigLeft, 1);
    EXPECT_TRUE(dovecot.mailbox("bob").empty());
    EXPECT_TRUE(logged("Total Mails on Server: 5"));
    EXPECT_TRUE(logged("Message 2 exceeds download limit"));
}

// A middlebox resets the connection to Dovecot after the first message of each of two sessions
// has arrived, before QUIT (Dovecot deletes only then); the third session passes. Each message
// is stored once, whole, and the provider's mailbox ends empty. The ids of the messages stored
// and not yet deleted live in the database, so the server's restart between sessions keeps them.
TEST_F(ProviderSessionTest, ACutSessionNeverStoresTheSameMessageTwice) {
    SUITE_REQUIRE(havePop3Peer() && fs::exists(PYTHON), "dovecot-pop3d and python3");
    DovecotPeer dovecot;
    ASSERT_TRUE(dovecot.start({{"ann", "Pw"}}));
    const Lines messages = {message("one", "first\r\n"), message("two", "second\r\n"),
                            message("three", "third\r\n")};
    for (const auto& m : messages) {
        ASSERT_TRUE(dovecot.save("ann", m));
    }
    Pop3Cutter middlebox;
    ASSERT_TRUE(middlebox.start(dovecot.port, 2));
    addAccount(1, "127.0.0.1:" + std::to_string(middlebox.port), "ann", "Pw");
    ctx.distributing = true; // the rows as the fetch left them
    ctx.settings.SendReceive = 3;

    // Reads the table anew at each call, so every check sees what the latest session left.
    const auto stored = [this] {
        Lines texts;
        for (const auto& row : inMail()) {
            texts.push_back(row.data);
        }
        return texts;
    };
    runSession();
    // One message is stored, while the provider still holds all three because the cut came before
    // QUIT.
    EXPECT_EQ(stored(), (Lines{messages[0]}));
    EXPECT_EQ(dovecot.mailbox("ann").size(), 3u);
    // A restart of the server between two sessions.
    CloseDatabases(ctx.dbs);
    ASSERT_TRUE(openMailDb(ctx.dbs, m_folder.string(), "secret"));
    runSession();
    // The second session must know message one by its stored uid and go on to message two. Without
    // that uid the list would hold message one twice.
    EXPECT_EQ(stored(), (Lines{messages[0], messages[1]}));
    EXPECT_EQ(dovecot.mailbox("ann").size(), 3u);
    runSession();
    // The uncut session adds the third message, and its QUIT lets the provider delete all three.
    EXPECT_EQ(stored(), messages);
    EXPECT_TRUE(dovecot.mailbox("ann").empty());
    EXPECT_TRUE(logged("Deleting Message from ISP server 1, stored in an earlier session"));
    auto uids = ctx.dbs.mailDb.openRecordset("SELECT Msg_Uid FROM FetchedUids", RecordsetType::Snapshot);
    ASSERT_TRUE(uids);
    // An empty table shows that confirmDeleted ran after the deletions. Rows left behind would
    // mark messages that no longer exist at the provider.
    EXPECT_TRUE(uids->eof()) << "the deletions were confirmed";
    // A fourth session finds nothing to fetch.
    runSession();
    // With the uids forgotten and the mailbox empty, another session must leave the table as it
    // is.
    EXPECT_EQ(stored(), messages);
}

// Lines of any length up to the size limit are fetched, the message stored byte for byte; a
// message over the limit stays on the server with the limit's message.
TEST_F(ProviderSessionTest, LongLinesAreFetchedWhole) {
    SUITE_REQUIRE(havePop3Peer(), "dovecot-pop3d");
    DovecotPeer dovecot;
    ASSERT_TRUE(dovecot.start({{"ann", "Pw"}}));
    // The header value alone is 2 * 1024 * 1024 = 2097152 characters on a single line.
    const std::string longHeader = "From: Far <far@far.example>\r\nTo: ann@home.example\r\nSubject: long header\r\n"
                                   "X-Trace: " + std::string(2 * 1024 * 1024, 'h') + "\r\n\r\nbody\r\n";
    // The paragraphs are joined without line breaks, so the body is one line of more than 100 *
    // 1024 = 102400 characters.
    std::string html = "<html><body>";
    while (html.size() < 100 * 1024) {
        html += "<p>.a paragraph with a dot &amp; more</p>";
    }
    const std::string longBody = message("one-line html", html + "</body></html>\r\n");
    const std::string tooBig = message("too big", std::string(3 * 1024 * 1024, 'x') + "\r\n");
    for (const auto& m : {longHeader, longBody, tooBig}) {
        ASSERT_TRUE(dovecot.save("ann", m));
    }
    addAccount(1, "127.0.0.1:" + std::to_string(dovecot.port), "ann", "Pw");
    ctx.distributing = true;
    ctx.settings.SendReceive = 3;
    // Lies between the two large messages: 2097152 header characters fit below it, while the body
    // of 3 * 1024 * 1024 = 3145728 does not.
    ctx.settings.MaxSize = 2500000;

    runSession();

    const auto rows = inMail();
    ASSERT_EQ(rows.size(), 2u);
    // A plain comparison inside EXPECT_TRUE keeps megabytes of text out of the output when it
    // fails; EXPECT_EQ would print both strings.
    EXPECT_TRUE(rows[0].data == longHeader) << "the long header line arrived changed";
    EXPECT_TRUE(rows[1].data == longBody) << "the one-line body arrived changed";
    EXPECT_TRUE(logged("Message 3 exceeds download limit"));
    EXPECT_FALSE(logged("Message 1 exceeds download limit"));
    const auto left = dovecot.mailbox("ann");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(left[0].find("Subject: too big"), std::string::npos);
}

TEST_F(ProviderSessionTest, RefusedLoginAndDeadHostLeaveTheNextAccountGoingOn) {
    // Account 1 is refused at log-in, account 2 has no server, and account 3 opens the mailbox of
    // account 1 with the right password. The one stored message shows that the session got past
    // both failures.
    SUITE_REQUIRE(havePop3Peer(), "dovecot-pop3d");
    DovecotPeer dovecot;
    ASSERT_TRUE(dovecot.start({{"ann", "Right-Pw"}}));
    ASSERT_TRUE(dovecot.save("ann", message("kept", "text\r\n")));
    const std::string host = "127.0.0.1:" + std::to_string(dovecot.port);
    addAccount(1, host, "ann", "right-pw"); // the password as an older version sent it: lower-cased
    // Nothing is listening on this port, so the connection is refused at once and no time-out has
    // to run.
    const std::string deadHost = "127.0.0.1:" + std::to_string(freePort());
    addAccount(2, deadHost, "ann", "Right-Pw");
    addAccount(3, host, "ann", "Right-Pw");
    // Hold the distribution at the session's end back (a pass counts as running), so the rows are
    // seen as the fetch left them.
    ctx.distributing = true;
    ctx.settings.SendReceive = 3;

    runSession();

    const auto rows = inMail();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].data, message("kept", "text\r\n"));
    EXPECT_TRUE(dovecot.mailbox("ann").empty());
    // The log names the account whose log-in was refused and the one whose server is not there.
    EXPECT_TRUE(logged("Log-in refused for the POP3 account ann at " + host + ": -ERR"));
    EXPECT_FALSE(logged("Log-in refused for the POP3 account ann at " + host + ": -ERR [AUTH] right-pw"));
    EXPECT_TRUE(logged("Connection refused by the remote host (POP3 account ann at " + deadHost + ")"));
}

TEST_F(ProviderSessionTest, FetchedMailReachesTheLocalMailboxWhenTheSessionEnds) {
    SUITE_REQUIRE(havePop3Peer(), "dovecot-pop3d");
    DovecotPeer dovecot;
    ASSERT_TRUE(dovecot.start({{"ann", "Pw"}}));
    const std::string text = message("for ann", ".dot\r\n8-bit \xe4\r\n");
    ASSERT_TRUE(dovecot.save("ann", text));
    addAccount(1, "127.0.0.1:" + std::to_string(dovecot.port), "ann", "Pw");
    ctx.settings.SendReceive = 3;

    runSession();

    const auto rows = inMail();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].userName.toText(), "ann");
    // The text must come through the distribution unchanged too, with its leading dot and its raw
    // 8-bit byte.
    EXPECT_EQ(rows[0].data, text);
}

TEST_F(ProviderSessionTest, ReceiveOnlyWithoutAccountsEndsAtOnce) {
    ctx.settings.SendReceive = 3;
    runSession();
    // The whole log is compared, so any additional line, such as one about the outbox, would fail
    // the test.
    EXPECT_EQ(log, (Lines{"POP3 host not configured", "Provider session ended: 0 sent, 0 fetched"}));
}

TEST_F(ProviderSessionTest, OutboxIsNeverSentToThisServerItself) {
    platform::net::Winsock ownSmtp;
    int connections = 0;
    ownSmtp.SetListenAddress("127.0.0.1");
    // Port 0 lets the system pick a free port, which LocalPort gives once Listen has succeeded.
    ownSmtp.SetLocalPort(0);
    ownSmtp.onConnectionRequest = [&](long) { ++connections; };
    ASSERT_TRUE(ownSmtp.Listen());
    // An empty address means every interface, so "localhost" with the same port names this
    // listener.
    ctx.smtpListener = {"", ownSmtp.LocalPort()};
    queue("ann@home.example", "bob@far.example", "Subject: a\r\n\r\nonce\r\n");
    ctx.settings.SendReceive = 2;
    ctx.settings.SmtpServer = "localhost:" + std::to_string(ownSmtp.LocalPort());

    runSession();

    // No connection at all shows that the check comes before Connect, not after a first exchange
    // with the listener.
    EXPECT_EQ(connections, 0);
    EXPECT_EQ(outbox().size(), 1u) << "the row waits for a corrected setting";
    EXPECT_TRUE(logged("Outbox not sent: the provider's SMTP server localhost:" + std::to_string(ownSmtp.LocalPort()) +
                       " is this mail server"));
}

TEST(OwnListener, NamesThisServerOnlyWithItsPort) {
    const ListenerAddress everywhere{"", 2525};
    const ListenerAddress loopback{"127.0.0.1", 2525};
    const ListenerAddress elsewhere{"192.0.2.1", 2525};
    // In the last row the reference is bound to a temporary, which lives as long as the array
    // because the aggregate is initialised with braces. The row "localhost:x" uses defaultPort
    // 2525 on purpose: a port that cannot be read must not fall back to the default, which would
    // match.
    struct Case {
        const ListenerAddress& listener;
        const char* server;
        int defaultPort;
        bool own;
    } cases[] = {
        {everywhere, "localhost:2525", 25, true},
        {everywhere, "LOCALHOST", 2525, true},
        {everywhere, "127.0.0.2:2525", 25, true},
        {everywhere, "[::1]:2525", 25, true},
        {everywhere, "localhost", 25, false},
        {everywhere, "localhost:25", 2525, false},
        {everywhere, "smtp.provider.example:2525", 25, false},
        {everywhere, "localhost:x", 2525, false},
        {loopback, "localhost:2525", 25, true},
        {elsewhere, "localhost:2525", 25, false},
        {elsewhere, "192.0.2.1:2525", 25, true},
        {ListenerAddress{"", 0}, "localhost", 25, false},
    };
    for (const auto& c : cases) {
        // Adds the server text to a failure message, since the rows share one check.
        SCOPED_TRACE(c.server);
        EXPECT_EQ(isOwnListener(c.listener, c.server, c.defaultPort), c.own);
    }
}

TEST_F(ProviderSessionTest, OutboxArrivesByteForByteAndARefusedRecipientGetsANotice) {
    SUITE_REQUIRE(haveSmtpPeer(), "python3-aiosmtpd");
    SmtpPeer smtp;
    ASSERT_TRUE(smtp.start("accept"));
    // Contains lines starting with dots, a lone dot and raw 8-bit bytes. SMTP ends the data at a
    // lone dot, so the text arrives whole only if the client doubles leading dots.
    const std::string first =
        "From: ann@home.example\r\nTo: bob@far.example\r\nSubject: a\r\n\r\n.leading dot\r\n"
        "..two\r\n.\r\n8-bit \xc3\xa4\xe4\r\n";
    const std::string reply =
        "From: ann@home.example\r\nTo: carl@far.example\r\nSubject: auto\r\n\r\naway\r\n";
    const std::string refused = "From: ann@home.example\r\nTo: refused@far.example\r\nSubject: c\r\n"
                                "Message-ID: <c1@home.example>\r\n\r\nnever\r\n";
    queue("ann@home.example", "bob@far.example", first);
    // An empty sender is how an automatic reply is queued. It must go out with the null path and
    // not with a made-up address.
    queue("", "carl@far.example", reply);
    queue("ann@home.example", "refused@far.example", refused);
    queue("ann@home.example", "dan@far.example", "Subject: d\r\n\r\nd\r\n");
    ctx.settings.SendReceive = 2;
    ctx.settings.SmtpServer = "127.0.0.1:" + std::to_string(smtp.port);

    runSession();

    const auto got = smtp.received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].text, first);
    EXPECT_EQ(got[0].envelope, (Lines{"mail.home.example", "ann@home.example", "bob@far.example"}));
    EXPECT_EQ(got[1].text, reply);
    EXPECT_EQ(got[1].envelope, (Lines{"mail.home.example", "<>", "carl@far.example"})); // the null path
    EXPECT_EQ(got[2].envelope, (Lines{"mail.home.example", "ann@home.example", "dan@far.example"}));
    EXPECT_TRUE(outbox().empty());
    const auto rows = inMail();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].userName.toText(), "ann");
    // The notice has to name the failed recipient, carry the server's 550 reply and quote the
    // Message-ID of the original, so the sender can tell which mail it was.
    EXPECT_NE(rows[0].data.find("refused@far.example"), std::string::npos);
    EXPECT_NE(rows[0].data.find("550"), std::string::npos);
    EXPECT_NE(rows[0].data.find("Message-ID: <c1@home.example>"), std::string::npos);
    EXPECT_TRUE(logged("Mail to refused@far.example returned to ann"));
    // The returned mail left the outbox as well but does not count as sent.
    EXPECT_TRUE(logged("Provider session ended: 3 sent, 0 fetched"));
}

// One recipient refused for now, one for good, one taken: the log keeps its error line and says
// what became of each row.
TEST_F(ProviderSessionTest, APartlySentOutboxIsCountedInTheLog) {
    SUITE_REQUIRE(haveSmtpPeer(), "python3-aiosmtpd");
    SmtpPeer smtp;
    ASSERT_TRUE(smtp.start("accept"));
    queue("ann@home.example", "later@far.example", "Subject: a\r\n\r\nwaits\r\n");
    queue("ann@home.example", "bob@far.example", "Subject: b\r\n\r\ngoes\r\n");
    queue("ann@home.example", "refused@far.example", "Subject: c\r\n\r\nreturns\r\n");
    ctx.settings.SendReceive = 2;
    ctx.settings.SmtpServer = "127.0.0.1:" + std::to_string(smtp.port);

    runSession();

    EXPECT_EQ(smtp.received().size(), 1u);
    // The temporary refusal keeps its row and raises the count from 0 to 1. The other two rows are
    // gone, one delivered and one returned.
    EXPECT_EQ(outbox(), (std::vector<std::pair<std::string, long>>{{"later@far.example", 1}}));
    // Searches for the exact line, with its trailing blank, because the summary is expected
    // directly after it.
    const auto error = std::find(log.begin(), log.end(), "Error while sending Mail ");
    ASSERT_NE(error, log.end());
    // The next line is dereferenced below, so it must be known to exist.
    ASSERT_NE(error + 1, log.end());
    EXPECT_EQ(*(error + 1), "Outbox: 1 sent, 1 kept for later, 1 returned to the sender");
}

TEST_F(ProviderSessionTest, ARowOutOfTriesGoesBackToItsSender) {
    SUITE_REQUIRE(haveSmtpPeer(), "python3-aiosmtpd");
    SmtpPeer smtp;
    ASSERT_TRUE(smtp.start("accept"));
    // The row starts at the limit, so the session must hand it back without offering it to the
    // server again.
    queue("ann@home.example", "bob@far.example", "Subject: old\r\n\r\nold\r\n", MAX_SEND_TRIES);
    ctx.settings.SendReceive = 2;
    ctx.settings.SmtpServer = "127.0.0.1:" + std::to_string(smtp.port);

    runSession();

    // The server is up and accepts mail, so an empty list means the mail was held back and not
    // refused.
    EXPECT_TRUE(smtp.received().empty());
    EXPECT_TRUE(outbox().empty());
    const auto rows = inMail();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].userName.toText(), "ann");
    EXPECT_NE(rows[0].data.find("bob@far.example"), std::string::npos);
}

TEST_F(ProviderSessionTest, ConnectionDroppedMidDataLeavesTheRowForTheNextTry) {
    SUITE_REQUIRE(haveSmtpPeer(), "python3-aiosmtpd");
    SmtpPeer smtp;
    ASSERT_TRUE(smtp.start("drop"));
    queue("ann@home.example", "bob@far.example", "Subject: a\r\n\r\ntext\r\n");
    ctx.settings.SendReceive = 1; // the fetch follows even though the send failed
    ctx.settings.SmtpServer = "127.0.0.1:" + std::to_string(smtp.port);

    runSession();

    // The attempt was counted although no final reply came: 0 became 1 and the mail is still
    // queued. A lost connection says nothing against the recipient, so the mailbox table has no
    // notice either.
    EXPECT_EQ(outbox(), (std::vector<std::pair<std::string, long>>{{"bob@far.example", 1}}));
    EXPECT_TRUE(inMail().empty());
    EXPECT_TRUE(logged("The SMTP server closed the connection"));
    ASSERT_GE(log.size(), 2u);
    // This line can only come from the fetch phase, so it shows that the session went on after the
    // failed send. The test adds no POP3 account, and the fetch ends right there.
    EXPECT_EQ(log[log.size() - 2], "POP3 host not configured");
    EXPECT_EQ(log.back(), "Provider session ended: 0 sent, 0 fetched");
}

// A server that takes the connection and never says a word: the time-outs end each connection
// with a line in the event log, and the session goes on and ends.
TEST_F(ProviderSessionTest, SilentServersTimeOut) {
    platform::net::Winsock listener;
    // Holds the accepted sockets open for the whole test. Letting them go would close the
    // connections, and the session would see a close instead of silence.
    std::vector<std::unique_ptr<platform::net::Winsock>> accepted;
    listener.SetListenAddress("127.0.0.1");
    listener.SetLocalPort(0);
    listener.onConnectionRequest = [&](long requestId) {
        accepted.push_back(std::make_unique<platform::net::Winsock>());
        (void)accepted.back()->Accept(requestId);
    };
    ASSERT_TRUE(listener.Listen());
    const std::string host = "127.0.0.1:" + std::to_string(listener.LocalPort());
    queue("ann@home.example", "bob@far.example", "Subject: a\r\n\r\ntext\r\n");
    addAccount(1, host, "ann", "pw");
    ctx.settings.SendReceive = 1;
    // One listener plays both servers, so a single session meets the silence twice: first while
    // sending, then while fetching.
    ctx.settings.SmtpServer = host;
    // 300 milliseconds instead of the default 300000 keeps the test short; each of the two
    // connections has to run into it once.
    isp().InactivityTimeout = 300;

    runSession();

    EXPECT_EQ(accepted.size(), 2u);
    // The server sent no greeting, so the mail was not offered and its count stays at 0, unlike
    // the drop during the data, which counts as a try.
    EXPECT_EQ(outbox(), (std::vector<std::pair<std::string, long>>{{"bob@far.example", 0}}));
    EXPECT_TRUE(inMail().empty());
    // Each time-out names the server, and the POP3 one the account.
    EXPECT_TRUE(logged("Connection timed out (SMTP server " + host + ")"));
    EXPECT_TRUE(logged("Connection timed out (POP3 account ann at " + host + ")"));
}

} // namespace
} // namespace mail
