// Large messages in sealed files of their own: stored over SMTP, served over POP3, deleted, kept
// whole through a crash at any step, and damaged files refused without harm to other messages.

#include "mail-server/core/message_bodies.h"

#include "mail-server/core/message_commits.h"
#include "mail-server/core/message_text.h"
#include "mail-server/core/session_test_support.h"
#include "mail-server/core/space_reserve.h"
#include "mail-server/core/store_backends.h"
#include "platform/secrets/sealed_file.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace mail::test {
namespace {

// Initialising this variable registers the environment before main runs, which is the point at
// which GoogleTest needs to know it. GoogleTest takes ownership of the pointer, so nothing here
// may delete it. The copy of the program started by the crash test registers its own in the same
// way.
auto* const g_application = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

using platform::Status;

// Set in the copy of this program that the crash test starts: the folder and the step to die at.
constexpr const char* CHILD_FOLDER = "MESSAGE_BODIES_CHILD_FOLDER";
constexpr const char* CHILD_STEP = "MESSAGE_BODIES_CHILD_STEP";

// A message text of about size octets whose lines are all different, so any piece of it found in
// a file means plain text on disk.
std::string largeText(std::size_t size, const std::string& subject = "large") {
    std::string text = "From: Alice <alice@home.test>\r\nTo: bob@home.test\r\nSubject: " + subject + "\r\n\r\n";
    // Only whole lines are added, so for a size beyond the header the result can exceed size by up
    // to one line. A caller that needs an exact length has to cut it, as the threshold test does.
    for (std::size_t i = 0; text.size() < size; ++i) {
        text += "Line " + std::to_string(i) + " of the " + subject + " message, .dots and all\r\n";
    }
    return text;
}

class MessageBodiesTest : public MailFixture {
protected:
    // In the crash test's child openChildFolder takes up the folder named in the environment, and
    // the normal set-up is skipped. The child then works on its parent's database, and the parent
    // can inspect what the child left behind.
    void SetUp() override {
        if (!openChildFolder(CHILD_FOLDER)) {
            MailFixture::SetUp();
        }
    }

