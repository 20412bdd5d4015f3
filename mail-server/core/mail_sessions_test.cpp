// The session windows against real mail clients started by the test: curl, Python's smtplib and
// poplib, and fetchmail, each on the free ports of a small accept side on 127.0.0.1.

#include "mail-server/core/message_bodies.h"
#include "mail-server/core/session_test_support.h"
#include "mail-server/core/store_backends.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace mail::test {
namespace {

// Checks the SMTP and POP3 sessions end to end: a client runs as a child process or on its own
// thread while the test's thread serves the sessions, and the test then compares the replies and
// the database rows. The fixture owns the server, and limits set in ctx after SetUp apply to the
// clients started next. The Python steps report through a file of key=value lines, which python()
// turns into a map. Stored rows are usually read after settle(). googletest owns the environment
// registered here and sets it up before the first test.
auto* const g_application = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

// Client steps in Python (Debian's own interpreter has smtplib and poplib). Each prints
// "key=value" lines for the test to check.
constexpr const char* CLIENTS_PY = R"PY(
import poplib, smtplib, socket, sys

def out(key, value):
    print("%s=%s" % (key, value if isinstance(value, str) else repr(value)), flush=True)

def retrieve(port, user, password, path):
    p = poplib.POP3("127.0.0.1", port, timeout=60)
    p.user(user); p.pass_(password)
    resp, lines, octets = p.retr(1)
    open(path, "wb").write(b"".join(l + b"\r\n" for l in lines))
    p.quit()

def several(port):
    s = smtplib.SMTP("127.0.0.1", port, local_hostname="client.test", timeout=60)
    s.sendmail("alice@home.test", ["bob@home.test"], open(sys.argv[3], "rb").read())
    s.sendmail("alice@home.test", ["bob@home.test"], open(sys.argv[4], "rb").read())
    out("rset", s.docmd("rset")[0])
    out("mail", s.docmd("mail", "from:<alice@home.test>")[0])
    out("rcpt", s.docmd("rcpt", "to:<BOB@home.test>")[0])
    out("data", s.docmd("data")[0])
    s.send(open(sys.argv[5], "rb").read() + b".\r\n")
    out("end", s.getreply()[0])
    out("noop", s.docmd("noop")[0])
    out("quit", s.quit()[0])

def commands(port):
    p = poplib.POP3("127.0.0.1", port, timeout=60)
    out("unknown", p._shortcmd("USER nobody") and _err(lambda: p.pass_("x")))
    out("wrong", _err(lambda: (p.user("alice"), p.pass_("wrong"))))
    p.user("ALICE"); out("pass", p.pass_("alice-pw").decode())
    second = poplib.POP3("127.0.0.1", port, timeout=60)
    second.user("alice"); out("second", _err(lambda: second.pass_("alice-pw")))
    second.quit()
    out("stat", p.stat())
    out("list", [l.decode() for l in p.list()[1]])
    out("list2", p.list(2).decode())
    out("uidl", [l.decode() for l in p.uidl()[1]])
    out("uidl2", p.uidl(2).decode())
    out("top", [l.decode() for l in p.top(2, 1)[1]])
    out("retr", [l.decode() for l in p.retr(2)[1]])
    out("dele", p.dele(1).decode())
    out("stat_after_dele", p.stat())
    out("retr_deleted", _err(lambda: p.retr(1)))
    out("rset", p.rset().decode())
    out("stat_after_rset", p.stat())
    p.dele(2)
    out("quit", p.quit().decode())
    again = poplib.POP3("127.0.0.1", port, timeout=60)
    again.user("alice"); again.pass_("alice-pw")
    out("stat_next_session", again.stat())
    out("uidl_next_session", [l.decode() for l in again.uidl()[1]])
    again.dele(1)
    again.sock.close()  # dropped without QUIT: nothing is removed

def _err(call):
    try:
        call()
        return "no error"
    except poplib.error_proto as e:
        return str(e)

def chat(sock, line, expect_reply=True):
    sock.sendall(line)
    return sock.makefile("rb").readline().decode().rstrip("\r\n") if expect_reply else ""

def limits(smtp_port, pop3_port):
    s = socket.create_connection(("127.0.0.1", smtp_port), timeout=60)
    f = s.makefile("rb")
    def say(line):
        s.sendall(line + b"\r\n")
        return f.readline().decode().rstrip("\r\n")
    f.readline()
    out("smtp_long_command", say(b"NOOP " + b"x" * 2000))
    out("smtp_after", say(b"EHLO client.test"))
    while True:
        if f.readline().startswith(b"250 "): break
    out("smtp_mail", say(b"MAIL FROM:<alice@home.test>"))
    out("smtp_rcpt", say(b"RCPT TO:<bob@home.test>"))
    out("smtp_data", say(b"DATA"))
    s.sendall(b"Subject: long\r\n\r\n" + b"y" * 70000 + b"\r\nafter\r\n")
    out("smtp_long_text", say(b"."))
    out("smtp_noop", say(b"NOOP"))
    out("smtp_mail2", say(b"MAIL FROM:<alice@home.test>"))
    out("smtp_rcpt2", say(b"RCPT TO:<bob@home.test>"))
    out("smtp_data2", say(b"DATA"))
    s.sendall(b"Subject: cut\r\n\r\nthe connection drops before the end\r\n")
    s.close()
    p = socket.create_connection(("127.0.0.1", pop3_port), timeout=60)
    g = p.makefile("rb")
    def ask(line):
        p.sendall(line + b"\r\n")
        return g.readline().decode().rstrip("\r\n")
    g.readline()
    out("pop3_long", ask(b"USER " + b"a" * 400))
    out("pop3_user", ask(b"user alice"))
    p.sendall(b"PASS alice-pw\n")  # a bare LF ends the line too
    out("pop3_pass", g.readline().decode().rstrip("\r\n"))
    out("pop3_quit", ask(b"QUIT"))
    out("pop3_closed", repr(g.readline()))

def replies(sock):
    sock.setblocking(True)
    sock.settimeout(120)
    data = b""
    while True:
        piece = sock.recv(65536)
        if not piece:
            return data.count(b"-ERR Invalid Password\r\n")
        data += piece

def waiting_replies(sock):
    sock.setblocking(False)
    try:
        return sock.recv(65536, socket.MSG_PEEK).count(b"-ERR")
    except BlockingIOError:
        return 0

def guessing(pop3_port, smtp_port):
    flood = socket.create_connection(("127.0.0.1", pop3_port), timeout=120)
    flood.sendall(b"USER alice\r\n" + b"".join(b"PASS guess%d\r\n" % i for i in range(200)))
    guessers = []
    for i in range(50):
        # Each guesser from an address of its own: one address holds few of the slots.
        g = socket.create_connection(("127.0.0.1", pop3_port), timeout=120, source_address=("127.0.2.%d" % (i + 1), 0))
        g.sendall(b"USER bob\r\nPASS a\r\nPASS b\r\nPASS c\r\nPASS d\r\n")
        guessers.append(g)
    # Another client meanwhile: a delivery and a POP3 greeting.
    s = smtplib.SMTP("127.0.0.1", smtp_port, local_hostname="client.test", timeout=120)
    s.sendmail("alice@home.test", ["bob@home.test"], b"Subject: prompt\r\n\r\nprompt\r\n")
    out("delivery", s.quit()[0])
    p = poplib.POP3("127.0.0.1", pop3_port, timeout=120)
    out("greeting", p.getwelcome().decode())
    p.quit()
    out("guessers_finished_first", sum(1 for g in guessers if waiting_replies(g) >= 3))
    out("flood_replies", replies(flood))
    out("guesser_replies", sorted(set(replies(g) for g in guessers)))

def many_logins(pop3_port, smtp_port, count):
    sessions = []
    for i in range(1, count + 1):
        # Every client from an address of its own, as a hundred users' programs would be.
        c = socket.create_connection(("127.0.0.1", pop3_port), timeout=120, source_address=("127.0.1.%d" % i, 0))
        f = c.makefile("rb")
        f.readline()
        c.sendall(b"USER many%d\r\n" % i)
        f.readline()
        sessions.append((c, f))
    s = socket.create_connection(("127.0.0.1", smtp_port), timeout=120)
    sf = s.makefile("rb")
    sf.readline()
    for c, _ in sessions:
        c.sendall(b"PASS many-pw\r\nSTAT\r\n")
    s.sendall(b"NOOP\r\n")
    out("noop", sf.readline().decode().rstrip())
    answers = set()
    for c, f in sessions:
        c.setblocking(True)
        c.settimeout(120)
        answers.add((f.readline().decode().split(" ")[0], f.readline().decode().split(" ")[0]))
        c.sendall(b"QUIT\r\n")
        f.readline()
        c.close()
    out("answers", sorted(answers))
    s.sendall(b"QUIT\r\n")
    sf.readline()
    s.close()

def exact_sizes(smtp_port, pop3_port):
    s = socket.create_connection(("127.0.0.1", smtp_port), timeout=60)
    f = s.makefile("rb")
    f.readline()
    for line in (b"HELO client.test", b"MAIL FROM:<alice@home.test>", b"RCPT TO:<bob@home.test>", b"DATA"):
        s.sendall(line + b"\r\n")
        f.readline()
    s.sendall(b"Subject: ends in CR CR LF\r\r\nX-Bare: lf\nand\rcr\r\n\r\nbody\nline\r\n.\r\n")
    out("stored", f.readline().decode().split()[0])
    s.close()
    p = poplib.POP3("127.0.0.1", pop3_port, timeout=60)
    p.user("bob"); p.pass_("b0b pw")
    listed = int(p.list(1).split()[2])
    resp, lines, octets = p.retr(1)
    served = b"".join(l + b"\r\n" for l in lines)
    out("listed", listed)
    out("served", len(served))
    out("header_lines", [l.decode() for l in p.top(1, 0)[1]])
    p.quit()

def peer_limit(pop3_port, smtp_port):
    for name, port in (("pop3", pop3_port), ("smtp", smtp_port)):
        held = [socket.create_connection(("127.0.0.1", port), timeout=60) for i in range(3)]
        out(name, [h.makefile("rb").readline().decode().rstrip("\r\n")[:4] for h in held])
        third = held[2].recv(100)
        out(name + "_third_closed", third == b"")
        held[0].close()
        # Once the server has seen the close, the address may connect again.
        import time
        for attempt in range(400):
            again = socket.create_connection(("127.0.0.1", port), timeout=60)
            reply = again.makefile("rb").readline().decode()[:4]
            if reply in ("+OK ", "220 "):
                break
            again.close()
            time.sleep(0.05)
        out(name + "_after_close", reply)
        for h in held[1:] + [again]:
            h.close()

def vanish(pop3_port, smtp_port):
    # Connect, let the greeting arrive unread, and close: the unread greeting makes the close a
    # reset.
    import select
    for name, port in (("pop3", pop3_port), ("smtp", smtp_port)):
        s = socket.create_connection(("127.0.0.1", port), timeout=60)
        out(name + "_greeted", select.select([s], [], [], 60)[0] != [])
        s.close()

def line_of(sock):
    data = b""
    while not data.endswith(b"\n"):
        piece = sock.recv(1)
        if not piece:
            break
        data += piece
    return data.decode(errors="replace").rstrip("\r\n")

def fair_share(pop3_port, smtp_port, honest_address):
    # Twenty addresses open ten sessions each on both services and hold them: half trickle the
    # start of a line and never end it, half fail a log-in (POP3) or repeat a command that is
    # refused (SMTP) and stay. Then an honest client from another address must be served.
    for name, port in (("pop3", pop3_port), ("smtp", smtp_port)):
        held, refused = [], 0
        for a in range(2, 22):
            for i in range(10):
                c = socket.create_connection(("127.0.0.1", port), timeout=30, source_address=("127.0.0.%d" % a, 0))
                greeting = line_of(c)
                if not greeting.startswith(("+OK", "220")):
                    refused += 1
                    c.close()
                    continue
                if a % 2 == 0:
                    c.sendall(b"US" if name == "pop3" else b"EH")
                elif name == "pop3":
                    c.sendall(b"USER alice\r\nPASS wrong\r\n")
                else:
                    c.sendall(b"RCPT TO:<nobody@home.test>\r\n")
                held.append(c)
        out(name + "_held", len(held))
        out(name + "_refused", refused)
        h = socket.create_connection(("127.0.0.1", port), timeout=10, source_address=(honest_address, 0))
        if name == "pop3":
            answers = [line_of(h)]
            for command in (b"USER alice", b"PASS alice-pw", b"QUIT"):
                h.sendall(command + b"\r\n")
                answers.append(line_of(h))
        else:
            answers = [line_of(h)]
            h.sendall(b"HELO honest.test\r\n")
            answers.append(line_of(h))
            for command in (b"MAIL FROM:<carol@outside.test>", b"RCPT TO:<bob@home.test>", b"DATA"):
                h.sendall(command + b"\r\n")
                answers.append(line_of(h))
            h.sendall(b"Subject: honest\r\n\r\nserved while others held the slots\r\n.\r\nQUIT\r\n")
            answers.append(line_of(h))
            answers.append(line_of(h))
        out(name + "_honest", [a[:3] for a in answers])
        h.close()
        if name == "pop3":
            # The failed log-ins are answered (late) before the attackers go.
            for c in held:
                if c.getsockname()[0].endswith(("1", "3", "5", "7", "9")):
                    line_of(c)
        for c in held:
            c.close()

def size_limit(smtp_port):
    s = smtplib.SMTP("127.0.0.1", smtp_port, local_hostname="client.test", timeout=60)
    s.ehlo()
    limit = int(s.esmtp_features["size"])
    out("advertised", limit)
    out("declared_above", s.docmd("MAIL", "FROM:<carol@outside.test> SIZE=%d" % (limit + 1))[0])
    s.rset()
    def send(octets):
        s.docmd("MAIL", "FROM:<carol@outside.test>")
        s.docmd("RCPT", "TO:<bob@home.test>")
        s.docmd("DATA")
        line = b"x" * 998 + b"\r\n"
        body = b"Subject: size\r\n\r\n" + line * ((octets - 17) // len(line))
        s.send(body + b".\r\n")
        return s.getreply()[0]
    out("below", send(limit - 2000))
    out("above", send(limit + 2000))
    s.quit()

def slow(pop3_port, smtp_port):
    # Clients that never log in or never name a sender are closed; those that did stay.
    p = socket.create_connection(("127.0.0.1", pop3_port), timeout=30, source_address=("127.0.0.31", 0))
    line_of(p)
    out("pop3_slow", line_of(p))
    out("pop3_slow_closed", p.recv(10) == b"")
    q = socket.create_connection(("127.0.0.1", pop3_port), timeout=30, source_address=("127.0.0.32", 0))
    line_of(q)
    q.sendall(b"USER alice\r\nPASS alice-pw\r\n")
    line_of(q)
    out("pop3_logged_in", line_of(q))
    s = socket.create_connection(("127.0.0.1", smtp_port), timeout=30, source_address=("127.0.0.33", 0))
    line_of(s)
    s.sendall(b"HELO slow.test\r\n")
    line_of(s)
    out("smtp_slow", line_of(s))
    out("smtp_slow_closed", s.recv(10) == b"")
    t = socket.create_connection(("127.0.0.1", smtp_port), timeout=30, source_address=("127.0.0.34", 0))
    line_of(t)
    t.sendall(b"HELO quick.test\r\nMAIL FROM:<carol@outside.test>\r\n")
    line_of(t)
    line_of(t)
    # Both waited past the limit (the slow ones were closed after it); they still answer.
    q.sendall(b"NOOP\r\n")
    out("pop3_after_limit", line_of(q))
    t.sendall(b"NOOP\r\n")
    out("smtp_after_limit", line_of(t))
    for c in (p, q, s, t):
        c.close()

def large(smtp_port, message_path):
    text = open(message_path, "rb").read()
    s = smtplib.SMTP("127.0.0.1", smtp_port, local_hostname="client.test", timeout=120)
    out("shared", s.sendmail("alice@home.test", ["bob@home.test", "alice@home.test", "far@outside.test"], text))
    out("outside_only", s.sendmail("alice@home.test", ["far@outside.test"], text))
    # Past the size limit, declared by nobody: refused at its end, the session goes on.
    s.docmd("MAIL", "FROM:<alice@home.test>")
    s.docmd("RCPT", "TO:<bob@home.test>")
    s.docmd("DATA")
    s.send(text * 3 + b".\r\n")
    out("too_large", s.getreply()[0])
    out("noop", s.docmd("NOOP")[0])
    s.quit()
    # Cut off in the middle of its text.
    c = socket.create_connection(("127.0.0.1", smtp_port), timeout=60)
    f = c.makefile("rb")
    f.readline()
    c.sendall(b"HELO client.test\r\nMAIL FROM:<alice@home.test>\r\nRCPT TO:<bob@home.test>\r\nDATA\r\n")
    for _ in range(4):
        f.readline()
    c.sendall(text[:len(text) // 2])
    c.close()

def send_to(smtp_port, message_path, recipients):
    s = smtplib.SMTP("127.0.0.1", smtp_port, local_hostname="client.test", timeout=120)
    out("refused", s.sendmail("alice@home.test", recipients.split(","), open(message_path, "rb").read()))
    s.quit()

def retrieve_and_delete(port, user, password, path):
    p = poplib.POP3("127.0.0.1", port, timeout=60)
    p.user(user); p.pass_(password)
    resp, lines, octets = p.retr(1)
    open(path, "wb").write(b"".join(l + b"\r\n" for l in lines))
    p.dele(1)
    out("quit_" + user, p.quit().decode()[:3])

globals()[sys.argv[1]](*[int(a) if a.isdigit() else a for a in sys.argv[2:]] if sys.argv[1] != "several" else [int(sys.argv[2])])
)PY";

// Gives each test a server of its own and the means to run clients against it. TearDown doubles as
// a leak check, so a session that keeps its mailbox fails the test that started it, even when that
// test looked only at replies.
class MailSessionsTest : public MailFixture {
protected:
    // The base fixture goes first, because the script is written into its folder and the server is
    // built on its ctx.
    void SetUp() override {
        MailFixture::SetUp();
        writeFile(m_folder / "clients.py", CLIENTS_PY);
        // The server is built before the test body runs, so tests change limits in ctx afterwards
        // but before they start a client.
        m_server = std::make_unique<SessionServer>(ctx);
    }
    // The order matters: the sessions settle, the server goes, and only then are the mailboxes and
    // slots examined, while the base fixture has not yet been torn down. Slots are counted from 1,
    // so a session that kept the lowest slot would make firstFree() return a higher number.
    void TearDown() override {
        EXPECT_TRUE(m_server->settle());
        m_server.reset();
        EXPECT_TRUE(ctx.heldMailboxes.empty());
        EXPECT_EQ(ctx.smtpSlots.firstFree(), 1);
        EXPECT_EQ(ctx.pop3Slots.firstFree(), 1);
        MailFixture::TearDown();
    }

    std::string path(const std::string& name) const { return (m_folder / name).string(); }

    // Runs a step of clients.py; its key=value lines.
    std::map<std::string, std::string> python(const std::string& arguments) {
        // runWhileServing hands back only a status, so what the script prints takes the way
        // through a file. The command is written for a shell, which is why callers put quotes
        // around a password that may hold a blank. The script turns arguments made of digits alone
        // into integers; the rest stay strings.
        const auto output = path("python.out");
        const int status = runWhileServing("/usr/bin/python3 " + path("clients.py") + " " + arguments + " >" + output +
                                           " 2>" + path("python.err"));
        // This is an EXPECT because ASSERT cannot be used in a function that returns a value.
        // After a failed step the lines printed so far are still parsed, and a key that is absent
        // reads as an empty string through operator[] in the tests.
        EXPECT_EQ(status, 0) << readFile(output) << readFile(path("python.err"));
        std::map<std::string, std::string> values;
        std::istringstream lines(readFile(output));
        for (std::string line; std::getline(lines, line);) {
            // Only the first equals sign separates, so a value may contain more of them: "a=b=c"
            // gives key "a" and value "b=c". Lines without one are skipped, and a key printed
            // twice keeps its last value.
            const auto eq = line.find('=');
            if (eq != std::string::npos) {
                values[line.substr(0, eq)] = line.substr(eq + 1);
            }
        }
        return values;
    }

    // fetchmail with its own home, id file and run control; the messages go to mdaFile.
    int fetchmail(const TestUser& user, const std::string& mdaFile) {
        // The folder depends on the user alone, so a second run for the same user finds the id
        // file of the first. That is what lets the second run recognise a message as already
        // fetched.
        const auto home = m_folder / (std::string("fetchmail-") + user.name);
        fs::create_directories(home);
        const auto rc = home / "fetchmailrc";
        // The keep option leaves the message in the mailbox, and uidl makes fetchmail remember it
        // by its unique id. The mda line appends, so a message fetched twice would show up as
        // doubled content in mdaFile.
        writeFile(rc, "set no bouncemail\n"
                      "poll 127.0.0.1 with protocol pop3 port " + std::to_string(m_server->pop3Port()) +
                          " auth password uidl\n"
                          "  user \"" + user.name + "\" there with password \"" + user.password + "\" is root here\n"
                          "  options keep sslproto ''\n"
                          "  mda \"cat >> " + mdaFile + "\"\n");
        // fetchmail refuses a run control file that holds a password and is open to other users,
        // so the mode is narrowed to the owner before the run.
        fs::permissions(rc, fs::perms::owner_read | fs::perms::owner_write);
        // With --invisible fetchmail adds no Received field of its own, which would break the
        // comparison with the stored text. With --nodetach it stays in the foreground, so the
        // status belongs to the fetch itself. The value returned is the raw wait status, with the
        // exit code in its upper byte.
        return runWhileServing("HOME=" + home.string() + " fetchmail -f " + rc.string() + " --idfile " +
                               (home / "ids").string() + " --pidfile " + (home / "pid").string() +
                               " --nosyslog --invisible --nodetach >" + (home / "log").string() + " 2>&1");
    }

    // Expects exactly one message for the user and returns the text kept in its row. With no row
    // the test fails and the result is an empty string. For a message whose text lies in a body
    // file the Data column is empty, so such tests go through messageText instead.
    std::string storedFor(const std::string& user) {
        const auto r = rows("SELECT Data FROM InMail WHERE User_Name = ?", {Variant(user)});
        EXPECT_EQ(r.size(), 1U) << user;
        return r.empty() ? std::string() : r[0][0];
    }

    // Held by pointer so that TearDown can end the server before it examines what the sessions
    // gave back.
    std::unique_ptr<SessionServer> m_server;
};

// What a client gets back is the submitted text with one Received: field on top.
void expectIntact(const std::string& retrieved, const std::string& submitted) {
    // A match at position 0 means the text starts with the field. The ASSERTs here leave only this
    // helper, so the calling test goes on after a failure.
    ASSERT_EQ(retrieved.rfind("Received: from ", 0), 0U) << retrieved.substr(0, 200);
    // The first search finds the end of the field's first line, and the second starts behind it
    // and finds the end of the continuation. For "Received: from x", CR LF, a tab, "by y", CR LF
    // the ends are at 16 and 23, so the submitted text begins at 25. A field folded into three
    // lines would make the comparison fail.
    const auto fieldEnd = retrieved.find("\r\n", retrieved.find("\r\n") + 2); // one folded continuation
    ASSERT_NE(fieldEnd, std::string::npos);
    EXPECT_EQ(retrieved.substr(fieldEnd + 2), submitted);
}

// Gives the text as fetchmail hands it to the mda, with LF line ends. A CR is dropped only when an
// LF follows directly, so a bare CR stays: "a", CR, CR, LF becomes "a", CR, LF.
std::string withLf(std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            out += text[i];
        }
    }
    return out;
}

// Each odd line can be damaged in its own way. Lines with leading dots are stuffed on the way and
// must come back with the same number of dots. The line of a blank and a dot must not end the
// message. The trailing blank, the tab, the empty line in the body, the 900-character line and the
// encoded subject must all pass unchanged.
const std::string SUBMITTED = "From: Alice <alice@home.test>\r\n"
                              "To: bob@home.test, alice@home.test, far@outside.test\r\n"
                              "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\n"
                              "Message-ID: <abc.123@home.test>\r\n"
                              "\r\n"
                              "First line\r\n"
                              ".a line that starts with a dot\r\n"
                              "..two dots\r\n"
                              " .\r\n"
                              "\tTab and trailing blank \r\n" +
                              std::string(900, 'w') + "\r\n"
                              "\r\n"
                              "Last line\r\n";

// Follows one message with three recipients through each exit: two local mailboxes and the outbox.
// The readers run one after another on the same stored copy, which works because neither poplib's
// step nor fetchmail deletes it.
TEST_F(MailSessionsTest, CurlMessageToTwoUsersAndOutsideIsRetrievedIntactByPoplibAndFetchmail) {
    writeFile(path("message.eml"), SUBMITTED);
    const int sent = runWhileServing(
        "curl -sS --url smtp://127.0.0.1:" + std::to_string(m_server->smtpPort()) +
        " --mail-from alice@home.test --mail-rcpt bob@home.test --mail-rcpt alice@home.test"
        " --mail-rcpt far@outside.test --upload-file " + path("message.eml") + " >" + path("curl.out") + " 2>&1");
    ASSERT_EQ(sent, 0) << readFile(path("curl.out"));
    ASSERT_TRUE(m_server->settle());

    // Only the recipient outside the local domain may produce an outbox row; the two local ones
    // are delivered straight to InMail.
    const auto outbox = rows("SELECT [To], [From], Data FROM OutMail");
    ASSERT_EQ(outbox.size(), 1U);
    EXPECT_EQ(outbox[0][0], "far@outside.test");
    EXPECT_EQ(outbox[0][1], "alice@home.test");
    expectIntact(outbox[0][2], SUBMITTED);
    // One submitted message counts once, although it had three recipients.
    EXPECT_EQ(rows("SELECT Total_Mails_Sent FROM ServerUsage").at(0).at(0), "1");

    for (const auto& user : {ALICE, BOB}) {
        SCOPED_TRACE(user.name);
        const std::string stored = storedFor(user.name);
        expectIntact(stored, SUBMITTED);
        const auto poplibCopy = path(std::string(user.name) + ".poplib");
        // The quotes keep a password with a blank in it together as one argument of the script.
        python(std::string("retrieve ") + std::to_string(m_server->pop3Port()) + " " + user.name + " '" +
               user.password + "' " + poplibCopy);
        // The script puts CR LF back after each line poplib returns, so the copy has to equal the
        // stored text byte for byte, Received field included.
        EXPECT_EQ(readFile(poplibCopy), stored);

        const auto fetched = path(std::string(user.name) + ".fetchmail");
        ASSERT_EQ(fetchmail(user, fetched), 0) << readFile(m_folder / (std::string("fetchmail-") + user.name) / "log");
        EXPECT_EQ(readFile(fetched), withLf(stored));
        // Kept on the server and known by its unique id: the second run fetches nothing new
        // (fetchmail's status 1 means "no new mail").
        const int again = fetchmail(user, fetched);
        // The exit code sits in the upper byte of the wait status: exit code 1 arrives as 256, and
        // 256 >> 8 is 1.
        EXPECT_EQ(again >> 8, 1) << readFile(m_folder / (std::string("fetchmail-") + user.name) / "log");
        // Since the mda appends, an unchanged file shows that the second run delivered nothing.
        EXPECT_EQ(readFile(fetched), withLf(stored));
        EXPECT_EQ(storedFor(user.name), stored);
    }
}

// Covers the life of a body file. One file is shared by two mailboxes; the messages that were
// refused, cut off or meant only for the outside must leave none behind; and the shared file goes
// with the last mailbox row that needs it.
TEST_F(MailSessionsTest, ALargeMessageGoesToOneFileWhileItArrivesAndLeavesNoneWhenNotStored) {
    // About 1.2 MB with lines that need unstuffing; one file serves both mailboxes.
    std::string submitted = "From: Alice <alice@home.test>\r\nSubject: large\r\n\r\n";
    for (int i = 0; submitted.size() < 1200000; ++i) {
        submitted += (i % 7 == 0 ? ".dot line " : "line ") + std::to_string(i) + " " + std::string(70, 'z') + "\r\n";
    }
    writeFile(path("large.eml"), submitted);
    // The limit lies between the two sizes the step sends: the text of about 1.2 MB passes, and
    // three copies of it in one message, about 3.6 MB, are refused with 552.
    ctx.installation.maxMessageSize = 3000000;
    auto got = python("large " + std::to_string(m_server->smtpPort()) + " " + path("large.eml"));
    // sendmail returns a dictionary of the refused recipients, so an empty one means that all were
    // accepted.
    EXPECT_EQ(got["shared"], "{}");
    EXPECT_EQ(got["outside_only"], "{}");
    EXPECT_EQ(got["too_large"], "552");
    // The refusal of the oversized message must leave the session in step, ready for the next
    // command.
    EXPECT_EQ(got["noop"], "250");
    ASSERT_TRUE(m_server->settle());
    const fs::path bodies = bodiesFolder(m_folder.string());
    // Counts the entries of the bodies folder. With the error code given, a folder that does not
    // exist yields an end iterator instead of an exception, so the count is then 0.
    const auto files = [&bodies] {
        std::error_code ec;
        return std::distance(fs::directory_iterator(bodies, ec), fs::directory_iterator());
    };
    // The files of the message cut off, the refused one and the outside-only one go.
    EXPECT_TRUE(spinUntil([&] { return files() == 1; }, std::chrono::seconds(30))) << files();

    // The inner join drops a mailbox row that has no body file, so getting two rows back already
    // shows that both messages were written to a file.
    const auto mailbox = rows("SELECT InMail.User_Name, InMail.Data, InMail.[Size], InMail.Msg_Uid, "
                              "MessageBodies.File_Name FROM InMail INNER JOIN MessageBodies "
                              "ON MessageBodies.Msg_Uid = InMail.Msg_Uid ORDER BY InMail.User_Name");
    ASSERT_EQ(mailbox.size(), 2U);
    EXPECT_EQ(mailbox[0][0], "alice");
    EXPECT_EQ(mailbox[1][0], "bob");
    EXPECT_EQ(mailbox[0][4], mailbox[1][4]) << "one file for both mailboxes";
    std::string stored;
    for (const auto& row : mailbox) {
        // An empty Data column marks a text kept outside the row; messageText then finds it by the
        // Msg_Uid passed as its third argument.
        EXPECT_EQ(row[1], "");
        auto text = messageText(ctx.dbs.mailDb, "", row[3]);
        ASSERT_TRUE(text) << text.error().message;
        expectIntact(*text, submitted);
        // The Size column covers the whole stored text, including the Received field put on top,
        // and not just the submitted bytes.
        EXPECT_EQ(row[2], std::to_string(text->size()));
        // Keeps the text of the last row. It serves for both users below, because the two rows
        // share one file.
        stored = *text;
    }
    // One row comes from the message that also went to local users, the other from the message for
    // the outside alone. Both carry their text in the row and so need no body file.
    const auto outbox = rows("SELECT [To], Data FROM OutMail");
    ASSERT_EQ(outbox.size(), 2U);
    for (const auto& row : outbox) {
        EXPECT_EQ(row[0], "far@outside.test");
        expectIntact(row[1], submitted);
    }
    // The two accepted messages count; the one refused for its size and the one cut off do not.
    EXPECT_EQ(rows("SELECT Total_Mails_Sent FROM ServerUsage").at(0).at(0), "2");

    // Alice's copy goes and the file stays for Bob's; with his the file goes too.
    got = python(std::string("retrieve_and_delete ") + std::to_string(m_server->pop3Port()) + " alice '" +
                 ALICE.password + "' " + path("alice.copy"));
    EXPECT_EQ(got["quit_alice"], "+OK");
    ASSERT_TRUE(m_server->settle());
    EXPECT_EQ(readFile(path("alice.copy")), stored);
    // A count of 0 here would mean that deleting Alice's copy had taken the text away from Bob.
    EXPECT_EQ(files(), 1);
    got = python(std::string("retrieve_and_delete ") + std::to_string(m_server->pop3Port()) + " bob '" +
                 BOB.password + "' " + path("bob.copy"));
    EXPECT_EQ(got["quit_bob"], "+OK");
    ASSERT_TRUE(m_server->settle());
    EXPECT_EQ(readFile(path("bob.copy")), stored);
    EXPECT_EQ(files(), 0);
}

// A message kept in a file has an empty row, so whatever needs its text or header must get it
// elsewhere. This test covers the two users of that path, the autoresponder and the outbox.
TEST_F(MailSessionsTest, ALargeMessageToAnAutoresponderAndOutsideIsStoredWholeAndAnswered) {
    // Bob's autoresponder answers the local sender from the message's header fields; the outbox
    // row gets the whole text back from the file.
    ASSERT_TRUE(ctx.dbs.mailDb.execute("UPDATE Users SET User_AutoResp_ID = 7 WHERE User_Name = 'bob'"));
    // The id 7 has to match the User_AutoResp_ID just set for bob, since that is what ties the
    // answer to his mailbox.
    ASSERT_TRUE(ctx.dbs.mailDb.execute("INSERT INTO AutoResponder (AutoResp_Id, Data, User_Name) VALUES (7, ?, 'bob')",
                                       {Variant("Subject: Away\r\n\r\nBack on Monday.")}));
    std::string submitted = "From: Alice <alice@home.test>\r\nSubject: large\r\nMessage-ID: <large.1@home.test>\r\n\r\n";
    // At 400,000 bytes the text is long enough to be kept in a file, which the empty Data column
    // confirms below.
    while (submitted.size() < 400000) {
        submitted += std::string(78, 'q') + "\r\n";
    }
    writeFile(path("large.eml"), submitted);
    // The recipients travel as one argument joined by a comma, and the script splits them again.
    auto got = python("send_to " + std::to_string(m_server->smtpPort()) + " " + path("large.eml") +
                      " bob@home.test,far@outside.test");
    EXPECT_EQ(got["refused"], "{}");
    ASSERT_TRUE(m_server->settle());
    const auto bob = rows("SELECT Msg_Uid, Data FROM InMail WHERE User_Name = 'bob'");
    ASSERT_EQ(bob.size(), 1U);
    EXPECT_EQ(bob[0][1], "");
    auto text = messageText(ctx.dbs.mailDb, "", bob[0][0]);
    ASSERT_TRUE(text) << text.error().message;
    expectIntact(*text, submitted);
    const auto outbox = rows("SELECT Data FROM OutMail");
    ASSERT_EQ(outbox.size(), 1U);
    // The outbox row must equal the text in Bob's file exactly, with the same Received field, and
    // not merely contain the submitted part.
    EXPECT_EQ(outbox[0][0], *text);
    // Alice is the sender, so the single message in her mailbox is the automatic answer. It is
    // short and lies in its row, where storedFor can read it.
    const std::string reply = storedFor("alice");
    EXPECT_NE(reply.find("Back on Monday."), std::string::npos) << reply;
    // The id comes from the Message-ID field of the large message, so the header must have been
    // read although the text was not in the row.
    EXPECT_NE(reply.find("In-Reply-To: <large.1@home.test>"), std::string::npos) << reply;
}

// The message is put into the mailbox through the store backend, without an SMTP session, so that
// a failure here points at the POP3 side.
TEST_F(MailSessionsTest, CurlListsRetrievesAndDeletesOverPop3) {
    SmtpStoreBackend smtp(ctx);
    SmtpTransaction t;
    t.sender = "bob@home.test";
    // Each recipient is a pair: the address as given by the sender and the user whose mailbox
    // receives the message.
    t.localRecipients = {{"alice@home.test", "alice"}};
    t.traceField = "Received: from x\r\n\tby y\r\n";
    t.text = SUBMITTED;
    ASSERT_TRUE(smtp.storeMessage(t));
    const auto stored = storedFor("alice");
    const std::string url = "pop3://127.0.0.1:" + std::to_string(m_server->pop3Port());
    const std::string login = " -sS -u alice:alice-pw ";

    ASSERT_EQ(runWhileServing("curl" + login + url + "/ >" + path("list.out") + " 2>&1"), 0) << readFile(path("list.out"));
    // The listing is the message number and the size in bytes of the stored text, trace field
    // included.
    EXPECT_EQ(readFile(path("list.out")), "1 " + std::to_string(stored.size()) + "\r\n");
    ASSERT_EQ(runWhileServing("curl" + login + url + "/1 >" + path("retr.out") + " 2>&1"), 0);
    EXPECT_EQ(readFile(path("retr.out")), stored);
    // curl sends DELE in place of RETR for message 1. The option -I tells it to expect no message
    // text, because DELE is answered with one line. The message goes when curl ends the session
    // with QUIT.
    ASSERT_EQ(runWhileServing("curl" + login + "-X DELE -I " + url + "/1 >" + path("dele.out") + " 2>&1"), 0)
        << readFile(path("dele.out"));
    ASSERT_TRUE(m_server->settle());
    EXPECT_TRUE(rows("SELECT InMailID FROM InMail").empty());
}

// Three messages share one connection, the third typed by hand in lower-case verbs, so state left
// over from one transaction would show in the next.
TEST_F(MailSessionsTest, SmtplibSendsSeveralMessagesAndLowerCaseVerbs) {
    // smtplib doubles a leading dot when it sends, so ".dot first" travels as "..dot first" and
    // must be stored with one dot again.
    const std::string first = "Subject: one\r\n\r\n.dot first\r\nplain\r\n";
    // The body line of two dots travels as three. Taking away more than one dot, or treating the
    // line as the end of the message, would change the stored text.
    const std::string second = "Subject: two\r\n\r\n..\r\n.\tdot tab\r\n";
    // No line here starts with a dot, because the script sends this text without stuffing.
    const std::string third = "Subject: three\r\n\r\nraw line\r\n";
    writeFile(path("m1"), first);
    writeFile(path("m2"), second);
    writeFile(path("m3"), third);
    auto replies = python("several " + std::to_string(m_server->smtpPort()) + " " + path("m1") + " " + path("m2") +
                          " " + path("m3"));
    const std::map<std::string, std::string> expected = {{"rset", "250"}, {"mail", "250"}, {"rcpt", "250"},
                                                         {"data", "354"}, {"end", "250"},  {"noop", "250"},
                                                         {"quit", "221"}};
    // Comparing whole maps also catches a reply that is absent or one too many, which separate
    // lookups would miss.
    EXPECT_EQ(replies, expected);
    ASSERT_TRUE(m_server->settle());
    const auto mailbox = rows("SELECT Data FROM InMail WHERE User_Name = 'bob' ORDER BY InMailID");
    // The third message was addressed to BOB in capitals, so finding three rows for bob also shows
    // that recipients match whatever the case.
    ASSERT_EQ(mailbox.size(), 3U);
    // smtplib stuffs the leading dots of the first two; the third went raw, as written.
    expectIntact(mailbox[0][0], first);
    expectIntact(mailbox[1][0], second);
    expectIntact(mailbox[2][0], "Subject: three\r\n\r\nraw line\r\n");
    EXPECT_EQ(rows("SELECT Total_Mails_Sent FROM ServerUsage").at(0).at(0), "3");
}

// One step runs three POP3 sessions on the same mailbox: the main one, a second one that tries to
// log in meanwhile, and a later one that drops without QUIT. The expected numbers follow from the
// three texts below.
TEST_F(MailSessionsTest, PoplibCommandsWorkAndOnlyQuitRemoves) {
    std::vector<std::string> uids;
    // The sizes count each CR LF as two bytes. The first text has 10 + 4 + 5 + 2 = 21 bytes, the
    // second 38 and the third 20, together 79. Changing a text changes the expected STAT and LIST
    // replies below.
    for (const char* text : {"Subject: a\r\n\r\nfirst\r\n", "Subject: b\r\n\r\n.dotted\r\nsecond\r\nthird\r\n",
                             "Subject: c\r\n\r\nlast\r\n"}) {
        InMailRow row;
        row.data = text;
        row.userName = Variant("alice");
        // The size is written into the row by hand and must equal the length of the text, since
        // LIST and STAT are checked against it.
        row.size = static_cast<long>(std::string(text).size());
        ASSERT_TRUE(addInMail(ctx.dbs.mailDb, row));
    }
    // The unique ids are not chosen by the test, so they are read back in the order of insertion,
    // which is also the order of the message numbers.
    for (const auto& r : rows("SELECT Msg_Uid FROM InMail ORDER BY InMailID")) {
        uids.push_back(r[0]);
    }
    auto got = python("commands " + std::to_string(m_server->pop3Port()));
    // The same answer for an unknown user and a wrong password.
    EXPECT_EQ(got["unknown"], got["wrong"]);
    // poplib's exception carries the reply as bytes, so its text form has the b'' wrapping.
    // Replies the script decodes first, such as the next one, appear without it.
    EXPECT_EQ(got["unknown"], "b'-ERR Invalid Password'");
    EXPECT_EQ(got["pass"], "+OK User Password is Valid");
    // The main session still holds alice's mailbox, so a second log-in is refused even with the
    // right password.
    EXPECT_EQ(got["second"].rfind("b'-ERR", 0), 0U) << got["second"];
    EXPECT_EQ(got["stat"], "(3, 79)");
    EXPECT_EQ(got["list"], "['1 21', '2 38', '3 20']");
    EXPECT_EQ(got["list2"], "+OK 2 38");
    EXPECT_EQ(got["uidl"], "['1 " + uids[0] + "', '2 " + uids[1] + "', '3 " + uids[2] + "']");
    EXPECT_EQ(got["uidl2"], "+OK 2 " + uids[1]);
    // TOP 2 1 gives the header, the empty line and one line of the body. The dot of ".dotted" was
    // stuffed on the way and appears once.
    EXPECT_EQ(got["top"], "['Subject: b', '', '.dotted']");
    EXPECT_EQ(got["retr"], "['Subject: b', '', '.dotted', 'second', 'third']");
    // The deleted message leaves the count and the total at once: 79 - 21 = 58.
    EXPECT_EQ(got["stat_after_dele"], "(2, 58)");
    EXPECT_EQ(got["retr_deleted"].rfind("b'-ERR", 0), 0U);
    // RSET takes back the deletion of message 1, so the total is 79 again.
    EXPECT_EQ(got["stat_after_rset"], "(3, 79)");
    EXPECT_EQ(got["quit"], "+OK Closing Connection");
    // Before QUIT only message 2 was marked, so 79 - 38 = 41 bytes in two messages remain.
    EXPECT_EQ(got["stat_next_session"], "(2, 41)");
    // The numbers close up in the next session while the unique ids stay with their messages: the
    // third message is now number 2 under its old id.
    EXPECT_EQ(got["uidl_next_session"], "['1 " + uids[0] + "', '2 " + uids[2] + "']");
    ASSERT_TRUE(m_server->settle());
    // The drop after DELE removed nothing.
    EXPECT_EQ(rows("SELECT InMailID FROM InMail").size(), 2U);
    EXPECT_EQ(rows("SELECT Total_Mails_Received FROM ServerUsage").at(0).at(0), "1");
}

// An overlong line must be refused without losing step with the client. The SMTP session goes on
// to a second message after each refusal, and the POP3 session still logs in.
TEST_F(MailSessionsTest, LinesPastTheLimitsAreRefusedWithoutHarm) {
    // The steps take their ports by position and do not agree on the order; this one wants SMTP
    // first.
    auto got = python("limits " + std::to_string(m_server->smtpPort()) + " " + std::to_string(m_server->pop3Port()));
    const std::map<std::string, std::string> expected = {
        {"smtp_long_command", "500 Line too long"},
        {"smtp_after", "250-mail.home.test Tarvex Mail Server Ver 1.0 Hello, Pleased to meet You."},
        {"smtp_mail", "250 ...Sender Ok"},
        {"smtp_rcpt", "250 ...Recipient Ok"},
        {"smtp_data", "354 Enter Mail, end with . on a line by itself"},
        {"smtp_long_text", "500 Line too long"},
        {"smtp_noop", "250 Ok"},
        {"smtp_mail2", "250 ...Sender Ok"},
        {"smtp_rcpt2", "250 ...Recipient Ok"},
        {"smtp_data2", "354 Enter Mail, end with . on a line by itself"},
        {"pop3_long", "-ERR Line too long"},
        {"pop3_user", "+OK Send Password"},
        {"pop3_pass", "+OK User Password is Valid"},
        {"pop3_quit", "+OK Closing Connection"},
        {"pop3_closed", "b''"},
    };
    // The 70,000-byte line is followed by a short one, yet the message is refused at its final
    // dot, so a later good line does not undo the refusal. The reply to EHLO is only the first
    // line of several, hence its "250-".
    EXPECT_EQ(got, expected);
    ASSERT_TRUE(m_server->settle());
    // Neither the refused message nor the one cut off by the drop was stored or counted.
    EXPECT_TRUE(rows("SELECT InMailID FROM InMail").empty());
    // The condition lets the check pass both when the table has no row yet and when its counter
    // stands at 0.
    EXPECT_TRUE(rows("SELECT Total_Mails_Sent FROM ServerUsage WHERE Total_Mails_Sent > 0").empty());
}

// Both services get the same limits before the clients start, so that a third connection from one
// address is turned away while the first two stay.
TEST_F(MailSessionsTest, OneAddressCannotHoldEverySlot) {
    ctx.pop3Slots.setLimits(AdmissionLimits{2, 2, MAX_SESSIONS, 0});
    ctx.smtpSlots.setLimits(AdmissionLimits{2, 2, MAX_SESSIONS, 0});
    auto got = python("peer_limit " + std::to_string(m_server->pop3Port()) + " " + std::to_string(m_server->smtpPort()));
    // The script keeps the first four characters of each greeting. The third client is told why it
    // gets no session before it is closed.
    EXPECT_EQ(got["pop3"], "['+OK ', '+OK ', '-ERR']");
    EXPECT_EQ(got["smtp"], "['220 ', '220 ', '421 ']");
    EXPECT_EQ(got["pop3_third_closed"], "True");
    EXPECT_EQ(got["smtp_third_closed"], "True");
    // The step connects again up to 400 times with 0.05 s between tries, because the server needs
    // a moment to notice the close. The reply kept is that of the last try.
    EXPECT_EQ(got["pop3_after_close"], "+OK ");
    EXPECT_EQ(got["smtp_after_close"], "220 ");
}

// Twenty addresses try ten connections each per service and keep those they get. The checks need
// both ends: the slots must really be nearly exhausted, and a newcomer must still be served.
TEST_F(MailSessionsTest, AFewAddressesCannotShutOutAnHonestClient) {
    auto got = python("fair_share " + std::to_string(m_server->pop3Port()) + " " +
                      std::to_string(m_server->smtpPort()) + " 127.0.0.99");
    for (const std::string service : {"pop3", "smtp"}) {
        // std::stoi throws on an empty string, so a step that printed no count ends the test here.
        const int held = std::stoi(got[service + "_held"]);
        // The attack got all it may: every slot but those kept for addresses holding none.
        EXPECT_GE(held, MAX_SESSIONS - RESERVED_SESSIONS) << service;
        // If the attackers held every slot, nothing would be left for the honest client that
        // connects next.
        EXPECT_LT(held, MAX_SESSIONS) << service;
        // 20 addresses times 10 connections make 200 attempts, and each was either held or
        // refused.
        EXPECT_EQ(held + std::stoi(got[service + "_refused"]), 200) << service;
    }
    // Each reply is cut to three characters. The four are the greeting and the answers to USER,
    // PASS and QUIT.
    EXPECT_EQ(got["pop3_honest"], "['+OK', '+OK', '+OK', '+OK']");
    // In order: greeting, HELO, MAIL, RCPT, DATA, the end of the text and QUIT.
    EXPECT_EQ(got["smtp_honest"], "['220', '250', '250', '250', '354', '250', '221']");
    ASSERT_TRUE(m_server->settle());
    EXPECT_EQ(rows("SELECT InMailID FROM InMail WHERE User_Name = 'bob'").size(), 1U);
    // The addresses that failed a log-in or kept being refused lost the kept slots for a while.
    EXPECT_TRUE(ctx.pop3Slots.failedRecently("127.0.0.3"));
    EXPECT_FALSE(ctx.pop3Slots.failedRecently("127.0.0.2"));
    EXPECT_FALSE(ctx.pop3Slots.failedRecently("127.0.0.99"));
}

// Each service is tried with a client that stalls and one that gets past the point where the limit
// applies. Each client has an address of its own, so a mark left by one cannot affect another.
TEST_F(MailSessionsTest, ClientsTooSlowToLogInOrToNameASenderAreClosed) {
    // Long enough for a password check on a busy machine, short for the test.
    ctx.pop3LoginTimeLimit = std::chrono::milliseconds(2000);
    ctx.smtpMailTimeLimit = std::chrono::milliseconds(2000);
    auto got = python("slow " + std::to_string(m_server->pop3Port()) + " " + std::to_string(m_server->smtpPort()));
    EXPECT_EQ(got["pop3_slow"], "-ERR Too slow to log in; closing connection");
    EXPECT_EQ(got["pop3_slow_closed"], "True");
    EXPECT_EQ(got["pop3_logged_in"], "+OK User Password is Valid");
    EXPECT_EQ(got["smtp_slow"], "421 mail.home.test Too slow; closing transmission channel");
    EXPECT_EQ(got["smtp_slow_closed"], "True");
    // This client logged in before the slow SMTP client began to wait, so it sat idle for that
    // whole limit and must still be served.
    EXPECT_EQ(got["pop3_after_limit"], "+OK");
    EXPECT_EQ(got["smtp_after_limit"], "250 Ok");
    // Running out of time marks the address in the same way as a failed log-in does.
    EXPECT_TRUE(ctx.pop3Slots.failedRecently("127.0.0.31"));
    EXPECT_TRUE(ctx.smtpSlots.failedRecently("127.0.0.33"));
    EXPECT_FALSE(ctx.smtpSlots.failedRecently("127.0.0.34"));
}

// A client that connects and goes away at once is a lost connection, not a server error.
TEST_F(MailSessionsTest, AClientThatVanishesAtOnceIsALostConnection) {
    auto got = python("vanish " + std::to_string(m_server->pop3Port()) + " " + std::to_string(m_server->smtpPort()));
    EXPECT_EQ(got["pop3_greeted"], "True");
    EXPECT_EQ(got["smtp_greeted"], "True");
    // Without settling first, the absence of an error could merely mean that the sessions had not
    // ended yet.
    ASSERT_TRUE(m_server->settle());
    // Counts the events that begin with the given words; an entry that has them further on is not
    // counted.
    const auto logged = [&](const std::string& start) {
        return std::count_if(ctx.pendingEvents.begin(), ctx.pendingEvents.end(),
                             [&](const std::string& line) { return line.rfind(start, 0) == 0; });
    };
    EXPECT_EQ(logged("SMTP Server Error"), 0) << ::testing::PrintToString(ctx.pendingEvents);
    EXPECT_EQ(logged("POP3 Server Error"), 0) << ::testing::PrintToString(ctx.pendingEvents);
}

// The configured limit is 1,073,741,824 bytes and the memory limit 1,048,576, so the smaller one
// has to decide what EHLO advertises and what is refused.
TEST_F(MailSessionsTest, TheSizeLimitIsWhatTheServerCanTake) {
    // A configured limit above what the memory for messages in transit can hold: the lower, real
    // limit is advertised and refused with 552 (never 250 at MAIL and 452 after the text).
    ctx.installation.maxMessageSize = 1L << 30;
    ctx.messageMemoryLimit = 1 << 20;
    auto got = python("size_limit " + std::to_string(m_server->smtpPort()));
    EXPECT_EQ(got["advertised"], std::to_string(largestHeldMessage(1 << 20)));
    // One byte above the advertised limit, declared with SIZE, is refused at MAIL, before any text
    // is sent.
    EXPECT_EQ(got["declared_above"], "552");
    // The step builds a 17-byte header and then whole lines of 1,000 bytes, rounding down: asked
    // for 10,500 bytes it sends 10,017. Aiming 2,000 below the limit therefore stays under it.
    EXPECT_EQ(got["below"], "250");
    // Aiming 2,000 above loses less than 1,000 to the rounding, so the message is still over the
    // limit. No size was declared, so the refusal comes after the text.
    EXPECT_EQ(got["above"], "552");
}

// The message contains a CR CR LF, a bare LF and a bare CR. Clients rely on the size in LIST, so
// it must match the bytes sent after such line ends are turned into CR LF.
TEST_F(MailSessionsTest, ListSizesAreExactForBareCrAndLf) {
    auto got = python("exact_sizes " + std::to_string(m_server->smtpPort()) + " " + std::to_string(m_server->pop3Port()));
    EXPECT_EQ(got["stored"], "250");
    // Both are decimal strings printed by the script; the served size counts each line poplib
    // returned plus two bytes for its line end.
    EXPECT_EQ(got["listed"], got["served"]);
    // The header ends at the empty line only; the CR CR LF line did not end it early.
    const std::string header = got["header_lines"];
    // The bare LF and the bare CR each start a new line, and the empty entry comes only after
    // "cr". An absent key would leave header empty and fail the search.
    EXPECT_NE(header.find("'Subject: ends in CR CR LF', 'X-Bare: lf', 'and', 'cr', ''"), std::string::npos) << header;
}

// A password check takes time, so the checks must neither hold up other connections nor be
// available without end to one connection.
TEST_F(MailSessionsTest, PasswordGuessingNeitherStallsOthersNorGoesOn) {
    // One connection pipelines 200 guesses, 50 more guess three times and more; a delivery and a
    // greeting on other connections meanwhile are answered before any guesser has its third
    // answer, and every guessing connection is closed after three failures. The checks queue on a
    // busy machine: the log-in time limit, not asked about here, must not end a guesser first.
    ctx.pop3LoginTimeLimit = std::chrono::minutes(10);
    auto got = python("guessing " + std::to_string(m_server->pop3Port()) + " " + std::to_string(m_server->smtpPort()));
    // This is the answer to QUIT after the message was handed over, so the whole delivery finished
    // while guesses were waiting.
    EXPECT_EQ(got["delivery"], "221");
    EXPECT_EQ(got["greeting"], "+OK POP3 Tarvex Mail Server Ver 1.0Ready");
    // The script peeks at each guesser's socket right after the delivery and the greeting, and
    // counts those that already have three refusals.
    EXPECT_EQ(got["guessers_finished_first"], "0");
    // Of the 200 guesses sent ahead, three are answered before the connection is closed; the rest
    // get no reply.
    EXPECT_EQ(got["flood_replies"], "3");
    // The script prints the set of reply counts. A single 3 means that all 50 guessers got the
    // same number, although each sent four passwords.
    EXPECT_EQ(got["guesser_replies"], "[3]");
    ASSERT_TRUE(m_server->settle());
    EXPECT_EQ(rows("SELECT InMailID FROM InMail WHERE User_Name = 'bob'").size(), 1U);
}

// The clients first send USER one by one and then all PASS commands together, so the password
// checks pile up before the first answer is read. TearDown checks afterwards that the mailboxes
// were given back.
TEST_F(MailSessionsTest, AHundredLogInsAtOnceAreAllAnsweredWhileOthersAreServed) {
    // Every session slot logs in at the same moment and an SMTP client is served meanwhile; each
    // log-in succeeds with its own mailbox, and every slot and mailbox is given back after QUIT.
    // (How long they take is measured by bench/mail, never here.)
    const auto hash = platform::secrets::hashPassword("many-pw");
    ASSERT_TRUE(hash);
    for (int i = 1; i <= MAX_SESSIONS; ++i) {
        addUser("many" + std::to_string(i), Variant(*hash), "many" + std::to_string(i) + "@home.test");
    }
    auto got = python("many_logins " + std::to_string(m_server->pop3Port()) + " " +
                      std::to_string(m_server->smtpPort()) + " " + std::to_string(MAX_SESSIONS));
    EXPECT_EQ(got["noop"], "250 Ok");
    // The script collects the first words of the PASS and STAT replies as a set, so one pair means
    // that each client got the same good answers.
    EXPECT_EQ(got["answers"], "[('+OK', '+OK')]");
}

// A POP3 client of plain blocking calls, run on a thread of its own, so that the test can act
// between its commands while the test's thread serves the sessions. Every read gives up after 60 s.
class StepClient {
public:
    // A failure does not throw. It stays in m_connected, which logIn checks before it reads, so a
    // test sees a failed log-in.
    explicit StepClient(int port) : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        // With this limit a blocked recv returns an error after 60 s, which fill() treats like the
        // end of the connection, so a silent server cannot hang the thread.
        const timeval limit{60, 0};
        (void)::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~StepClient() { close(); }
    // The object owns the socket; a copy would close the same descriptor a second time, perhaps
    // after it had been reused.
    StepClient(const StepClient&) = delete;
    StepClient& operator=(const StepClient&) = delete;

