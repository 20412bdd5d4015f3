// The shipped server on a fresh data folder made by tarvexmail-setup (which shows the
// installation's recovery key), with its provider reached over the local network on a
// one-minute repeating schedule: the outbox reaches the provider's SMTP server (aiosmtpd) and the
// mail waiting in the provider's POP3 mailbox (Dovecot) reaches the local user, who reads it from
// the server by POP3. Nothing of the server is assembled by the test: it is the program as a
// user starts it.

#include "mail-server/core/installation_settings.h"
#include "mail-server/core/mail_database.h"
#include "mail-server/link/link_settings.h"
#include "mail-server/link/provider_peers_test_support.h"
#include "platform/net/peer_test_support.h"
#include "platform/shell/shell_test_support.h"

namespace mail::test {
namespace {

using namespace std::chrono_literals;
using platform::shell::testing::ScopedEnv;

auto* const g_application = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

// A folder of the test's own, removed at the end.
struct TestFolder {
    fs::path path = fs::path(std::getenv("XDG_RUNTIME_DIR")) /
                    ::testing::UnitTest::GetInstance()->current_test_info()->name();
    TestFolder() {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TestFolder() { fs::remove_all(path); }
};

// Runs a Python script given as text; its exit status, with its output in `output`.
int python(const fs::path& folder, const std::string& script, std::string& output) {
    writeFile(folder / "client.py", script);
    const int status = run(std::string(PYTHON) + " '" + (folder / "client.py").string() + "' >'" +
                           (folder / "client.out").string() + "' 2>&1");
    output = readFile(folder / "client.out");
    return status;
}

TEST(ProviderProgramTest, ScheduledSessionCarriesMailBothWays) {
    SUITE_REQUIRE(havePop3Peer() && haveSmtpPeer(), "dovecot-pop3d and python3-aiosmtpd");
    TestFolder dir;
    ScopedEnv secrets("SECRETS_DIR", (dir.path / "secrets").string());
    ScopedEnv registry("REGISTRY_DIR", (dir.path / "registry").string());
    const fs::path data = dir.path / "data";
    writeFile(dir.path / "admin-password", "admin-pw\n");
    writeFile(dir.path / "users", "alice\talice@home.test\talice-pw\n");
    fs::permissions(dir.path / "users", fs::perms::owner_read | fs::perms::owner_write);
    const fs::path shown = dir.path / "setup.out";
    ASSERT_EQ(run(std::string(TARVEXMAIL_SETUP) + " --folder '" + data.string() + "' --admin admin" +
                  " --admin-password-file '" + (dir.path / "admin-password").string() + "' --users '" +
                  (dir.path / "users").string() + "' >'" + shown.string() + "'"),
              0);
    // The new installation's recovery key (its database key) is shown once, and again on request.
    {
        auto installation = loadInstallationSettings(data.string());
        ASSERT_TRUE(installation) << installation.error().message;
        const std::string key = installation->databasePassword;
        ASSERT_GE(key.size(), 32u);
        EXPECT_NE(readFile(shown).find("\n" + key + "\n"), std::string::npos) << readFile(shown);
        ASSERT_EQ(run(std::string(TARVEXMAIL_SETUP) + " --folder '" + data.string() + "' --show-recovery-key >'" +
                      shown.string() + "'"),
                  0);
        EXPECT_NE(readFile(shown).find("\n" + key + "\n"), std::string::npos) << readFile(shown);
    }

    // The provider: a POP3 mailbox with one message for alice, and an SMTP server that keeps what
    // it receives.
    DovecotPeer dovecot;
    ASSERT_TRUE(dovecot.start({{"home.account", "Provider-Pw.1"}}));
    const std::string fetched = "From: Carol <carol@far.test>\r\n"
                                "To: Alice <alice@home.test>\r\n"
                                "Subject: waiting at the provider\r\n"
                                "Message-ID: <waiting.1@far.test>\r\n"
                                "\r\n"
                                "fetched by the schedule\r\n";
    ASSERT_TRUE(dovecot.save("home.account", fetched));
    SmtpPeer upstream;
    ASSERT_TRUE(upstream.start("keep"));

    // Set up as the link windows store it: a link through the local network, a one-minute
    // repeating schedule, the provider's SMTP server and one POP3 account.
    {
        auto installation = loadInstallationSettings(data.string());
        ASSERT_TRUE(installation) << installation.error().message;
        platform::data::Workspace workspace;
        auto db = workspace.openDatabase((data / MAIL_DB_FILE).string(), platform::data::OpenMode::Shared,
                                         platform::data::Access::ReadWrite,
                                         connectString(installation->databasePassword));
        ASSERT_TRUE(db) << db.error().message;
        ASSERT_TRUE(saveDunName(*db, "proxy"));
        ASSERT_TRUE(saveSmtpServer(*db, "127.0.0.1:" + std::to_string(upstream.port)));
        DialOptionsInput options;
        options.userName = "home.account";
        options.password = "Provider-Pw.1";
        options.retries = "1";
        options.maxSize = "800000";
        options.batchSize = "0";
        options.mode = 1;
        ASSERT_TRUE(saveDialOptions(*db, options));
        ASSERT_TRUE(saveSchedule(*db, "R", 1));
        ASSERT_TRUE(savePop3Account(*db, 0,
                                    {"127.0.0.1:" + std::to_string(dovecot.port), "home.account", "Provider-Pw.1"}));
        db->close();
        workspace.close();
    }

    const int pop3 = freePort();
    const int smtp = freePort();
    const fs::path log = dir.path / "server.log";
    // Asked to stop (SIGTERM) at the end, as a service manager would.
    platform::net::test::PeerProcess server;
    ASSERT_TRUE(server.start({TARVEXMAIL, "--folder", data.string(), "--pop3-port", std::to_string(pop3),
                              "--smtp-port", std::to_string(smtp), "--listen-address", "127.0.0.1", "-platform",
                              "offscreen"},
                             log));

    // Alice sends mail to an outside address: it waits in the outbox for the next session.
    std::string output;
    ASSERT_EQ(python(dir.path,
                     "import smtplib, time\n"
                     "for attempt in range(600):\n"
                     "    try:\n"
                     "        s = smtplib.SMTP('127.0.0.1', " + std::to_string(smtp) + ", timeout=60)\n"
                     "        break\n"
                     "    except OSError:\n"
                     "        time.sleep(0.1)\n"
                     "s.sendmail('alice@home.test', ['dave@far.test'],\n"
                     "           b'From: alice@home.test\\r\\nTo: dave@far.test\\r\\n"
                     "Subject: to the outside\\r\\n\\r\\nsent by the schedule\\r\\n')\n"
                     "s.quit()\n",
                     output),
              0)
        << output << readFile(log);

    // The first tick of the schedule comes a minute after the start (a coarse timer may make it
    // the second): the limit only guards against a hang.
    const auto deadline = std::chrono::steady_clock::now() + 240s;
    while (upstream.received().empty() && std::chrono::steady_clock::now() < deadline && server.running()) {
        std::this_thread::sleep_for(200ms);
    }
    const auto sent = upstream.received();
    ASSERT_EQ(sent.size(), 1u) << readFile(log);
    EXPECT_NE(sent[0].text.find("sent by the schedule"), std::string::npos) << sent[0].text;
    EXPECT_EQ(sent[0].envelope.at(1), "alice@home.test");
    EXPECT_EQ(sent[0].envelope.at(2), "dave@far.test");

    // The same session fetched the provider's mailbox (emptying it) and distributed the message.
    const std::string retrieve = "import poplib, sys, time\n"
                                 "for attempt in range(1200):\n"
                                 "    p = poplib.POP3('127.0.0.1', " + std::to_string(pop3) + ", timeout=60)\n"
                                 "    p.user('alice'); p.pass_('alice-pw')\n"
                                 "    if p.stat()[0] > 0:\n"
                                 "        break\n"
                                 "    p.quit(); time.sleep(0.1)\n"
                                 "else:\n"
                                 "    sys.exit('nothing arrived')\n"
                                 "sys.stdout.buffer.write(b'\\r\\n'.join(p.retr(1)[1]))\n"
                                 "p.quit()\n";
    ASSERT_EQ(python(dir.path, retrieve, output), 0) << output << readFile(log);
    EXPECT_NE(output.find("Message-ID: <waiting.1@far.test>"), std::string::npos) << output;
    EXPECT_NE(output.find("fetched by the schedule"), std::string::npos) << output;
    EXPECT_TRUE(dovecot.mailbox("home.account").empty());
    EXPECT_TRUE(server.running()) << readFile(log);
}

} // namespace
} // namespace mail::test