    SmtpTransaction transaction(const std::string& text, std::vector<LocalRecipient> locals = {{"alice@home.test", "alice"}}) {
        return receivedTransaction(text, std::move(locals));
    }
    fs::path bodies() const { return bodiesFolder(m_folder.string()); }
    std::vector<std::string> bodyFiles() const {
        std::vector<std::string> names;
        std::error_code ec;
        // With the error code given, a missing bodies folder yields an empty list instead of an
        // exception, so tests may call this before any large message was stored. A directory has
        // no defined order, hence the sort below.
        for (const auto& entry : fs::directory_iterator(bodies(), ec)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // The POP3 view of a mailbox and the texts it serves (errors as "error: ...").
    std::vector<std::string> retrieveAll(const std::string& owner) {
        Pop3StoreBackend pop3(ctx);
        auto listed = pop3.listMailbox(owner);
        EXPECT_TRUE(listed);
        std::vector<std::string> texts;
        for (const auto& entry : listed.valueOr({})) {
            auto text = pop3.readMessage(owner, entry.id);
            // A failed read keeps its place in the list, so a test can check by index that the
            // messages before and after a damaged one are still served whole.
            texts.push_back(text ? *text : "error: " + text.error().message);
        }
        return texts;
    }
};

TEST_F(MessageBodiesTest, LargeMessagesGoToSealedFilesAndSmallOnesStayInTheRow) {
    SmtpStoreBackend smtp(ctx);
    // The stored message is this trace field followed by the text, so its length is measured first
    // and taken off each wanted size. That works only while the field is equally long for every
    // transaction, which the size assertion below checks.
    const std::string trace = transaction("").traceField;
    struct Case {
        const char* what;
        std::size_t storedSize;
        bool inFile;
    };
    const Case cases[] = {
        {"small", 2000, false},
        {"one octet below the threshold", BODY_FILE_THRESHOLD - 1, false},
        {"at the threshold", BODY_FILE_THRESHOLD, true},
        {"a megabyte", 1024 * 1024, true},
    };
    std::string damagedName;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(ctx.dbs.mailDb.execute("DELETE FROM InMail"));
        std::string text = largeText(c.storedSize - trace.size(), c.what);
        // Cutting two octets short and adding a line end gives exactly the wanted size even when
        // the cut falls inside a line. For 65536 octets with a trace field of T octets, the text
        // is cut to 65534 - T and ends up at 65536 - T.
        text.resize(c.storedSize - trace.size() - 2);
        text += "\r\n";
        const auto t = transaction(text, {{"alice@home.test", "alice"}, {"bob@home.test", "bob"}});
        ASSERT_TRUE(smtp.storeMessage(t));
        const std::string stored = t.storedMessage();
        ASSERT_EQ(stored.size(), c.storedSize);
        const auto inMail = rows("SELECT Data, [Size], User_Name FROM InMail ORDER BY InMailID");
        ASSERT_EQ(inMail.size(), 2U);
        for (const auto& row : inMail) {
            // The boundary is inclusive: 65535 octets stay in Data, 65536 leave it empty. Size
            // must still give the full length in both cases, since an empty Data no longer tells
            // it.
            EXPECT_EQ(row[0].empty(), c.inFile);
            EXPECT_EQ(row[1], std::to_string(stored.size()));
        }
        EXPECT_EQ(rows("SELECT Msg_Uid FROM MessageBodies").size(), c.inFile ? 2U : 0U);
        if (c.inFile) {
            // Both mailboxes name one file, which holds no line of the text.
            const auto files = bodyFiles();
            ASSERT_EQ(files.size(), 1U);
            const std::string onDisk = readFile(bodies() / files[0]);
            EXPECT_EQ(onDisk.find("Line 100 of the"), std::string::npos);
            EXPECT_EQ(onDisk.find("Subject:"), std::string::npos);
            EXPECT_EQ(fs::status(bodies() / files[0]).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write);
            EXPECT_EQ(fs::status(bodies()).permissions() & fs::perms::all, fs::perms::owner_all);
        }
        EXPECT_EQ(retrieveAll("alice"), std::vector<std::string>{stored});
        EXPECT_EQ(retrieveAll("bob"), std::vector<std::string>{stored});
        // The key is nowhere in the columns an administration grid shows.
        for (const auto& row : rows("SELECT * FROM InMail")) {
            // For the small cases MessageBodies is empty and this loop checks nothing; for the
            // large ones both rows' keys are compared with every column of both InMail rows.
            for (const auto& key : rows("SELECT Body_Key FROM MessageBodies")) {
                EXPECT_EQ(std::find(row.begin(), row.end(), key[0]), row.end());
            }
        }
        ASSERT_TRUE(ctx.dbs.mailDb.execute("DELETE FROM InMail"));
        // The rows have to go first: their deletion cascades to MessageBodies, and only then does
        // no row name the file. In the other order the file would stay, and the next large case
        // would find two files instead of one.
        removeUnreferencedBodies(ctx.dbs.mailDb, bodyFiles());
    }
}

TEST_F(MessageBodiesTest, CurlSendsALargeMessageThatCurlRetrievesAndDeletesOverPop3) {
    SessionServer server(ctx);
    const std::string text = largeText(300000);
    writeFile(m_folder / "large.eml", text);
    // Both recipients are named in one SMTP transaction, so the server receives the text once and
    // has to share one file between two mailbox rows.
    const std::string smtp = "curl -sS --url smtp://127.0.0.1:" + std::to_string(server.smtpPort()) +
                             " --mail-from carol@outside.test --mail-rcpt alice@home.test --mail-rcpt bob@home.test"
                             " --upload-file " + (m_folder / "large.eml").string();
    ASSERT_EQ(runWhileServing(smtp + " >" + (m_folder / "curl.out").string() + " 2>&1"), 0)
        << readFile(m_folder / "curl.out");
    ASSERT_TRUE(server.settle());
    ASSERT_EQ(bodyFiles().size(), 1U);
    const auto stored = rows("SELECT Data, [Size] FROM InMail WHERE User_Name = 'alice'");
    ASSERT_EQ(stored.size(), 1U);
    EXPECT_EQ(stored[0][0], "");

    const std::string pop3 = "pop3://127.0.0.1:" + std::to_string(server.pop3Port());
    const std::string retr = (m_folder / "retr.out").string();
    ASSERT_EQ(runWhileServing("curl -sS -u alice:alice-pw " + pop3 + "/1 >" + retr + " 2>&1"), 0) << readFile(retr);
    const std::string retrieved = readFile(retr);
    EXPECT_EQ(std::to_string(retrieved.size()), stored[0][1]);
    ASSERT_EQ(retrieved.rfind("Received: from ", 0), 0U);
    // The server puts its own Received field in front, so the sent text is compared with the end
    // of what came back, while the field is checked only by its start.
    EXPECT_EQ(retrieved.substr(retrieved.size() - text.size()), text);

    // Deleting alice's copy takes her row and key; bob's copy still needs the file.
    const std::string dele = (m_folder / "dele.out").string();
    // The -I option keeps curl from waiting for a multi-line reply, as DELE answers with a single
    // line. POP3 carries out the deletion only when the session ends with QUIT, so the rows are
    // looked at after the server has settled.
    ASSERT_EQ(runWhileServing("curl -sS -u alice:alice-pw -X DELE -I " + pop3 + "/1 >" + dele + " 2>&1"), 0)
        << readFile(dele);
    ASSERT_TRUE(server.settle());
    EXPECT_TRUE(rows("SELECT InMailID FROM InMail WHERE User_Name = 'alice'").empty());
    EXPECT_EQ(rows("SELECT Msg_Uid FROM MessageBodies").size(), 1U);
    ASSERT_EQ(bodyFiles().size(), 1U);
    ASSERT_EQ(runWhileServing("curl -sS -u bob:'b0b pw' -X DELE -I " + pop3 + "/1 >" + dele + " 2>&1"), 0)
        << readFile(dele);
    ASSERT_TRUE(server.settle());
    EXPECT_TRUE(rows("SELECT InMailID FROM InMail").empty());
    EXPECT_TRUE(rows("SELECT Msg_Uid FROM MessageBodies").empty());
    EXPECT_TRUE(bodyFiles().empty());
}

// A client that asks for a large message and does not read it yet, while another is served; then
// it reads the whole. A file damaged past its first chunks: what came before goes out, the reply
// never ends, the connection closes.
constexpr const char* SLOW_READER_PY = R"PY(
import socket, sys, time
port = int(sys.argv[1])
def login(user, password):
    c = socket.create_connection(("127.0.0.1", port), timeout=60)
    c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
    f = c.makefile("rb")
    f.readline()
    c.sendall(b"USER " + user + b"\r\nPASS " + password + b"\r\n")
    f.readline(); f.readline()
    return c, f
slow, slow_f = login(b"alice", b"alice-pw")
slow.sendall(b"RETR 1\r\n")
time.sleep(0.5)
other, other_f = login(b"bob", b"b0b pw")
other.sendall(b"NOOP\r\n")
print("noop=" + other_f.readline().decode().rstrip())
other.sendall(b"QUIT\r\n")
other_f.readline()
data = b""
while True:
    piece = slow_f.read1(65536)
    if not piece:
        break
    data += piece
    if data.endswith(b"\r\n.\r\n"):
        break
open(sys.argv[2], "wb").write(data)
slow.sendall(b"QUIT\r\n")
)PY";

TEST_F(MessageBodiesTest, ALargeMessageIsReadAsItsClientTakesItAndADamagedOneIsNeverEnded) {
    SmtpStoreBackend smtp(ctx);
    // At 4 MiB the message is far larger than the 64 KiB receive buffer the script asks for, so
    // the server cannot hand over everything while the client sleeps and has to continue later.
    const auto stored = transaction(largeText(4 * 1024 * 1024, "slow"));
    ASSERT_TRUE(smtp.storeMessage(stored));
    // Bob needs only a login and a NOOP, but his mailbox gets a small message that stays in its
    // row. That leaves exactly one body file, which the damaging step below can pick without
    // searching.
    ASSERT_TRUE(smtp.storeMessage(transaction("Subject: small\r\n\r\nfor bob\r\n", {{"bob@home.test", "bob"}})));
    ASSERT_EQ(bodyFiles().size(), 1U);
    writeFile(m_folder / "slow.py", SLOW_READER_PY);
    // The whole message must be served first, because the damage is written into the same stored
    // file and is not undone. Each round starts its own server on the same mailbox.
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "whole");
        if (damaged) {
            const fs::path file = bodies() / bodyFiles().front();
            std::string bytes = readFile(file);
            // The offset skips 28 octets at the start of the file and three chunks of 65553 octets
            // each, then goes 10 octets into the next: 28 + 196659 + 10 = 196697. Flipping one bit
            // there leaves the first three chunks readable, so the reply has already begun when
            // the damage is met.
            bytes[4 + 24 + 3 * (65536 + 17) + 10] ^= 0x20; // in the fourth chunk
            writeFile(file, bytes);
        }
        SessionServer server(ctx);
        const std::string out = (m_folder / "slow.out").string();
        ASSERT_EQ(runWhileServing("/usr/bin/python3 " + (m_folder / "slow.py").string() + " " +
                                  std::to_string(server.pop3Port()) + " " + (m_folder / "retr").string() + " >" + out +
                                  " 2>&1"),
                  0)
            << readFile(out);
        EXPECT_EQ(readFile(out), "noop=+OK\n") << "another session is served while the text waits";
        const std::string retrieved = readFile(m_folder / "retr");
        const std::string text = stored.storedMessage();
        // The status line gives the size before dot-stuffing, so it is the length of the stored
        // message and not the number of octets sent.
        const std::string head = "+OK " + std::to_string(text.size()) + " octets\r\n";
        ASSERT_EQ(retrieved.rfind(head, 0), 0U);
        if (!damaged) {
            EXPECT_EQ(retrieved, head + dotStuff(text));
        } else {
            // Three whole chunks went out (stuffed), and nothing ends the reply.
            EXPECT_GE(retrieved.size(), head.size() + 3 * 65536);
            // Together with the lower bound of 196608 octets after the status line, this shows
            // that sending stopped partway. The script ended because the connection closed, since
            // it would otherwise have waited for the closing dot line.
            EXPECT_LT(retrieved.size(), head.size() + text.size());
            EXPECT_NE(retrieved.substr(retrieved.size() - 5), "\r\n.\r\n");
            // All pending events are searched, not just the last one, so an event logged after the
            // failed read does not hide it.
            EXPECT_TRUE(std::any_of(ctx.pendingEvents.begin(), ctx.pendingEvents.end(), [](const std::string& line) {
                return line.rfind("POP3 Server Error: a message of alice cannot be read", 0) == 0;
            })) << ::testing::PrintToString(ctx.pendingEvents);
        }
        ASSERT_TRUE(server.settle());
    }
}

