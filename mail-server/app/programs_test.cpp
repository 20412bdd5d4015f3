// The programs as processes: tarvexmail-setup making and extending a database, and two copies
// of tarvexmail on one folder, the first of them killed.

#include "mail-server/app/process_test_support.h"
#include "mail-server/core/installation_settings.h"
#include "mail-server/core/mail_database.h"
#include "mail-server/core/space_reserve.h"
#include "platform/core/test_folder.h"
#include "platform/core/test_no_display.h"
#include "platform/data/database.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace platform::data;
using mail::test::freePort;
using mail::test::Process;

// A blocking line-by-line client for a short dialogue.
class LineClient {
public:
    // Tries to connect until the limit (the server may still be starting); from the source
    // address when one is given (any 127.x.y.z: the server shares its slots between addresses).
    bool connect(int port, std::chrono::seconds limit = 60s, const char* source = nullptr) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (source) {
                sockaddr_in from{};
                from.sin_family = AF_INET;
                ::inet_pton(AF_INET, source, &from.sin_addr);
                ::bind(m_fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
            }
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                timeval timeout{30, 0};
                ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
                return true;
            }
            ::close(m_fd);
            m_fd = -1;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    ~LineClient() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    std::string line() {
        std::string text;
        char c = 0;
        while (::recv(m_fd, &c, 1, 0) == 1) {
            text += c;
            if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) {
                break;
            }
        }
        return text;
    }
    // Sends all of text; false when the connection failed.
    bool send(const std::string& text) {
        for (std::size_t at = 0; at < text.size();) {
            const ssize_t n = ::send(m_fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            at += static_cast<std::size_t>(n);
        }
        return true;
    }
    std::string ask(const std::string& command) {
        const std::string wire = command + "\r\n";
        ::send(m_fd, wire.data(), wire.size(), MSG_NOSIGNAL);
        return line();
    }

private:
    int m_fd = -1;
};

class ProgramsTest : public ::testing::Test {
protected:
    void SetUp() override { m_dir = mail::test::programTestFolder(); }

    void write(const std::string& name, const std::string& text) { std::ofstream(m_dir / name) << text; }

    std::optional<int> setup(const std::vector<std::string>& args, std::string* errors = nullptr,
                             std::string* output = nullptr) {
        return runProgram(TARVEXMAIL_SETUP, args, errors, output);
    }

    std::optional<int> runProgram(const char* program, const std::vector<std::string>& args, std::string* errors,
                                  std::string* output) {
        std::vector<std::string> command{program};
        command.insert(command.end(), args.begin(), args.end());
        Process process(command, m_dir / "program.err");
        auto status = process.wait();
        if (errors) {
            *errors = process.errorText();
        }
        if (output) {
            *output = process.outputText();
        }
        return status;
    }

    // Started offscreen; without namePlatform it finds the platform itself (head-less when the
    // test's environment has no display).
    std::unique_ptr<Process> server(const std::string& name, int pop3, int smtp,
                                    const std::string& listenAddress = "127.0.0.1", bool namePlatform = true) {
        std::vector<std::string> command{TARVEXMAIL, "--folder", (m_dir / "data").string(), "--pop3-port",
                                         std::to_string(pop3), "--smtp-port", std::to_string(smtp),
                                         "--listen-address", listenAddress};
        if (namePlatform) {
            command.insert(command.end(), {"-platform", "offscreen"});
        }
        return std::make_unique<Process>(command, m_dir / (name + ".err"));
    }

    bool normalShutdown() {
        Workspace ws;
        auto db = ws.openDatabase((m_dir / "data" / mail::MAIL_DB_FILE).string(), OpenMode::Shared, Access::ReadWrite,
                                  mail::connectString(mail::loadInstallationSettings((m_dir / "data").string())->databasePassword));
        EXPECT_TRUE(db) << db.error().message;
        auto rs = db->openRecordset("Options", RecordsetType::Table);
        EXPECT_TRUE(rs);
        return rs->field("NormalShutdown")->toBool();
    }

    fs::path m_dir;
};