    // Sends a command; the first line of its reply (without CR LF), "" when the connection ended.
    std::string ask(const std::string& command) {
        // Only one line is taken. After a multi-line reply the caller must read the rest with
        // text() before the next command, or those lines will pass for its answer.
        send(command);
        return line();
    }
    void send(const std::string& command) {
        // MSG_NOSIGNAL keeps a connection closed by the server from killing the test with SIGPIPE.
        // The result of the send is ignored, since the next read shows the loss as an empty line.
        const std::string bytes = command + "\r\n";
        (void)::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    std::string line() {
        std::size_t end;
        // The buffer is searched before reading, so a line that came along with an earlier one is
        // returned without waiting for the network.
        while ((end = m_buffer.find("\r\n")) == std::string::npos && fill()) {
        }
        if (end == std::string::npos) {
            // An empty string can also be a genuine empty line, so callers that have to tell the
            // two apart need a further check, as text() makes.
            return {};
        }
        std::string first = m_buffer.substr(0, end);
        // The two extra bytes are the CR LF. With "+OK", CR LF and "Sub" in the buffer, the result
        // is "+OK" and "Sub" waits for the rest of its line.
        m_buffer.erase(0, end + 2);
        return first;
    }
    // The lines of a multi-line reply after its first, unstuffed and joined with CR LF.
    std::string text() {
        std::string joined;
        // Only a line of exactly one dot ends the reply; a text line that consists of a dot
        // arrives stuffed as two.
        for (std::string l = line(); l != "."; l = line()) {
            // An empty line with nothing left in the buffer may be a blank line of the message or
            // a lost connection. Waiting for more bytes settles it: if some arrive the blank line
            // is kept, otherwise the result is marked as cut off.
            if (l.empty() && m_buffer.empty() && !fill()) {
                return joined + "(cut off)";
            }
            // One dot is removed from a stuffed line, so "..line" becomes ".line".
            joined += (l.rfind("..", 0) == 0 ? l.substr(1) : l) + "\r\n";
        }
        return joined;
    }
    // The greeting is read first, since it would otherwise be taken for the answer to USER. Each
    // step runs only if the one before it was answered with +OK.
    bool logIn(const TestUser& user) {
        return m_connected && line().rfind("+OK", 0) == 0 && ask("USER " + std::string(user.name)).rfind("+OK", 0) == 0 &&
               ask("PASS " + std::string(user.password)).rfind("+OK", 0) == 0;
    }
    void close() {
        // Tests close the client early to drop the connection, and the destructor calls this
        // again; the -1 makes the second call do nothing.
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

private:
    bool fill() {
        char chunk[65536];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        // Zero means that the server closed the connection, and a negative value an error or the
        // time limit. Both count as the end.
        if (n <= 0) {
            return false;
        }
        // Bytes are appended, so a line split over several reads comes together in the buffer.
        m_buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int m_fd;
    bool m_connected = false;
    // Bytes received but not yet handed out as lines; it may end in the middle of a line.
    std::string m_buffer;
};

// Runs steps on a thread of their own while this thread serves the sessions; their result.
template <typename Steps>
auto whileServing(Steps steps) {
    // The async policy is needed: a deferred task would run only inside get(), on the very thread
    // that has to serve the sessions, and the client would wait for a server that is not running.
    auto result = std::async(std::launch::async, std::move(steps));
    // A wait of zero seconds only asks whether the steps are done, so this thread stays free to
    // serve between the questions. If the spinning gives up, the test fails here and get() still
    // waits for the steps to end.
    EXPECT_TRUE(spinUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return result.get();
}

// Texts of three messages kept in their rows, long enough for pages of their own beside the rows.
std::vector<std::string> longTexts() {
    // The message number is in the subject and in each line, so a text delivered for the wrong
    // message cannot match.
    std::vector<std::string> texts;
    for (int n = 1; n <= 3; ++n) {
        std::string text = "Subject: " + std::to_string(n) + "\r\n\r\n";
        // Each added line has 20 bytes and the header 14, so a text ends at 1,000 lines and 20,014
        // bytes. Each body line starts with a dot and is therefore stuffed when it is sent.
        while (text.size() < 20000) {
            text += ".line of message " + std::to_string(n) + "\r\n";
        }
        texts.push_back(std::move(text));
    }
    return texts;
}

// The first half drops a client while its RETR is held in the read; the second logs in again to
// show that the mailbox is free and the three texts are whole.
TEST_F(MailSessionsTest, AClientLeavingWhileItsTextIsReadLosesNothingAndFreesItsMailbox) {
    const auto texts = longTexts();
    for (const auto& text : texts) {
        InMailRow row;
        row.data = text;
        row.userName = Variant("alice");
        row.size = static_cast<long>(text.size());
        ASSERT_TRUE(addInMail(ctx.dbs.mailDb, row));
    }
    const int port = m_server->pop3Port();
    {
        // Holds the reads for this block only; the retrievals further down must run without it.
        HeldReads held;
        EXPECT_TRUE(whileServing([port] {
            StepClient client(port);
            // The outcome is returned and checked on the test's thread, after the steps have
            // finished.
            const bool in = client.logIn(ALICE);
            client.send("RETR 1");
            // The client leaves without reading the reply and without QUIT, so the session has to
            // end on the lost connection.
            client.close();
            return in;
        }));
        // Waits until the read has really begun. Otherwise the session could end before RETR was
        // reached, and the checks below would pass without testing anything.
        ASSERT_TRUE(spinUntil([&] { return held.entered() >= 1; }));
        // The session ends while its text is still being read: its mailbox is free at once.
        ASSERT_TRUE(spinUntil([&] { return m_server->liveSessions() == 0; }));
        // Checked while held still exists, so the mailbox must be free without waiting for the
        // read to finish.
        EXPECT_TRUE(ctx.heldMailboxes.empty());
    }
    ASSERT_TRUE(m_server->settle());
    EXPECT_EQ(rows("SELECT InMailID FROM InMail WHERE User_Name = 'alice'").size(), 3U);

    // Every text whole, in any order, read ahead or not; only QUIT removes.
    const auto got = whileServing([port] {
        StepClient client(port);
        std::map<std::string, std::string> replies;
        if (!client.logIn(ALICE)) {
            // After a failed log-in the map is empty, and the first at() below throws and fails
            // the test.
            return replies;
        }
        // RETR 2 is sent twice, once before and once after message 1. Its second reply replaces
        // the first in the map, so the text compared below is that of the repeat.
        for (const char* command : {"RETR 2", "RETR 1", "RETR 2", "TOP 3 0", "RETR 3"}) {
            const std::string first = client.ask(command);
            // A refusal is a single line, so text() may be called only after +OK; otherwise it
            // would wait for lines that never come.
            replies[command] = first.rfind("+OK", 0) == 0 ? client.text() : first;
        }
        client.ask("DELE 1");
        replies["QUIT"] = client.ask("QUIT");
        return replies;
    });
    EXPECT_EQ(got.at("RETR 1"), texts[0]);
    EXPECT_EQ(got.at("RETR 2"), texts[1]);
    // TOP with 0 body lines gives the header and the empty line that ends it.
    EXPECT_EQ(got.at("TOP 3 0"), "Subject: 3\r\n\r\n");
    EXPECT_EQ(got.at("RETR 3"), texts[2]);
    EXPECT_EQ(got.at("QUIT").rfind("+OK", 0), 0U);
    ASSERT_TRUE(m_server->settle());
    // DELE 1 followed by QUIT removes one of the three.
    EXPECT_EQ(rows("SELECT InMailID FROM InMail WHERE User_Name = 'alice'").size(), 2U);
}

// The row is deleted between the start of its read and the reply. The client must get an error for
// that message only, and the next message must still arrive whole.
TEST_F(MailSessionsTest, ARetrievalWhoseRowIsGoneMeanwhileIsRefusedAndTheSessionGoesOn) {
    const auto texts = longTexts();
    std::vector<long> ids;
    for (const auto& text : texts) {
        InMailRow row;
        row.data = text;
        row.userName = Variant("alice");
        row.size = static_cast<long>(text.size());
        auto id = addInMail(ctx.dbs.mailDb, row);
        ASSERT_TRUE(id);
        // The ids are kept because the test deletes the first row directly, behind the session's
        // back.
        ids.push_back(*id);
    }
    const int port = m_server->pop3Port();
    // Created before the client starts, so that its first read is already caught.
    HeldReads held;
    // Started directly and not through whileServing, because this thread has to act while the
    // client waits for its reply. If an ASSERT below ends the test early, the future's destructor
    // still waits for the thread.
    auto client = std::async(std::launch::async, [port] {
        StepClient c(port);
        std::vector<std::string> replies;
        if (c.logIn(ALICE)) {
            // A refusal is expected, so only one line is read here.
            replies.push_back(c.ask("RETR 1"));
            const std::string second = c.ask("RETR 2");
            replies.push_back(second.rfind("+OK", 0) == 0 ? c.text() : second);
            replies.push_back(c.ask("QUIT"));
        }
        return replies;
    });
    // Both the first row and the one read ahead of it are held; then the first goes.
    ASSERT_TRUE(spinUntil([&] { return held.entered() >= 1; }));
    ASSERT_TRUE(ctx.dbs.mailDb.execute("DELETE FROM InMail WHERE InMailID = ?", {Variant(ids[0])}));
    // The read goes on only after the row is gone; releasing it earlier would leave the outcome to
    // chance.
    held.release();
    ASSERT_TRUE(spinUntil([&] { return client.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    const auto replies = client.get();
    // Fewer replies mean that the log-in failed, and stopping here keeps the indexing below within
    // bounds.
    ASSERT_EQ(replies.size(), 3U);
    EXPECT_EQ(replies[0], "-ERR Message cannot be read");
    EXPECT_EQ(replies[1], texts[1]);
    EXPECT_EQ(replies[2].rfind("+OK", 0), 0U);
    ASSERT_TRUE(m_server->settle());
    // A message gone is no fault of the server's: nothing for the event log.
    EXPECT_EQ(std::count_if(ctx.pendingEvents.begin(), ctx.pendingEvents.end(),
                            [](const std::string& line) { return line.rfind("POP3 Server Error", 0) == 0; }),
              0)
        << ::testing::PrintToString(ctx.pendingEvents);
}

} // namespace
} // namespace mail::test