TEST_F(MessageBodiesTest, ADamagedOrMissingFileFailsOnlyItsOwnMessage) {
    SmtpStoreBackend smtp(ctx);
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> damage;
    };
    // The three cases fail at different places: a bit flipped in the middle, an end that is
    // missing, and a file that cannot be opened. With 200000 octets of text the fourth chunk holds
    // at least 200000 - 196608 = 3392 octets, so cutting 1000 falls inside that last chunk.
    const Case cases[] = {
        {"one byte changed",
         [](const fs::path& file) {
             std::string bytes = readFile(file);
             bytes[bytes.size() / 2] ^= 0x20;
             writeFile(file, bytes);
         }},
        {"cut short", [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) - 1000); }},
        {"missing", [](const fs::path& file) { fs::remove(file); }},
    };
    std::string damagedName;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(ctx.dbs.mailDb.execute("DELETE FROM InMail"));
        for (const auto& name : bodyFiles()) {
            fs::remove(bodies() / name);
        }
        const auto first = transaction(largeText(200000, "first"));
        ASSERT_TRUE(smtp.storeMessage(first));
        // The name has to be taken while the first message's file is the only one. Names are
        // random, so once the third message is stored the sorted list no longer tells which file
        // belongs to which message.
        const auto damaged = bodyFiles().at(0);
        damagedName = damaged;
        const auto small = transaction("Subject: small\r\n\r\nsmall\r\n");
        const auto last = transaction(largeText(200000, "last"));
        ASSERT_TRUE(smtp.storeMessage(small));
        ASSERT_TRUE(smtp.storeMessage(last));
        c.damage(bodies() / damaged);
        // Events from storing are dropped here, so the one checked below comes from reading the
        // mailbox. Reading the two undamaged messages afterwards must log nothing, or it would
        // replace the text that is checked.
        ctx.lastEventText.clear();

        const auto texts = retrieveAll("alice");
        ASSERT_EQ(texts.size(), 3U);
        EXPECT_EQ(texts[0].rfind("error: ", 0), 0U) << texts[0].substr(0, 100);
        EXPECT_EQ(texts[1], small.storedMessage());
        EXPECT_EQ(texts[2], last.storedMessage());
        EXPECT_EQ(ctx.lastEventText.rfind("POP3 Server Error: a message of alice cannot be read", 0), 0U)
            << ctx.lastEventText;
    }

    // Over the wire the damaged message is an -ERR, and the session goes on: also when the file
    // opens and only its first chunk shows that it was sealed under another key.
    auto otherKey = platform::secrets::newFileKey();
    ASSERT_TRUE(otherKey);
    // The last case removed this file, so a new one is written under the same name while the row
    // in MessageBodies still holds the old key. The file is well formed, and only decrypting its
    // first chunk can show that it does not belong to the row.
    ASSERT_TRUE(platform::secrets::writeSealedFile((bodies() / damagedName).string(), *otherKey, largeText(200000)));
    SessionServer server(ctx);
    const std::string out = (m_folder / "retr.out").string();
    writeFile(m_folder / "retr.py",
              "import poplib, sys\n"
              "p = poplib.POP3('127.0.0.1', int(sys.argv[1]), timeout=60)\n"
              "p.user('alice'); p.pass_('alice-pw')\n"
              "try:\n    p.retr(1); print('served')\nexcept poplib.error_proto as e:\n    print(e)\n"
              "open(sys.argv[2], 'wb').write(b''.join(l + b'\\r\\n' for l in p.retr(3)[1]))\n"
              "p.quit()\n");
    ASSERT_EQ(runWhileServing("/usr/bin/python3 " + (m_folder / "retr.py").string() + " " +
                              std::to_string(server.pop3Port()) + " " + (m_folder / "third").string() + " >" + out +
                              " 2>&1"),
              0)
        << readFile(out);
    // The script prints the refusal and then fetches message 3 over the same connection. The exact
    // match also shows that no status line of success was sent before the first chunk had been
    // checked.
    EXPECT_EQ(readFile(out), "b'-ERR Message cannot be read'\n");
    EXPECT_EQ(readFile(m_folder / "third"), transaction(largeText(200000, "last")).storedMessage());
    ASSERT_TRUE(server.settle());
}