TEST_F(ProgramsTest, SetupMakesTheDatabaseOnceAndAddsUsersAfterwards) {
    const std::string data = (m_dir / "data").string();
    std::string errors;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {{"--folder", data, "--admin", "admin"}, 2, "go together"},
        {{"--folder"}, 2, "option --folder needs a value"}, // the folder itself defaults to the user's
        {{"--folder", data, "--admin-password", "secret"}, 2, "unknown option"},
        {{"--folder", data, "--users", (m_dir / "missing").string()}, 1, "cannot read"},
        {{"--folder", data, "--users", (m_dir / "users").string()}, 1, "there is no mail database in " + data},
        {{"--folder", data, "--admin", "admin", "--admin-password-file", (m_dir / "admin-password").string(),
          "--users", (m_dir / "users").string()},
         0,
         ""},
        {{"--folder", data, "--admin", "admin", "--admin-password-file", (m_dir / "admin-password").string()},
         1,
         "already has the administrator admin"},
        {{"--folder", data, "--create"}, 1, "already exists"},
        {{"--folder", data, "--users", (m_dir / "users").string()}, 1, "already in use"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(setup(c.args, &errors), c.status);
        EXPECT_NE(errors.find(c.says), std::string::npos) << errors;
    }
    // A users file others may read works, with a warning; a private one without.
    write("more-users", "bob\tbob@example.org\tbobpw\n");
    fs::permissions(m_dir / "more-users", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    EXPECT_EQ(setup({"--folder", data, "--users", (m_dir / "more-users").string()}, &errors), 0) << errors;
    EXPECT_NE(errors.find("warning: " + (m_dir / "more-users").string() + " holds passwords"), std::string::npos)
        << errors;
    write("private-users", "carol\tcarol@example.org\tcarolpw\n");
    fs::permissions(m_dir / "private-users", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(setup({"--folder", data, "--users", (m_dir / "private-users").string()}, &errors), 0) << errors;
    EXPECT_EQ(errors, "");
}

// A database made without an administrator gets one head-less, as the server's message says: a
// new user, or an existing one with that user's password; one that has an administrator keeps it.
TEST_F(ProgramsTest, SetupGivesADatabaseWithoutAdministratorItsAdministrator) {
    write("wrong-password", "not-alices\n");
    write("alice-password", "alicepw\n");
    const std::string adminPassword = (m_dir / "admin-password").string();
    struct Case {
        const char* what;
        std::vector<std::string> made;  // the arguments that make the database
        std::vector<std::string> admin; // the arguments that set its administrator
        int status;
        const char* says;
        const char* administrator; // in the Options row afterwards ("" for none)
    } cases[] = {
        {"a new user", {"--create"}, {"--admin", "boss", "--admin-password-file", adminPassword}, 0, "", "boss"},
        {"a new user with more users",
         {"--create"},
         {"--admin", "boss", "--admin-password-file", adminPassword, "--users", (m_dir / "users").string()},
         0,
         "",
         "boss"},
        {"an existing user with its password",
         {"--create", "--users", (m_dir / "users").string()},
         {"--admin", "alice", "--admin-password-file", (m_dir / "alice-password").string()},
         0,
         "",
         "alice"},
        {"an existing user with another password",
         {"--create", "--users", (m_dir / "users").string()},
         {"--admin", "alice", "--admin-password-file", (m_dir / "wrong-password").string()},
         1,
         "is not that user's password",
         ""},
        {"a database that has one",
         {"--admin", "admin", "--admin-password-file", adminPassword},
         {"--admin", "boss", "--admin-password-file", adminPassword},
         1,
         "already has the administrator admin",
         "admin"},
    };
    const std::string data = (m_dir / "data").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(data);
        std::vector<std::string> made{"--folder", data};
        made.insert(made.end(), c.made.begin(), c.made.end());
        ASSERT_EQ(setup(made), 0);
        std::vector<std::string> admin{"--folder", data};
        admin.insert(admin.end(), c.admin.begin(), c.admin.end());
        std::string errors;
        EXPECT_EQ(setup(admin, &errors), c.status) << errors;
        EXPECT_NE(errors.find(c.says), std::string::npos) << errors;
        Workspace ws;
        auto db = ws.openDatabase((fs::path(data) / mail::MAIL_DB_FILE).string(), OpenMode::Shared, Access::ReadOnly,
                                  mail::connectString(mail::loadInstallationSettings(data)->databasePassword));
        ASSERT_TRUE(db) << db.error().message;
        auto options = db->openRecordset("SELECT System_Admin FROM Options", RecordsetType::Snapshot);
        ASSERT_TRUE(options && !options->eof());
        EXPECT_EQ(options->field(0)->toText(), c.administrator);
    }

    // The server started head-less on the database whose administrator was set runs, and the
    // administrator reads mail as a user.
    fs::remove_all(data);
    ASSERT_EQ(setup({"--folder", data, "--create"}), 0);
    ASSERT_EQ(setup({"--folder", data, "--admin", "boss", "--admin-password-file", adminPassword}), 0);
    const int pop3 = freePort();
    auto running = server("configured", pop3, freePort());
    LineClient client;
    ASSERT_TRUE(client.connect(pop3)) << running->errorText();
    EXPECT_EQ(client.line().rfind("+OK", 0), 0u);
    EXPECT_EQ(client.ask("USER boss").rfind("+OK", 0), 0u);
    EXPECT_EQ(client.ask("PASS adminpw").rfind("+OK", 0), 0u) << running->errorText();
    ::kill(running->pid, SIGTERM);
    EXPECT_EQ(running->wait(), 0) << running->errorText();
}

TEST_F(ProgramsTest, HelpPrintsTheUsage) {
    for (const char* program : {TARVEXMAIL, TARVEXMAIL_SETUP}) {
        SCOPED_TRACE(program);
        std::string output;
        std::string errors;
        EXPECT_EQ(runProgram(program, {"--help"}, &errors, &output), 0) << errors;
        EXPECT_EQ(output.rfind("usage: ", 0), 0u) << output;
        EXPECT_EQ(runProgram(program, {"--no-such-option"}, &errors, &output), 2);
        EXPECT_NE(errors.find("usage: "), std::string::npos) << errors;
    }
}

TEST_F(ProgramsTest, SecondCopyIsRefusedAndAKilledRunLeavesTheShutdownFlagFalse) {
    const std::string data = (m_dir / "data").string();
    ASSERT_EQ(setup({"--folder", data, "--admin", "admin", "--admin-password-file",
                     (m_dir / "admin-password").string(), "--users", (m_dir / "users").string()}),
              0);
    ASSERT_TRUE(normalShutdown()) << "a delivered database starts as after an orderly end";

    const int pop3 = freePort();
    auto first = server("first", pop3, freePort());
    LineClient client;
    ASSERT_TRUE(client.connect(pop3)) << first->errorText();
    EXPECT_EQ(client.line().rfind("+OK", 0), 0u);

    // Also with another runtime folder (a start outside scripts/run): the data folder's lock decides.
    for (const bool otherRuntime : {false, true}) {
        SCOPED_TRACE(otherRuntime);
        const std::string runtime = platform::test::runtimeFolder().string();
        fs::create_directories(m_dir / "runtime");
        if (otherRuntime) {
            ::setenv("XDG_RUNTIME_DIR", (m_dir / "runtime").c_str(), 1);
        }
        auto second = server("second", freePort(), freePort());
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        EXPECT_EQ(second->wait(), 1);
        EXPECT_NE(second->errorText().find("Tarvex Mail is already running"), std::string::npos)
            << second->errorText();
    }
    EXPECT_EQ(client.ask("USER alice").rfind("+OK", 0), 0u) << "the first copy is untouched";
    EXPECT_EQ(client.ask("PASS alicepw").rfind("+OK", 0), 0u);

    ::kill(first->pid, SIGKILL);
    first->wait();
    EXPECT_FALSE(normalShutdown()) << "a killed run leaves the flag false";

    // The next start compacts first, then serves again.
    const int again = freePort();
    auto third = server("third", again, freePort());
    LineClient next;
    ASSERT_TRUE(next.connect(again)) << third->errorText();
    EXPECT_EQ(next.line().rfind("+OK", 0), 0u);
    EXPECT_EQ(next.ask("USER alice").rfind("+OK", 0), 0u);
    EXPECT_EQ(next.ask("PASS alicepw").rfind("+OK", 0), 0u) << third->errorText();
    // Asked to stop, it shuts down in order: the next start has nothing to compact.
    ::kill(third->pid, SIGTERM);
    EXPECT_EQ(third->wait(), 0) << third->errorText();
    EXPECT_TRUE(normalShutdown()) << "a stop request runs the orderly shutdown";
    // Head-less, the event log is echoed on standard output.
    EXPECT_NE(third->outputText().find(" > Server Started "), std::string::npos) << third->outputText();
    EXPECT_EQ(third->errorText().find("This plugin does not support"), std::string::npos) << third->errorText();
}

// A listening socket on 127.0.0.1 that keeps its port taken.
struct TakenPort {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    TakenPort() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd, 1), 0);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~TakenPort() { ::close(fd); }
};

