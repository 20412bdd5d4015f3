// The whole road of one message: curl submits it to the local SMTP session for an outside
// address, Dial Now brings up the local-network link, the provider session sends it to the upstream SMTP server (aiosmtpd, which puts it
// into a Dovecot mailbox), fetches it back from Dovecot's POP3 server, the distribution files it
// by the user's alias, and Python's poplib reads it from the local POP3 session.

#include "mail-server/core/mail_forms.h"
#include "mail-server/link/frm_app_timer.h"
#include "mail-server/link/frm_isp_client.h"
#include "mail-server/link/frm_ras_dial.h"
#include "mail-server/link/provider_peers_test_support.h"

namespace mail::test {
namespace {

auto* const g_application = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

class ProviderRoadTest : public MailFixture {};

TEST_F(ProviderRoadTest, MessageGoesUpstreamAndComesBackIntact) {
    SUITE_REQUIRE(havePop3Peer() && haveSmtpPeer() && fs::exists("/usr/bin/curl"),
                  "dovecot-pop3d, python3-aiosmtpd or curl");
    DovecotPeer dovecot;
    ASSERT_TRUE(dovecot.start({{"Alice.Far", "Far-Pw.9"}}));
    SmtpPeer upstream;
    ASSERT_TRUE(upstream.start("deliver", "'" + dovecot.config() + "' Alice.Far"));
    ASSERT_TRUE(ctx.dbs.mailDb.execute("INSERT INTO AliasEMails (User_Name, Alias_Email) VALUES (?, ?)",
                                       {Variant("alice"), Variant("alice@far.test")}));

    // 1. Submitted to the local SMTP session for an outside address: it waits in the outbox.
    const std::string submitted = "From: Alice <alice@home.test>\r\n"
                                  "To: Alice far away <alice@far.test>\r\n"
                                  "Subject: the whole road\r\n"
                                  "Message-ID: <road.1@home.test>\r\n"
                                  "\r\n"
                                  ".a line that starts with a dot\r\n"
                                  "..and one with two\r\n"
                                  "8-bit: gr\xc3\xbc\xc3\x9f" "e\r\n";
    writeFile(m_folder / "message.eml", submitted);
    {
        SessionServer local(ctx);
        const int sent = runWhileServing("curl -sS --url smtp://127.0.0.1:" + std::to_string(local.smtpPort()) +
                                         " --mail-from alice@home.test --mail-rcpt alice@far.test --upload-file '" +
                                         (m_folder / "message.eml").string() + "' >'" +
                                         (m_folder / "curl.out").string() + "' 2>&1");
        ASSERT_EQ(sent, 0) << readFile(m_folder / "curl.out");
        ASSERT_TRUE(local.settle());
    }
    ASSERT_EQ(rows("SELECT [To], [From] FROM OutMail"),
              (std::vector<std::vector<std::string>>{{"alice@far.test", "alice@home.test"}}));

    // 2. Dial Now over the local-network link: the link window checks the network, hands over to
    // the provider session, which sends upstream, fetches back and distributes, then hangs up.
    ctx.settings.DunName = "proxy";
    ctx.settings.SendReceive = 1;
    ctx.settings.SmtpServer = "127.0.0.1:" + std::to_string(upstream.port);
    ASSERT_TRUE(ctx.dbs.mailDb.execute(
        "INSERT INTO POP3 (Server_ID, Server_Address, Username, Password) VALUES (1, ?, 'Alice.Far', 'Far-Pw.9')",
        {Variant("127.0.0.1:" + std::to_string(dovecot.port))}));
    // The windows the table makes itself, as in the program: the link window makes the session.
    MailForms forms(ctx);
    forms.appTimer->Timer1.setInterval(0);
    forms.rasDial->Load();
    ASSERT_TRUE(spinUntil([&] { return forms.ispClient.existing() != nullptr; })) << "no provider session";
    ASSERT_TRUE(spinUntil([&] { return !forms.rasDial->Loaded() && !forms.ispClient->Loaded(); }))
        << "the link did not end";
    EXPECT_TRUE(rows("SELECT OutMailID FROM OutMail").empty());
    ASSERT_EQ(upstream.received().size(), 1u);
    EXPECT_TRUE(dovecot.mailbox("Alice.Far").empty());
    ASSERT_EQ(rows("SELECT User_Name FROM InMail"), (std::vector<std::vector<std::string>>{{"alice"}}));

    // 3. Alice's mail client reads it from the local POP3 session.
    {
        SessionServer local(ctx);
        const auto retrieved = m_folder / "retrieved.eml";
        const std::string script = "import poplib\n"
                                   "p = poplib.POP3('127.0.0.1', " + std::to_string(local.pop3Port()) +
                                   ", timeout=60)\n"
                                   "p.user('alice'); p.pass_('alice-pw')\n"
                                   "resp, lines, octets = p.retr(1)\n"
                                   "open('" + retrieved.string() + "', 'wb').write(b''.join(l + b'\\r\\n' for l in lines))\n"
                                   "p.quit()\n";
        writeFile(m_folder / "retrieve.py", script);
        ASSERT_EQ(runWhileServing(std::string(PYTHON) + " '" + (m_folder / "retrieve.py").string() + "' >'" +
                                  (m_folder / "python.out").string() + "' 2>&1"),
                  0)
            << readFile(m_folder / "python.out");
        ASSERT_TRUE(local.settle());
        // The local SMTP session put its Received: field on top; everything after it is the
        // submitted text, byte for byte.
        const std::string text = readFile(retrieved);
        ASSERT_EQ(text.rfind("Received: ", 0), 0u) << text.substr(0, 200);
        ASSERT_GE(text.size(), submitted.size());
        EXPECT_EQ(text.substr(text.size() - submitted.size()), submitted);
    }
}

} // namespace
} // namespace mail::test