TEST_F(MessageBodiesTest, CleanupRemovesOnlyFilesNoRowNames) {
    SmtpStoreBackend smtp(ctx);
    const auto kept = transaction(largeText(100000));
    ASSERT_TRUE(smtp.storeMessage(kept));
    const auto named = bodyFiles();
    ASSERT_EQ(named.size(), 1U);
    // This name has the form of a real body file and the next one does not; the cleanup must
    // remove both, as no row names either.
    writeFile(bodies() / "0123456789abcdef0123456789abcdef", "left by a message that never committed");
    writeFile(bodies() / "half.tmp", "half");
    // A row deleted outside the POP3 path (the administration) leaves its file for the cleanup.
    const auto deleted = transaction(largeText(100000, "deleted"), {{"bob@home.test", "bob"}});
    ASSERT_TRUE(smtp.storeMessage(deleted));
    ASSERT_TRUE(ctx.dbs.mailDb.execute("DELETE FROM InMail WHERE User_Name = 'bob'"));
    EXPECT_TRUE(rows("SELECT Msg_Uid FROM MessageBodies WHERE File_Name <> ?", {Variant(named[0])}).empty());
    // The four are the kept message's file, the two written by hand and the one of bob's deleted
    // message. Deleting by SQL took bob's MessageBodies row through the cascade but did not touch
    // the folder.
    EXPECT_EQ(bodyFiles().size(), 4U);

    auto removed = removeOrphanBodies(ctx.dbs.mailDb);
    ASSERT_TRUE(removed) << removed.error().message;
    EXPECT_EQ(*removed, 3U);
    EXPECT_EQ(bodyFiles(), named);
    EXPECT_EQ(retrieveAll("alice"), std::vector<std::string>{kept.storedMessage()});
}