TEST_F(ProgramsTest, AServerThatCannotServeEndsWithAnError) {
    const std::string data = (m_dir / "data").string();
    // Not configured (no administrator): head-less, nobody can configure it.
    ASSERT_EQ(setup({"--folder", data, "--create"}), 0);
    auto unconfigured = server("unconfigured", freePort(), freePort());
    EXPECT_EQ(unconfigured->wait(), 1) << unconfigured->errorText();
    EXPECT_NE(unconfigured->errorText().find("configure it with tarvexmail-setup"), std::string::npos)
        << unconfigured->errorText();
    fs::remove_all(data);

    ASSERT_EQ(setup({"--folder", data, "--admin", "admin", "--admin-password-file",
                     (m_dir / "admin-password").string()}),
              0);
    TakenPort pop3;
    TakenPort smtp;
    struct Case {
        const char* name;
        int pop3;
        int smtp;
        const char* address;
    } cases[] = {
        {"both ports taken", pop3.port, smtp.port, "127.0.0.1"},
        {"an address of no interface", freePort(), freePort(), "192.0.2.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stopped = server("stopped", c.pop3, c.smtp, c.address);
        EXPECT_EQ(stopped->wait(), 1) << stopped->errorText();
        EXPECT_NE(stopped->outputText().find("The POP3 service cannot listen on port " + std::to_string(c.pop3)),
                  std::string::npos)
            << stopped->outputText();
        EXPECT_NE(stopped->outputText().find("Neither POP3 nor SMTP can listen; the server stops"), std::string::npos)
            << stopped->outputText();
    }
    // One service is enough to run.
    const int smtpPort = freePort();
    auto half = server("half", pop3.port, smtpPort);
    LineClient client;
    ASSERT_TRUE(client.connect(smtpPort)) << half->errorText();
    EXPECT_EQ(client.line().rfind("220 ", 0), 0u);
    ::kill(half->pid, SIGTERM);
    EXPECT_EQ(half->wait(), 0) << half->errorText();
}

// A damaged database is reported as damaged, not as a wrong key, by the server and the set-up,
// and neither changes the file.
TEST_F(ProgramsTest, ADamagedDatabaseIsReportedAndKept) {
    const std::string data = (m_dir / "data").string();
    const fs::path file = fs::path(data) / mail::MAIL_DB_FILE;
    const auto contents = [&file] { return Process::readAll(file); };
    struct Case {
        const char* what;
        std::function<void()> damage;
    } cases[] = {
        {"an 8-byte text file", [&] { std::ofstream(file, std::ios::binary | std::ios::trunc) << "garbage\n"; }},
        {"a zeroed header",
         [&] {
             std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
             const std::string zeros(100, '\0');
             f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
         }},
        {"an empty file", [&] { std::ofstream(file, std::ios::binary | std::ios::trunc); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(data);
        ASSERT_EQ(setup({"--folder", data, "--admin", "admin", "--admin-password-file",
                         (m_dir / "admin-password").string()}),
                  0);
        c.damage();
        const std::string before = contents();
        auto started = server("damaged", freePort(), freePort());
        EXPECT_EQ(started->wait(), 1) << started->errorText();
        EXPECT_NE(started->errorText().find("The mail database " + file.string() + " is damaged"), std::string::npos)
            << started->errorText();
        EXPECT_EQ(started->errorText().find("Not a valid password"), std::string::npos) << started->errorText();
        std::string errors;
        EXPECT_EQ(setup({"--folder", data, "--users", (m_dir / "users").string()}, &errors), 1);
        EXPECT_NE(errors.find("is damaged"), std::string::npos) << errors;
        EXPECT_EQ(contents(), before) << "the file is kept as it was";
        EXPECT_FALSE(fs::exists(file.string() + "-wal"));
    }
}

// The support link is a registered control; a server started without it registered says so in
// its log and on standard error, and serves all the same.
TEST_F(ProgramsTest, AnUnregisteredSupportLinkIsReported) {
    const std::string data = (m_dir / "data").string();
    ASSERT_EQ(setup({"--folder", data, "--admin", "admin", "--admin-password-file",
                     (m_dir / "admin-password").string(), "--users", (m_dir / "users").string()}),
              0);
    for (const bool registered : {false, true}) {
        SCOPED_TRACE(registered);
        if (registered) {
            const std::string command = std::string(REGSVR) + " /s " + NAVLABEL_MODULE;
            ASSERT_EQ(std::system(command.c_str()), 0);
        }
        const int pop3 = freePort();
        auto running = server(registered ? "registered" : "unregistered", pop3, freePort());
        LineClient client;
        ASSERT_TRUE(client.connect(pop3)) << running->errorText();
        EXPECT_EQ(client.line().rfind("+OK", 0), 0u);
        ::kill(running->pid, SIGTERM);
        EXPECT_EQ(running->wait(), 0) << running->errorText();
        const std::string said = "The support link cannot be shown: ";
        const std::string log = running->outputText();
        const std::string errors = running->errorText();
        if (registered) {
            EXPECT_EQ(log.find(said), std::string::npos) << log;
            EXPECT_EQ(errors.find(said), std::string::npos) << errors;
        } else {
            EXPECT_NE(log.find(" > " + said), std::string::npos) << log;
            EXPECT_NE(errors.find(said), std::string::npos) << errors;
            EXPECT_NE(errors.find("is not registered"), std::string::npos) << errors;
            EXPECT_NE(errors.find("scripts/register-controls"), std::string::npos) << errors;
        }
    }
}

TEST_F(ProgramsTest, HeadlessServerKeepsAMailLogAndSays421WhenStopped) {
    const std::string data = (m_dir / "data").string();
    ASSERT_EQ(setup({"--folder", data, "--admin", "admin", "--admin-password-file",
                     (m_dir / "admin-password").string(), "--users", (m_dir / "users").string()}),
              0);
    const int pop3 = freePort();
    const int smtp = freePort();
    // Started as a service is, without a display and without naming a platform.
    const platform::test::NoDisplay noDisplay;
    auto running = server("logging", pop3, smtp, "127.0.0.1", false);

    LineClient mail;
    ASSERT_TRUE(mail.connect(smtp)) << running->errorText();
    EXPECT_EQ(mail.line().rfind("220 ", 0), 0u);
    EXPECT_EQ(mail.ask("HELO client.example").rfind("250 ", 0), 0u);
    const auto send = [&mail](const std::string& header) {
        EXPECT_EQ(mail.ask("MAIL FROM:<Bob@Outside.Example>").rfind("250 ", 0), 0u);
        EXPECT_EQ(mail.ask("RCPT TO:<alice@example.org>").rfind("250 ", 0), 0u);
        EXPECT_EQ(mail.ask("DATA").rfind("354 ", 0), 0u);
        return mail.ask(header + "Subject: hi\r\n\r\nhello\r\n.").substr(0, 4);
    };
    EXPECT_EQ(send(""), "250 ");
    std::string loop;
    for (int i = 0; i < 101; ++i) {
        loop += "Received: from hop" + std::to_string(i) + "\r\n";
    }
    EXPECT_EQ(send(loop), "554 ");

    LineClient pop;
    ASSERT_TRUE(pop.connect(pop3));
    pop.line();
    pop.ask("USER alice");
    EXPECT_EQ(pop.ask("PASS not-the-password").rfind("-ERR", 0), 0u);
    EXPECT_EQ(pop.ask("PASS alicepw").rfind("+OK", 0), 0u);
    EXPECT_EQ(pop.ask("QUIT").rfind("+OK", 0), 0u);

    // Stopped with a session open: the client hears 421 before the close.
    ::kill(running->pid, SIGTERM);
    EXPECT_EQ(mail.line().rfind("421 ", 0), 0u);
    EXPECT_EQ(mail.line(), "");
    EXPECT_EQ(running->wait(), 0) << running->errorText();

    const std::string log = running->outputText();
    for (const std::string expected : {
             "SMTP from 127.0.0.1: <Bob@Outside.Example> to <alice@example.org>: accepted, ",
             "SMTP from 127.0.0.1: <Bob@Outside.Example> to <alice@example.org>: refused: more than 100 Received:",
             "POP3 from 127.0.0.1: failed log-in as alice",
             "POP3 from 127.0.0.1: alice logged in, 1 messages",
             "Server Stopped ",
         }) {
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
    }
    EXPECT_EQ(log.find("not-the-password"), std::string::npos) << "no password in the log";
    EXPECT_EQ(log.find("alicepw"), std::string::npos) << "no password in the log";
}

// Senders are busy when the server is asked to stop: every message whose commit had begun is
// answered 250 before its session is closed with 421, so what was stored is exactly what was
// answered 250.
TEST_F(ProgramsTest, AStopRequestAnswersTheMessagesItStoredBeforeItsLastWord) {
    const std::string data = (m_dir / "data").string();
    ASSERT_EQ(setup({"--folder", data, "--admin", "admin", "--admin-password-file",
                     (m_dir / "admin-password").string(), "--users", (m_dir / "users").string()}),
              0);
    const int smtp = freePort();
    auto running = server("stopping", freePort(), smtp);
    constexpr int SENDERS = 40;
    struct Sender {
        std::vector<std::string> accepted; // subjects answered 250
        std::string lastAnswer;            // to the message after them
    };
    std::vector<Sender> senders(SENDERS);
    std::atomic<int> acceptedCount{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < SENDERS; ++t) {
        threads.emplace_back([&, t] {
            LineClient mail;
            const std::string source = "127.0.3." + std::to_string(t + 1);
            if (!mail.connect(smtp, 60s, source.c_str())) {
                return;
            }
            mail.line();
            mail.ask("HELO sender" + std::to_string(t) + ".example");
            // Bounded: the stop request comes long before the last of them.
            for (int n = 0; n < 100000; ++n) {
                const std::string subject = "m-" + std::to_string(t) + "-" + std::to_string(n);
                std::string answer = mail.ask("MAIL FROM:<bob@example.org>");
                if (answer.rfind("250 ", 0) == 0) {
                    mail.ask("RCPT TO:<alice@example.org>");
                    mail.ask("DATA");
                    answer = mail.ask("Subject: " + subject + "\r\n\r\nduring the stop\r\n.");
                }
                if (answer.rfind("250 ", 0) != 0) {
                    senders[t].lastAnswer = answer;
                    return;
                }
                senders[t].accepted.push_back(subject);
                ++acceptedCount;
            }
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (acceptedCount < 20 * SENDERS && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ::kill(running->pid, SIGTERM);
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(running->wait(), 0) << running->errorText();

    std::set<std::string> answered;
    for (const auto& sender : senders) {
        answered.insert(sender.accepted.begin(), sender.accepted.end());
        // The end: 421 (or the closed connection, when the stop came between two commands).
        EXPECT_TRUE(sender.lastAnswer.empty() || sender.lastAnswer.rfind("421 ", 0) == 0) << sender.lastAnswer;
    }
    EXPECT_GE(answered.size(), 20U * SENDERS);
    Workspace ws;
    auto db = ws.openDatabase((m_dir / "data" / mail::MAIL_DB_FILE).string(), OpenMode::Shared, Access::ReadOnly,
                              mail::connectString(mail::loadInstallationSettings(data)->databasePassword));
    ASSERT_TRUE(db) << db.error().message;
    auto rs = db->openRecordset("SELECT Data FROM InMail", RecordsetType::Snapshot);
    ASSERT_TRUE(rs);
    std::set<std::string> stored;
    for (; !rs->eof(); (void)rs->moveNext()) {
        const std::string text = rs->field(0)->toText();
        const auto at = text.find("Subject: ");
        ASSERT_NE(at, std::string::npos);
        stored.insert(text.substr(at + 9, text.find("\r\n", at) - at - 9));
    }
    std::vector<std::string> storedUnanswered;
    std::set_difference(stored.begin(), stored.end(), answered.begin(), answered.end(),
                        std::back_inserter(storedUnanswered));
    std::vector<std::string> answeredLost;
    std::set_difference(answered.begin(), answered.end(), stored.begin(), stored.end(),
                        std::back_inserter(answeredLost));
    EXPECT_TRUE(storedUnanswered.empty()) << storedUnanswered.size() << " stored but not answered 250, e.g. "
                                          << storedUnanswered.front();
    EXPECT_TRUE(answeredLost.empty()) << answeredLost.size() << " answered 250 but not stored";
}

// A figure of /proc/PID/status in KiB ("VmRSS", "VmHWM"); 0 when it cannot be read.
long statusKiB(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name + ":", 0) == 0) {
            return std::atol(line.c_str() + name.size() + 1);
        }
    }
    return 0;
}

TEST_F(ProgramsTest, LargeMessagesAtOnceKeepTheServerSmallAndItGivesMemoryBackAfterwards) {
    // Twenty clients send a 19 MiB message each at the same time (380 MiB in all, each from an
    // address of its own): the server's memory grows by a small part of that, and what it took
    // goes back to the system once the burst has ended.
    const std::string data = (m_dir / "data").string();
    ASSERT_EQ(setup({"--folder", data, "--admin", "admin", "--admin-password-file",
                     (m_dir / "admin-password").string(), "--users", (m_dir / "users").string()}),
              0);
    const int smtp = freePort();
    auto running = server("large", freePort(), smtp);
    {
        LineClient first;
        ASSERT_TRUE(first.connect(smtp)) << running->errorText();
        EXPECT_EQ(first.line().substr(0, 4), "220 ");
        first.ask("QUIT");
    }
    const long before = statusKiB(running->pid, "VmRSS");
    ASSERT_GT(before, 0);

    constexpr int SENDERS = 20;
    constexpr std::size_t MESSAGE = 19 * 1024 * 1024;
    std::string block;
    while (block.size() < 64 * 1024) {
        block += std::string(76, static_cast<char>('a' + block.size() % 26)) + "\r\n";
    }
    std::vector<std::string> answers(SENDERS);
    std::vector<std::thread> threads;
    for (int t = 0; t < SENDERS; ++t) {
        threads.emplace_back([&, t] {
            LineClient mail;
            const std::string source = "127.0.4." + std::to_string(t + 1);
            if (!mail.connect(smtp, 60s, source.c_str())) {
                return;
            }
            mail.line();
            mail.ask("HELO sender" + std::to_string(t) + ".example");
            mail.ask("MAIL FROM:<bob@example.org>");
            mail.ask("RCPT TO:<alice@example.org>");
            if (mail.ask("DATA").rfind("354 ", 0) != 0) {
                return;
            }
            std::string text = "Subject: large " + std::to_string(t) + "\r\n\r\n";
            for (std::size_t sent = 0; sent < MESSAGE; sent += block.size()) {
                if (!mail.send(text + block)) {
                    return;
                }
                text.clear();
            }
            answers[t] = mail.ask(".");
            mail.ask("QUIT");
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < SENDERS; ++t) {
        EXPECT_EQ(answers[t].substr(0, 4), "250 ") << t << ": " << answers[t];
    }
    const long peak = statusKiB(running->pid, "VmHWM");
    const long sentKiB = static_cast<long>(SENDERS * MESSAGE / 1024);
    EXPECT_LT(peak - before, sentKiB / 6) << "the server grew from " << before << " KiB to " << peak << " KiB";
    // Every session has ended; the heap's free pages went back (checked until a bound, as the
    // last sessions close after their answers).
    long after = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    do {
        std::this_thread::sleep_for(100ms);
        after = statusKiB(running->pid, "VmRSS");
    } while (after - before > 32 * 1024 && std::chrono::steady_clock::now() < deadline);
    EXPECT_LT(after - before, 32 * 1024) << "kept " << after << " KiB after the burst, " << before << " before it";

    ::kill(running->pid, SIGTERM);
    EXPECT_EQ(running->wait(), 0) << running->errorText();
    Workspace ws;
    auto db = ws.openDatabase((m_dir / "data" / mail::MAIL_DB_FILE).string(), OpenMode::Shared, Access::ReadOnly,
                              mail::connectString(mail::loadInstallationSettings(data)->databasePassword));
    ASSERT_TRUE(db) << db.error().message;
    auto rs = db->openRecordset("SELECT [Size] FROM InMail WHERE User_Name = 'alice'", RecordsetType::Snapshot);
    ASSERT_TRUE(rs);
    int stored = 0;
    for (; !rs->eof(); (void)rs->moveNext()) {
        EXPECT_GT(rs->field(0)->toLong(), static_cast<long>(MESSAGE));
        ++stored;
    }
    EXPECT_EQ(stored, SENDERS);
}

// Two mail servers, one after the other, on a file system of its own of a few megabytes (a tmpfs
// mounted in a private mount namespace at DIR/small): the first, whose process id is written to
// DIR/first.pid, is the test's to kill; the second then starts on the same disk.
struct SmallDisk {
    SmallDisk(const fs::path& dir, int megabytes)
        : m_dir(dir), m_megabytes(megabytes), data((dir / "small" / "data").string()), pidFile(dir / "first.pid") {
        fs::create_directories(dir / "small");
    }
    std::vector<std::string> servers() const {
        const std::string serve = std::string(TARVEXMAIL) + " --folder '" + data + "' --pop3-port " +
                                  std::to_string(pop3) + " --smtp-port " + std::to_string(smtp) +
                                  " --listen-address 127.0.0.1 -platform offscreen";
        const std::string script = "mount -t tmpfs -o size=" + std::to_string(m_megabytes) + "m tmpfs '" +
                                   (m_dir / "small").string() + "' && " + TARVEXMAIL_SETUP + " --folder '" + data +
                                   "' --admin admin --admin-password-file '" + (m_dir / "admin-password").string() +
                                   "' --users '" + (m_dir / "users").string() + "' && { " + serve + " & echo $! > '" +
                                   pidFile.string() + "'; wait; exec " + serve + "; }";
        return {"/usr/bin/unshare", "-rm", "/bin/sh", "-c", script};
    }
    // The first server's process id, and the data folder as it sees it (from outside its mount
    // namespace).
    pid_t firstPid() const {
        pid_t first = 0;
        std::ifstream(pidFile) >> first;
        return first;
    }
    fs::path seenBy(pid_t server) const {
        return fs::path("/proc") / std::to_string(server) / "root" / fs::path(data).relative_path();
    }
    // Waits (the deadline is a hang guard) until the second server has started.
    static bool secondStarted(Process& servers) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        const auto starts = [&] {
            const std::string log = servers.outputText();
            std::size_t n = 0;
            for (std::size_t at = 0; (at = log.find("Server Started", at)) != std::string::npos; ++at) {
                ++n;
            }
            return n;
        };
        while (starts() < 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
        }
        return starts() >= 2;
    }
    bool greet(LineClient& client) const {
        if (!client.connect(smtp)) {
            return false;
        }
        client.line();
        client.ask("HELO client.example");
        return true;
    }
    // A message of `lines` full lines; 60 are kept in the database's own pages (below the size
    // that goes to a file of its own).
    static std::string body(int lines) {
        std::string text;
        for (int i = 0; i < lines; ++i) {
            text += std::string(998, 'x') + "\r\n";
        }
        return text;
    }
    static std::string send(LineClient& client, const std::string& subject, const std::string& text) {
        client.ask("MAIL FROM:<bob@example.org>");
        client.ask("RCPT TO:<alice@example.org>");
        client.ask("DATA");
        return client.ask("Subject: " + subject + "\r\n\r\n" + text + ".");
    }

private:
    fs::path m_dir;
    int m_megabytes;

public:
    const std::string data;
    const fs::path pidFile;
    const int pop3 = freePort();
    const int smtp = freePort();
};

// The data folder on a small file system of its own (tmpfs in a private mount namespace): mail
// fills it, deleting mail still works, and the compaction that cannot copy says the disk is full.
TEST_F(ProgramsTest, MailCanBeDeletedOnAFullDisk) {
    const SmallDisk disk(m_dir, 24);
    Process servers(disk.servers(), m_dir / "full.err");

    LineClient mail;
    ASSERT_TRUE(disk.greet(mail)) << servers.errorText();
    // Messages kept in the database's own pages, so the database fills the disk.
    const std::string inRow = SmallDisk::body(60);
    std::string last;
    // Sends messages kept in rows until one is refused; how many were accepted.
    const auto fill = [&](LineClient& client, const std::string& prefix) {
        int n = 0;
        for (; n < 1000; ++n) {
            last = SmallDisk::send(client, prefix + std::to_string(n), inRow);
            if (last.rfind("250 ", 0) != 0) {
                break;
            }
        }
        return n;
    };
    const int accepted = fill(mail, "");
    EXPECT_EQ(last.rfind("451 ", 0), 0u) << "the disk fills: " << last;
    ASSERT_GT(accepted, 2);
    // A large message, whose text would go to a file of its own, is refused too and leaves no file.
    EXPECT_EQ(SmallDisk::send(mail, "large", SmallDisk::body(1000)).rfind("451 ", 0), 0u);
    const pid_t first = disk.firstPid();
    ASSERT_GT(first, 0);
    const fs::path bodies = disk.seenBy(first) / "MailBodies";
    ASSERT_TRUE(fs::is_directory(bodies)) << bodies;
    EXPECT_EQ(std::distance(fs::directory_iterator(bodies), fs::directory_iterator()), 0);

    // Killed, the next start compacts first, which cannot copy the database on this disk.
    ::kill(first, SIGKILL);
    ASSERT_TRUE(SmallDisk::secondStarted(servers)) << servers.outputText() << servers.errorText();

    // Deletes alice's first count messages in one session; then her mailbox must be empty.
    const auto deleteAll = [&](int count, const char* when) {
        LineClient pop;
        ASSERT_TRUE(pop.connect(disk.pop3)) << servers.errorText();
        pop.line();
        pop.ask("USER alice");
        ASSERT_EQ(pop.ask("PASS alicepw").rfind("+OK", 0), 0u);
        for (int n = 1; n <= count; ++n) {
            EXPECT_EQ(pop.ask("DELE " + std::to_string(n)).rfind("+OK", 0), 0u);
        }
        EXPECT_EQ(pop.ask("QUIT"), "+OK Closing Connection\r\n") << "deleting works on the " << when;
        LineClient check;
        ASSERT_TRUE(check.connect(disk.pop3));
        check.line();
        check.ask("USER alice");
        check.ask("PASS alicepw");
        EXPECT_EQ(check.ask("STAT"), "+OK 0 0\r\n") << when;
        check.ask("QUIT");
    };
    deleteAll(accepted, "full disk");

    // Mail comes again until it is refused: the disk fills a second time (the reserve was made
    // again), or, without room for the reserve, new mail stops where the room for deleting begins
    // (at once, when the deletions left less). Either way deleting still works.
    LineClient again;
    ASSERT_TRUE(disk.greet(again));
    const int acceptedAgain = fill(again, "again ");
    EXPECT_EQ(last.rfind("451 ", 0), 0u) << "the disk fills again: " << last;
    deleteAll(acceptedAgain, "second full disk");
    ::kill(servers.pid, SIGTERM);
    EXPECT_EQ(servers.wait(), 0) << servers.errorText();
    const std::string log = servers.outputText();
    EXPECT_NE(log.find("space reserve was released"), std::string::npos) << log;
    EXPECT_NE(log.find("Mail database not compacted"), std::string::npos) << log;
    EXPECT_NE(log.find("Not enough space on disk"), std::string::npos) << log;
    EXPECT_EQ(log.find("Syntax error"), std::string::npos) << log;
}

// A reader that holds the database's log (a window, a backup) lets it grow past the space reserve;
// once it lets go, the server's commits write the log back and cut its file again, so that after a
// kill on the full disk that follows, what the log holds is within what the reserve makes room
// for, and deleting mail still works on the restarted server.
TEST_F(ProgramsTest, TheLogIsCutBackWithinTheReserveOnceAReaderLetsGo) {
    const SmallDisk disk(m_dir, 32);
    Process servers(disk.servers(), m_dir / "full.err");
    LineClient mail;
    ASSERT_TRUE(disk.greet(mail)) << servers.errorText();
    const pid_t first = disk.firstPid();
    ASSERT_GT(first, 0);
    const fs::path seen = disk.seenBy(first);
    const auto logBytes = [&] {
        std::error_code ec;
        const auto size = fs::file_size(seen / (std::string(mail::MAIL_DB_FILE) + "-wal"), ec);
        return ec ? 0 : static_cast<long long>(size);
    };
    const std::string text = SmallDisk::body(60); // kept in the database's own pages
    std::string last;
    const auto send = [&](LineClient& client, const std::string& subject) {
        last = SmallDisk::send(client, subject, text);
        return last.rfind("250 ", 0) == 0;
    };

    // A reader in a transaction of its own holds the log while mail comes in.
    Workspace readers;
    auto settings = mail::loadInstallationSettings((seen).string());
    ASSERT_TRUE(settings) << settings.error().message;
    auto reader = readers.openDatabase((seen / mail::MAIL_DB_FILE).string(), OpenMode::Shared, Access::ReadOnly,
                                       mail::connectString(settings->databasePassword));
    ASSERT_TRUE(reader) << reader.error().message;
    ASSERT_TRUE(readers.beginTrans());
    ASSERT_TRUE(reader->openRecordset("SELECT COUNT(*) FROM InMail", RecordsetType::Snapshot));
    int accepted = 0;
    for (; accepted < 400 && logBytes() <= static_cast<long long>(mail::SPACE_RESERVE_BYTES); ++accepted) {
        ASSERT_TRUE(send(mail, "held " + std::to_string(accepted))) << last;
    }
    ASSERT_GT(logBytes(), static_cast<long long>(mail::SPACE_RESERVE_BYTES)) << "the reader held the log";
    ASSERT_TRUE(readers.rollback());
    reader->close();
    readers.close();

    // Mail then fills the disk; the log has been cut back to its limit.
    for (int n = 0; n < 1000 && send(mail, "after " + std::to_string(n)); ++n) {
        ++accepted;
    }
    EXPECT_EQ(last.rfind("451 ", 0), 0u) << "the disk fills: " << last;
    EXPECT_LE(logBytes(), LOG_LIMIT_BYTES + static_cast<long long>(mail::SPACE_RESERVE_MARGIN))
        << "the log's file was not cut back";

    // Killed on the full disk, the next server starts and deleting works.
    ::kill(first, SIGKILL);
    ASSERT_TRUE(SmallDisk::secondStarted(servers)) << servers.outputText() << servers.errorText();
    LineClient pop;
    ASSERT_TRUE(pop.connect(disk.pop3)) << servers.errorText();
    pop.line();
    pop.ask("USER alice");
    ASSERT_EQ(pop.ask("PASS alicepw").rfind("+OK", 0), 0u);
    for (int n = 1; n <= accepted; ++n) {
        ASSERT_EQ(pop.ask("DELE " + std::to_string(n)).rfind("+OK", 0), 0u) << n;
    }
    EXPECT_EQ(pop.ask("QUIT"), "+OK Closing Connection\r\n") << "deleting works after the kill";
    LineClient check;
    ASSERT_TRUE(check.connect(disk.pop3));
    check.line();
    check.ask("USER alice");
    check.ask("PASS alicepw");
    EXPECT_EQ(check.ask("STAT"), "+OK 0 0\r\n");
    check.ask("QUIT");
    ::kill(servers.pid, SIGTERM);
    EXPECT_EQ(servers.wait(), 0) << servers.errorText();
}

} // namespace