// TOP of a message in a file is its top, whether the header ends or not, with the lines asked
// for or fewer than that: the same text RETR would give, cut where the top ends.
TEST_F(MessageBodiesTest, TheTopOfALargeMessageIsCutFromItsFile) {
    SmtpStoreBackend smtp(ctx);
    std::string headerOnly = "From: Alice <alice@home.test>\r\nSubject: no body\r\n";
    // No empty line is ever added, so the header has no end and any TOP must return the whole
    // message. Going past 300000 octets makes the search for that end run over several chunks.
    for (int i = 0; headerOnly.size() < 300000; ++i) {
        headerOnly += "X-Filler-" + std::to_string(i) + ": a header field that never ends the header\r\n";
    }
    const auto withBody = transaction(largeText(300000, "with body"));
    const auto withoutBody = transaction(headerOnly);
    ASSERT_TRUE(smtp.storeMessage(withBody));
    ASSERT_TRUE(smtp.storeMessage(withoutBody));
    ASSERT_EQ(bodyFiles().size(), 2U);
    SessionServer server(ctx);
    writeFile(m_folder / "top.py",
              "import poplib, sys\n"
              "p = poplib.POP3('127.0.0.1', int(sys.argv[1]), timeout=60)\n"
              "p.user('alice'); p.pass_('alice-pw')\n"
              "for n, lines in ((1, 2), (2, 0), (2, 5), (1, 100000)):\n"
              "    top = b''.join(l + b'\\r\\n' for l in p.top(n, lines)[1])\n"
              "    open('%s/top-%d-%d' % (sys.argv[2], n, lines), 'wb').write(top)\n"
              "p.quit()\n");
    const std::string out = (m_folder / "top.out").string();
    ASSERT_EQ(runWhileServing("/usr/bin/python3 " + (m_folder / "top.py").string() + " " +
                              std::to_string(server.pop3Port()) + " " + m_folder.string() + " >" + out + " 2>&1"),
              0)
        << readFile(out);
    const std::string first = withBody.storedMessage();
    const std::string second = withoutBody.storedMessage();
    struct Case {
        const char* file;
        std::string expected;
    };
    // The third argument of the file name is the number of body lines asked for. A line of the
    // first message takes at least 48 octets, so 300000 octets hold at most about 6250 lines;
    // asking for 100000 must give the whole message and no error.
    const Case cases[] = {
        {"top-1-2", std::string(messageTop(first, 2))},
        {"top-2-0", second},
        {"top-2-5", second},
        {"top-1-100000", first},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // poplib takes the stuffing off.
        EXPECT_TRUE(readFile(m_folder / c.file) == c.expected) << readFile(m_folder / c.file).size() << " octets";
    }
    ASSERT_TRUE(server.settle());
}

// Links in the data folder lead nowhere: the sweep, the body files and the space reserve each
// refuse one instead of working on what it leads to.
TEST_F(MessageBodiesTest, NoLinkInTheDataFolderIsFollowed) {
    const fs::path elsewhere = m_folder / "elsewhere";
    fs::create_directories(elsewhere);
    // The name looks like a body file that no row names, so a sweep following the link would
    // delete it. The listing below would then miss it.
    writeFile(elsewhere / "0123456789abcdef0123456789abcdef", "a file of someone else's");
    writeFile(elsewhere / "letter", "a letter");
    fs::remove_all(bodies());
    // The real folder has to be removed first, since a link cannot be created where something
    // already exists.
    fs::create_directory_symlink(elsewhere, bodies());

    auto removed = removeOrphanBodies(ctx.dbs.mailDb);
    ASSERT_FALSE(removed);
    EXPECT_NE(removed.error().message.find("is no folder of the server's own"), std::string::npos);
    SmtpStoreBackend smtp(ctx);
    // Storing must fail outright here: writing through the link would put the message elsewhere,
    // which the listing below would show as an extra file.
    EXPECT_FALSE(smtp.storeMessage(transaction(largeText(100000))));
    EXPECT_FALSE(makeBodiesFolder(m_folder.string()));
    const auto elsewhereFiles = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(elsewhere)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(elsewhereFiles(), (std::vector<std::string>{"0123456789abcdef0123456789abcdef", "letter"}));

    // Links inside the bodies folder are no body files: left alone, their targets too.
    fs::remove(bodies());
    // Removing the link left its target alone, so a real folder can now take its place for the
    // second half of the test.
    fs::create_directories(bodies());
    fs::create_symlink(elsewhere / "letter", bodies() / "fedcba9876543210fedcba9876543210");
    removed = removeOrphanBodies(ctx.dbs.mailDb);
    ASSERT_TRUE(removed) << removed.error().message;
    // The link has a body file's name and no row names it, yet it is neither removed nor counted.
    EXPECT_EQ(*removed, 0U);
    EXPECT_EQ(readFile(elsewhere / "letter"), "a letter");

    const fs::path reserve = m_folder / SPACE_RESERVE_FILE;
    // Any reserve already present is removed so that the link can take its name; removing a
    // missing file is no error.
    fs::remove(reserve);
    fs::create_symlink(elsewhere / "letter", reserve);
    EXPECT_FALSE(makeSpaceReserve(m_folder.string()));
    EXPECT_FALSE(hasSpaceReserve(m_folder.string()));
    EXPECT_FALSE(restoreSpaceReserve(m_folder.string()));
    EXPECT_EQ(readFile(elsewhere / "letter"), "a letter");
}

TEST_F(MessageBodiesTest, TheAnswerComesOnlyOnceFileAndRowsAreOnDisk) {
    SmtpStoreBackend smtp(ctx);
    std::vector<std::optional<Status>> answers(3);
    std::vector<std::string> texts;
    for (int i = 0; i < 3; ++i) {
        // The transaction is built twice, once for the expected text and once to hand over, so the
        // comparison at the end relies on both having the same trace field.
        texts.push_back(transaction(largeText(150000, "message " + std::to_string(i))).storedMessage());
        // The callback runs after this loop has moved on, so i is captured by value. The rest is
        // captured by reference and must outlive every callback, which is why the test waits for
        // all three answers before going on.
        smtp.storeMessageLater(transaction(largeText(150000, "message " + std::to_string(i))),
                               [&, i](Status s) {
                                   // At the answer its row is committed and every row's file is there.
                                   const auto stored = rows("SELECT InMailID FROM InMail").size();
                                   EXPECT_GE(stored, 1U);
                                   // Several messages may be committed by the time the first
                                   // answer comes, so the counts are compared with each other and
                                   // not with a fixed number. A file may still be waiting for its
                                   // row, but no row may be without its file.
                                   EXPECT_GE(bodyFiles().size(), stored);
                                   answers[i] = std::move(s);
                               });
    }
    EXPECT_FALSE(answers[0]) << "answered before anything was written";
    ASSERT_TRUE(spinUntil([&] { return answers[0] && answers[1] && answers[2]; }));
    for (const auto& answer : answers) {
        EXPECT_TRUE(*answer);
    }
    EXPECT_EQ(bodyFiles().size(), 3U);
    auto retrieved = retrieveAll("alice");
    // The messages need not be committed in the order they were handed over, so both lists are
    // sorted before they are compared.
    std::sort(retrieved.begin(), retrieved.end());
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(retrieved, texts);

    // A message whose rows cannot be written leaves no file behind.
    ASSERT_TRUE(ctx.dbs.mailDb.execute("DELETE FROM IdNos WHERE IdName = 'INMAIL'"));
    std::optional<Status> refused;
    // With the INMAIL row of IdNos gone, the mailbox row cannot be written. The answer must then
    // be a failure, and the file count must stay at the three from before.
    smtp.storeMessageLater(transaction(largeText(150000, "refused")), [&](Status s) { refused = std::move(s); });
    ASSERT_TRUE(spinUntil([&] { return refused.has_value(); }));
    EXPECT_FALSE(*refused);
    EXPECT_EQ(bodyFiles().size(), 3U);
}

// Steps at which the copy of this program started by the crash test dies.
enum class CrashStep { FileWritten, Committed };

TEST_F(MessageBodiesTest, ProcessKilledAtAnyStepLeavesAWholeMessageOrNone) {
    const std::string text = largeText(500000, "crash");
    // Only the child has this variable, so the parent skips the block and starts the child further
    // down. The child never leaves the block: it is killed at its step or exits with 3.
    if (const char* step = std::getenv(CHILD_STEP)) {
        const auto crashStep = static_cast<CrashStep>(std::atoi(step));
        if (crashStep == CrashStep::FileWritten) {
            setBodyWrittenHook([](const std::string&) { ::kill(::getpid(), SIGKILL); });
        }
        SmtpStoreBackend smtp(ctx);
        // For the step FileWritten the hook has killed the process before this callback can run.
        // For Committed no hook is set, and the process dies as soon as the answer arrives. If
        // neither happens within 60 seconds, exit code 3 tells the parent that the step was never
        // reached.
        smtp.storeMessageLater(transaction(text), [](const Status&) { ::kill(::getpid(), SIGKILL); });
        (void)spinUntil([] { return false; }, std::chrono::seconds(60));
        ::_exit(3);
    }

    struct Case {
        const char* what;
        CrashStep step;
        std::size_t stored;
    };
    const Case cases[] = {
        {"file written, rows not committed", CrashStep::FileWritten, 0},
        {"rows committed, before the answer", CrashStep::Committed, 1},
    };
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string damagedName;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(ctx.dbs.mailDb.execute("DELETE FROM InMail"));
        // The variables stand before the program's path, so the shell sets them for the child
        // alone. The filter limits the child to this one test, and the step travels as a number: 0
        // for FileWritten, 1 for Committed.
        const std::string command = std::string(CHILD_FOLDER) + "='" + m_folder.string() + "' " + CHILD_STEP + "=" +
                                    std::to_string(static_cast<int>(c.step)) + " '" + self +
                                    "' --gtest_filter=MessageBodiesTest.ProcessKilledAtAnyStepLeavesAWholeMessageOrNone"
                                    " >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        // std::system runs the command through a shell, which reports a child killed by a signal
        // as 128 plus its number, here 128 + 9 = 137. That is why the status counts as a normal
        // exit.
        EXPECT_EQ(WEXITSTATUS(status), 128 + SIGKILL) << "the child did not die at its step";
        EXPECT_EQ(bodyFiles().size(), 1U); // on disk before anything else happened
        // The next start removes the file of a message that never committed and keeps the other.
        ASSERT_TRUE(removeOrphanBodies(ctx.dbs.mailDb));
        // The one file from before goes down to 0 when its rows were never committed and stays at
        // 1 when they were; the mailbox must hold the same number of messages.
        EXPECT_EQ(bodyFiles().size(), c.stored);
        const auto texts = retrieveAll("alice");
        ASSERT_EQ(texts.size(), c.stored);
        if (c.stored == 1) {
            EXPECT_EQ(texts[0], transaction(text).storedMessage());
        }
    }
}

} // namespace
} // namespace mail::test
