/*
 * Runs the complete server inside the test process, with real loopback sockets and a newly
 * delivered database folder for each case. Server and clients share one thread, so nothing moves
 * on the server side unless the test pumps events, and waiting always means running the event loop
 * until a condition holds. Program holds the context and the windows, ServerTest prepares folder,
 * message box responder and end-code recorder around it, and the client classes play the remote
 * side. Tests usually change the database or settings file first, then call start(), then look at
 * sockets, log lines, windows and the database through a second connection.
 */
#include "mail-server/administration/frm_about.h"
#include "mail-server/administration/frm_admin.h"
#include "mail-server/administration/frm_login.h"
#include "mail-server/core/delivery.h"
#include "mail-server/core/frm_main.h"
#include "mail-server/core/frm_pop3_server.h"
#include "mail-server/core/frm_smtp_server.h"
#include "mail-server/core/installation_settings.h"
#include "mail-server/core/mail_forms.h"
#include "mail-server/core/mail_main.h"
#include "mail-server/core/message_bodies.h"
#include "mail-server/core/server_context.h"
#include "mail-server/core/smtp_server_protocol.h"
#include "mail-server/core/space_reserve.h"
#include "mail-server/link/frm_app_timer.h"
#include "mail-server/link/frm_isp_client.h"
#include "mail-server/link/frm_ras_dial.h"
#include "platform/core/test_folder.h"
#include "platform/data/database.h"
#include "platform/net/winsock.h"
#include "platform/sync/sync.h"
#include "platform/ui/application.h"
#include "platform/ui/message_box.h"
#include "platform/ui/screenshot.h"
#include "platform/ui/test_application.h"
#include "platform/ui/testing_windows.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>

namespace {

using namespace platform::data;
namespace fs = std::filesystem;
namespace ui = platform::ui;
namespace net = platform::net;
using namespace std::chrono_literals;

// Runs events until the condition holds; the time-out is only a safety net.
bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
    // The condition is tested before any event runs, so one that already holds returns at once,
    // even with an expired limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        ui::DoEvents();
    }
    return true;
}

// A mail client's end of one connection: what arrived, and whether the server closed.
struct Client {
    net::Winsock socket;
    std::string received;
    bool closed = false;
    explicit Client(int port) {
        // The handlers are in place before Connect, so no greeting or early close is missed. An
        // error counts as closed too, since a test only asks whether the connection is over.
        socket.onDataArrival = [this](long) { received += socket.GetData(); };
        socket.onClose = [this] { closed = true; };
        socket.onError = [this](long, const std::string&) { closed = true; };
        EXPECT_TRUE(socket.Connect("127.0.0.1", port));
    }
    bool waitFor(const std::string& text) {
        // Searches everything received so far, so a text that came earlier satisfies a later wait
        // for the same text.
        return pumpUntil([&] { return received.find(text) != std::string::npos; });
    }
};

// A client on a plain socket that reads only when told to, so the server meets a slow reader.
class RawClient {
public:
    explicit RawClient(int port, int receiveBuffer = 0) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The buffer size is set before connecting because TCP settles the window scaling during
        // the handshake. A small buffer keeps the kernel from swallowing a long reply on behalf of
        // a client that is not reading.
        if (receiveBuffer > 0) {
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A blocking connect works although the server runs on this same thread: the kernel
        // completes the handshake for a listening socket before the program accepts it.
        EXPECT_EQ(::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ~RawClient() { ::close(m_fd); }
    // The call blocks the thread that also runs the server, so it suits short command text only.
    // MSG_NOSIGNAL turns a write to a closed connection into a failed expectation instead of a
    // signal that ends the process.
    void send(const std::string& bytes) { EXPECT_EQ(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }
    // Reads (serving the server's events meanwhile) until the text has arrived.
    bool readUntil(const std::string& text, std::chrono::seconds limit = 120s) {
        return pumpUntil([&] {
            char buffer[65536];
            // Must not block, or the server events that produce the awaited bytes would never run.
            // No data, an error and a closed connection are treated alike: the loop goes on until
            // the text is there or the limit passes.
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                received.append(buffer, static_cast<std::size_t>(n));
            }
            return received.find(text) != std::string::npos;
        }, limit);
    }
    std::string received;

private:
    int m_fd = -1;
};

// Linux reports the resident size as a line such as "VmRSS:     5120 kB"; dropping the six
// characters of the label leaves a number that stol reads past its leading blanks, here 5120.
// Without such a line the result is 0.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

// Registered during static initialisation, so the environment is set up before the first test.
// GoogleTest owns the object and deletes it.
[[maybe_unused]] auto* const g_environment =
    ::testing::AddGlobalTestEnvironment(new platform::ui::testing::ApplicationEnvironment);

// One program's worth of server: the context and every window.
struct Program {
    Program() {
        forms.main = &main;
        forms.appTimer = &appTimer;
        forms.rasDial = &rasDial;
        forms.ispClient = &ispClient;
        forms.login = &login;
        forms.admin = &admin;
        forms.about = &about;
        // Port 0 lets the system choose free ports, so tests neither need privileges for ports 110
        // and 25 nor collide with a running server. The chosen ports are read back through
        // pop3Port() and smtpPort().
        main.Pop3Port = 0;
        main.SmtpPort = 0;
        main.ListenAddress = "127.0.0.1";
    }
    ~Program() {
        about.Unload();
        login.Unload();
        // Mode 1 keeps the closing of the panel from ending the program, which would add a code to
        // the recorder during clean-up.
        admin.CallMode = 1;
        admin.Unload();
        main.Unload();
    }
    // Members are destroyed in reverse order, so the context and the forms table, which the
    // windows refer to, have to stay declared before them.
    mail::ServerContext ctx;
    mail::MailForms forms{ctx};
    mail::frmMain main{forms};
    mail::frmAppTimer appTimer{forms};
    mail::frmRASDial rasDial{forms};
    mail::frmISPClient ispClient{forms};
    mail::frmLogin login{forms};
    mail::frmAdmin admin{forms};
    mail::frmAbout about{forms};
    // Empty until start() fills it, because the name depends on the folder. As the last member it
    // is given up first, after the destructor body has unloaded the windows.
    std::optional<platform::sync::SingleInstance> instance;
};

// A server on a delivered database in a folder of its own; fresh() starts over for the next case.
class ServerTest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        // The folders for secrets and registry are set through the environment before the
        // registration command runs. That command is a child process and inherits them, so the
        // control is registered for these tests only.
        const fs::path runtime = platform::test::runtimeFolder();
        ::setenv("SECRETS_DIR", (runtime / "secrets").c_str(), 1);
        ::setenv("REGISTRY_DIR", (runtime / "registry").c_str(), 1);
        // The support link on the main window is a registered control.
        const std::string command = std::string(REGSVR) + " /s " + NAVLABEL_MODULE;
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    void SetUp() override {
        // The server ends its program through this hook. Recording the code instead lets a test
        // check it and keeps the test process alive.
        mail::setProgramEnd([this](int code) { m_endCodes.push_back(code); });
        fresh();
    }

    void TearDown() override {
        // The program goes before the hook is taken away, since unloading windows could still call
        // it. The events pumped at the end run what the windows posted while closing.
        p.reset();
        mail::setProgramEnd(nullptr);
        ui::DoEvents();
    }

    void fresh() {
        // The old server must be gone before its folder is deleted and before the recorders are
        // emptied, so that nothing it does while closing shows up in the next case.
        p.reset();
        ui::DoEvents();
        // The round number keeps the folders of one test apart: SetUp makes the one ending in _0,
        // and a test that calls fresh() in a loop works in _1, _2 and so on.
        m_folder = platform::test::runtimeFolder() /
                   (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
                    std::to_string(m_round++));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        mail::DeliveryRequest request;
        request.folder = m_folder.string();
        request.admin = mail::UserEntry{"admin", "admin@localhost", "adminpw"};
        request.users = {{"alice", "alice@example.org", "alicepw"}};
        ASSERT_TRUE(mail::deliverDatabase(request));
        // Assigned in place, so m_scope, which was built on this same object, goes on using it.
        m_boxes = ui::ScriptedResponder();
        m_endCodes.clear();
        p = std::make_unique<Program>();
    }

    mail::StartOutcome start() {
        // The instance is kept in Program, not in a local variable, so it lasts as long as the
        // server it belongs to.
        p->instance.emplace(mail::instanceName(m_folder.string()));
        return mail::Main(p->forms, m_folder.string(), *p->instance);
    }

    // A connection of the test's own to the database, beside the server's.
    Database openDb() {
        // The password comes from the settings file of the folder, so this works only while that
        // file still holds the delivered one.
        auto db = m_ws.openDatabase((m_folder / mail::MAIL_DB_FILE).string(), OpenMode::Shared, Access::ReadWrite,
                                    mail::connectString(mail::loadInstallationSettings(m_folder.string())->databasePassword));
        EXPECT_TRUE(db) << db.error().message;
        return std::move(*db);
    }

    // The assertions in this helper leave only the helper when they fail; the calling test goes on
    // with the option unchanged and is marked as failed.
    void setOption(const char* column, const Variant& value) {
        Database db = openDb();
        auto rs = db.openRecordset("Options", RecordsetType::Table);
        ASSERT_TRUE(rs);
        ASSERT_TRUE(rs->edit());
        ASSERT_TRUE(rs->setField(column, value));
        ASSERT_TRUE(rs->update());
    }

    // Reads through a connection of its own, so it sees what the server has stored, and it works
    // after the server has closed its databases too.
    Variant option(const char* column) {
        Database db = openDb();
        auto rs = db.openRecordset("Options", RecordsetType::Table);
        EXPECT_TRUE(rs);
        return rs ? *rs->field(column) : Variant();
    }

    // The row gets its owner here, so the message is in the mailbox at once and does not depend on
    // the distribution at start.
    void addMessageFor(const std::string& user, const std::string& text) {
        Database db = openDb();
        mail::InMailRow row;
        row.data = text;
        row.userName = Variant(user);
        row.size = static_cast<long>(text.size());
        ASSERT_TRUE(mail::addInMail(db, row));
    }

    std::vector<std::string> logLines() {
        std::vector<std::string> lines;
        // The box may lag behind the log by the timer's delay, so pending lines are brought in
        // first. Entry 0 of the result is the newest line.
        p->main.ShowEventLog();
        const std::string text = p->main.Text1.Text();
        // Each search starts two characters after the last line end, past its "\r\n". Text after
        // the final line end would not be returned, but the log ends every line with one.
        for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }

    int pop3Port() { return p->main.Winsock1.LocalPort(); }
    int smtpPort() { return p->main.Winsock2.LocalPort(); }

    fs::path m_folder;
    int m_round = 0;
    Workspace m_ws;
    ui::ScriptedResponder m_boxes;
    ui::ScopedResponder m_scope{m_boxes};
    std::vector<int> m_endCodes;
    std::unique_ptr<Program> p;
};

TEST_F(ServerTest, ConfiguredStartDistributesThenServesAndLogsTheStart) {
    {
        // The message is added without an owner, as fetched mail is, so that the distribution at
        // start has something to assign. The block ends this connection before the server starts.
        Database db = openDb();
        mail::InMailRow fetched;
        fetched.data = "From: bob@example.net\r\nTo: alice@example.org\r\nSubject: hi\r\n\r\nHello\r\n";
        fetched.size = static_cast<long>(fetched.data.size());
        ASSERT_TRUE(mail::addInMail(db, fetched));
    }
    setOption("Dial_Interval", Variant(15L));

    ASSERT_EQ(start(), mail::StartOutcome::ServerStarted);
    EXPECT_TRUE(m_boxes.boxes().empty());
    EXPECT_TRUE(m_endCodes.empty());
    EXPECT_TRUE(p->main.Loaded());
    EXPECT_EQ(p->main.Caption(), "Tarvex Mail");
    EXPECT_EQ(p->ctx.serverBanner, mail::SERVER_BANNER);
    // The start has cleared the flag that the delivered database holds, so a crash from here on
    // would be noticed by the next start.
    EXPECT_FALSE(option("NormalShutdown").toBool()) << "the flag is false while the server runs";

    Database db = openDb();
    auto owners = db.openRecordset("SELECT User_Name FROM InMail", RecordsetType::Snapshot);
    ASSERT_TRUE(owners);
    ASSERT_FALSE(owners->eof());
    EXPECT_EQ(owners->field(0)->toText(), "alice") << "the fetched mail was distributed before the window came up";

    EXPECT_TRUE(p->appTimer.Loaded());
    EXPECT_EQ(p->appTimer.Interval, 15);
    EXPECT_EQ(p->appTimer.ScheduleType, "M");
    EXPECT_TRUE(p->main.tmrSplash.Enabled());
    EXPECT_EQ(p->main.tmrSplash.Interval(), 65535);

    const auto lines = logLines();
    // A clean start writes exactly one line: no compaction, no replaced setting, no missing
    // support link and no busy port.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d\d:\d\d:\d\d > Server Started \d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
        << lines[0];

    Client pop3(pop3Port());
    EXPECT_TRUE(pop3.waitFor("+OK"));
    Client smtp(smtpPort());
    EXPECT_TRUE(smtp.waitFor("220 "));
}

TEST_F(ServerTest, StartUpDistributionLinesReachTheLog) {
    {
        Database db = openDb();
        // The unusable forward address makes the distribution write a log line, and it runs before
        // the main window exists, so the line has to wait in pendingEvents.
        ASSERT_TRUE(db.execute("UPDATE Users SET User_Fwd_Address = 'not an address' WHERE User_Name = 'alice'"));
        mail::InMailRow fetched;
        fetched.data = "From: bob@example.net\r\nTo: alice@example.org\r\nSubject: hi\r\n\r\nHello\r\n";
        fetched.size = static_cast<long>(fetched.data.size());
        ASSERT_TRUE(mail::addInMail(db, fetched));
    }
    ASSERT_EQ(start(), mail::StartOutcome::ServerStarted);
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 2u);
    // The earlier line is added after "Server Started" and new lines go on top, so it is found at
    // index 0.
    EXPECT_NE(lines[0].find("not forwarded: invalid address \"not an address\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("Server Started"), std::string::npos) << lines[1];
    EXPECT_TRUE(p->ctx.pendingEvents.empty());
}

TEST_F(ServerTest, StartUpNotesReachTheLog) {
    // No room for the space reserve (here: its name taken by a folder), and a size limit above
    // what the server can take: both are said after "Server Started".
    fs::create_directories(m_folder / mail::SPACE_RESERVE_FILE);
    // Opened for appending, because the file already holds the database password that the start
    // needs.
    std::ofstream(m_folder / mail::INSTALLATION_FILE, std::ios::app) << "[Server]\nMaxMessageSize=2000000000\n";
    ASSERT_EQ(start(), mail::StartOutcome::ServerStarted);
    const auto lines = logLines();
    const auto said = [&lines](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&text](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(said("No space reserve for deleting mail on a full disk: ")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(said("MaxMessageSize 2000000000 is more than the server can take; messages up to " +
                     std::to_string(mail::largestHeldMessage(mail::MAX_MESSAGE_MEMORY)) + " octets are accepted"))
        << ::testing::PrintToString(lines);
    fs::remove_all(m_folder / mail::SPACE_RESERVE_FILE);
}

TEST_F(ServerTest, AnyMissingLinkSettingOrAdministratorOpensTheControlPanel) {
    // Each column is blanked on its own in a newly delivered folder, so every one of the five is
    // shown to be required. Two blanks are used, so text made only of spaces has to count as
    // missing.
    for (const char* column : {"DUN_Name", "DUN_UserName", "DUN_Password", "SMTP_Server", "System_Admin"}) {
        SCOPED_TRACE(column);
        fresh();
        setOption(column, Variant("  "));
        ASSERT_EQ(start(), mail::StartOutcome::ControlPanelShown);
        ASSERT_EQ(m_boxes.boxes().size(), 1u);
        EXPECT_EQ(m_boxes.boxes()[0].text, mail::NOT_CONFIGURED_TEXT);
        EXPECT_EQ(m_boxes.boxes()[0].icon, ui::MsgIcon::Information);
        EXPECT_EQ(m_boxes.boxes()[0].caption, "Tarvex Mail");
        EXPECT_FALSE(p->main.Loaded());
        // Without an administrator nobody could log in, so the panel opens directly. In the other
        // cases the test replaces the login by showing the panel itself, after which the checks
        // are the same for all five.
        if (std::string(column) != "System_Admin") {
            // An administrator exists: the way into the panel is the login.
            EXPECT_TRUE(p->login.Visible());
            EXPECT_FALSE(p->admin.Loaded());
            p->login.Unload();
            p->admin.Show();
        }
        EXPECT_TRUE(p->admin.Visible());
        // Mode 0 marks a panel opened in place of the server, and this is why pressing its
        // shut-down button ends the program with code 0.
        EXPECT_EQ(p->admin.CallMode, 0);
        EXPECT_TRUE(m_endCodes.empty());
        p->admin.cmdShutDown.press();
        EXPECT_EQ(m_endCodes, std::vector<int>{0}) << "closing the start-up control panel ends the program";
        EXPECT_FALSE(p->ctx.dbs.mailDb.isOpen()) << "the control panel closes the databases before the end";
    }
}

TEST_F(ServerTest, StartFromTheControlPanelClosesItAndRunsTheServer) {
    setOption("System_Admin", Variant(""));
    ASSERT_EQ(start(), mail::StartOutcome::ControlPanelShown);
    // The panel starts the server, and the load of the main window then sets the panel to mode 1
    // and unloads it.
    p->admin.cmdStartServer.press();
    EXPECT_TRUE(p->main.Loaded());
    EXPECT_FALSE(p->admin.Loaded());
    EXPECT_EQ(p->admin.CallMode, 1);
    EXPECT_TRUE(m_endCodes.empty());
    // The second round shows what mode 1 changes: the start button has no server to start and
    // leaves the panel open, and the shut-down button closes neither the server nor the program.
    p->admin.Show();
    p->admin.cmdStartServer.press();
    EXPECT_TRUE(p->admin.Visible()) << "with the server running the panel stays";
    p->admin.cmdShutDown.press();
    EXPECT_TRUE(m_endCodes.empty());
    EXPECT_TRUE(p->main.Loaded());
}

TEST_F(ServerTest, StartFailuresShowTheirReasonAndEnd) {
    // Every case damages the delivered folder in one way through arrange, which runs after fresh()
    // and before start(). The two cases that write the settings file open it without appending, so
    // its former content is replaced.
    struct Case {
        const char* name;
        std::function<void(ServerTest&)> arrange;
        const char* reason;
    } cases[] = {
        {"no database", [](ServerTest& t) { fs::remove(t.m_folder / mail::MAIL_DB_FILE); }, ""},
        {"wrong database password",
         [](ServerTest& t) { std::ofstream(t.m_folder / mail::INSTALLATION_FILE) << "[Database]\nPassword=wrong\n"; },
         "password"},
        {"no Options row",
         [](ServerTest& t) {
             Database db = t.openDb();
             ASSERT_TRUE(db.execute("DELETE FROM Options"));
         },
         ""},
        {"unusable settings file",
         [](ServerTest& t) { std::ofstream(t.m_folder / mail::INSTALLATION_FILE) << "[Server]\nMaxMessageSize=lots\n"; },
         "MaxMessageSize"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        c.arrange(*this);
        ASSERT_EQ(start(), mail::StartOutcome::Failed);
        // Whatever the cause, a failed start shows one critical box, ends with code 1 and never
        // loads the main window.
        ASSERT_EQ(m_boxes.boxes().size(), 1u);
        const auto& box = m_boxes.boxes()[0];
        EXPECT_EQ(box.caption, mail::START_FAILED_CAPTION);
        EXPECT_EQ(box.icon, ui::MsgIcon::Critical);
        EXPECT_FALSE(box.text.empty());
        EXPECT_NE(box.text.find(c.reason), std::string::npos) << box.text;
        EXPECT_EQ(m_endCodes, std::vector<int>{1});
        EXPECT_FALSE(p->main.Loaded());
    }
}

TEST_F(ServerTest, ReplacedSettingsAndEmptyAliasesAreHandledAtStart) {
    // 40000 lies outside the accepted range, so the start puts the marker DIAL_INTERVAL_UNUSABLE
    // in its place, while the null Send_Receive becomes 1.
    setOption("Dial_Interval", Variant(40000L));
    setOption("DUN_Schedule_Type", Variant("R"));
    setOption("Send_Receive", Variant());
    {
        Database db = openDb();
        ASSERT_TRUE(db.execute("INSERT INTO AliasEMails (User_Name, Alias_Email) VALUES ('alice', ''), "
                               "('alice', NULL), ('alice', 'ally@example.org')"));
    }
    ASSERT_EQ(start(), mail::StartOutcome::ServerStarted);
    EXPECT_EQ(p->ctx.settings.SendReceive, 1);
    EXPECT_EQ(p->ctx.settings.DialInterval, mail::DIAL_INTERVAL_UNUSABLE);
    // The timer can be idle in two ways, disabled or with interval 0, and either one passes.
    EXPECT_FALSE(p->appTimer.Timer1.Enabled() && p->appTimer.Timer1.Interval() > 0)
        << "an unusable interval turns the repeating dial off, never into a daily one";
    const auto lines = logLines();
    // Only the interval is reported. The default for Send_Receive and the removal of the useless
    // aliases leave no line in the log.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Dial interval out of range; repeating dial is off"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("Server Started"), std::string::npos) << lines[1];

    Database db = openDb();
    auto aliases = db.openRecordset("SELECT Alias_Email FROM AliasEMails", RecordsetType::Snapshot);
    ASSERT_TRUE(aliases);
    ASSERT_EQ(*aliases->recordCount(), 1);
    EXPECT_EQ(aliases->field(0)->toText(), "ally@example.org");
}

TEST_F(ServerTest, OnlyAStartAfterAnUnorderedEndCompactsTheDatabase) {
    for (bool normal : {true, false}) {
        SCOPED_TRACE(normal ? "orderly end" : "killed run");
        fresh();
        {
            Database db = openDb();
            // The gap between 5 and 9 makes a compaction visible, because it numbers the messages
            // anew from 1.
            for (long id : {5L, 9L}) {
                ASSERT_TRUE(db.execute("INSERT INTO InMail (InMailID, Data, User_Name, [Size], Deleted, Msg_Uid) "
                                       "VALUES (?, 'x', 'alice', 1, False, ?)",
                                       {Variant(id), Variant("uid" + std::to_string(id))}));
            }
        }
        setOption("NormalShutdown", Variant(normal));
        ASSERT_EQ(start(), mail::StartOutcome::ServerStarted);
        // Expected in both rounds: an orderly flag is cleared by the start, and a flag already
        // false stays so.
        EXPECT_FALSE(option("NormalShutdown").toBool());
        Database db = openDb();
        auto ids = db.openRecordset("SELECT InMailID FROM InMail ORDER BY InMailID", RecordsetType::Snapshot);
        ASSERT_TRUE(ids);
        std::vector<long> found;
        for (; !ids->eof(); (void)ids->moveNext()) {
            found.push_back(ids->field(0)->toLong());
        }
        // After an orderly end the numbers are untouched; after a killed run 5 and 9 have become 1
        // and 2.
        EXPECT_EQ(found, (normal ? std::vector<long>{5, 9} : std::vector<long>{1, 2}));
        // The log says that the start compacts, and how long it took.
        p->main.ShowEventLog();
        const std::string log = p->main.Text1.Text();
        for (const char* line : {"compacting the mail database first", "Mail database compacted",
                                 "The compaction at start took "}) {
            // The comparison works both ways: all three lines must be there after a killed run,
            // and none of them after an orderly end.
            EXPECT_EQ(log.find(line) != std::string::npos, !normal) << line << "\n" << log;
        }
    }
}

// The start removes the files of large messages that no row names (a message whose transaction
// never committed, a row deleted without its file), also on a start that compacts first, and
// keeps the files of stored messages.
TEST_F(ServerTest, StartRemovesMessageFilesNoRowNamesAndKeepsTheOthers) {
    const std::string text = "Subject: large\r\n\r\n" + std::string(100000, 'L') + "\r\n";
    std::string kept;
    {
        Database db = openDb();
        auto body = mail::writeBodyFile(m_folder.string(), text);
        ASSERT_TRUE(body) << body.error().message;
        kept = body->name;
        // This file gets a row that names it. The next one is written without a row, like a
        // message whose transaction never committed.
        ASSERT_TRUE(mail::addInMailWithBody(db, *body, static_cast<long>(text.size()), Variant(platform::data::oleNow()),
                                            Variant("alice")));
        ASSERT_TRUE(mail::writeBodyFile(m_folder.string(), "never committed " + text));
    }
    // Forces the compaction, so the clean-up is tested on the path where the rows have been
    // rewritten first.
    setOption("NormalShutdown", Variant(false));
    const fs::path bodies = mail::bodiesFolder(m_folder.string());
    // Makes sure both files exist before the start; otherwise a single file left afterwards would
    // prove nothing.
    ASSERT_EQ(std::distance(fs::directory_iterator(bodies), fs::directory_iterator()), 2);
    ASSERT_EQ(start(), mail::StartOutcome::ServerStarted);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(bodies)) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{kept});
    const auto lines = logLines();
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& line) {
                               return line.find("1 files of deleted or unfinished messages removed") != std::string::npos;
                           }),
              lines.end());
    auto rs = p->ctx.dbs.mailDb.openRecordset("SELECT Data, Msg_Uid FROM InMail", RecordsetType::Snapshot);
    ASSERT_TRUE(rs);
    // The text is read back through Data and Msg_Uid rather than through the message number, which
    // the compaction may have changed.
    auto read = mail::messageText(p->ctx.dbs.mailDb, rs->field(0)->toText(), rs->field(1)->toText());
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, text);
}

TEST_F(ServerTest, SecondCopyForTheSameFolderIsRefused) {
    // Claims the name as a first copy would. start() then builds a second instance with the same
    // name, derived from the same folder, and its claim has to fail.
    platform::sync::SingleInstance first(mail::instanceName(m_folder.string()));
    ASSERT_TRUE(*first.claim());
    ASSERT_EQ(start(), mail::StartOutcome::AlreadyRunning);
    ASSERT_EQ(m_boxes.boxes().size(), 1u);
    EXPECT_EQ(m_boxes.boxes()[0].text, mail::ALREADY_RUNNING_TEXT);
    EXPECT_EQ(m_boxes.boxes()[0].icon, ui::MsgIcon::Critical);
    EXPECT_EQ(m_endCodes, std::vector<int>{1});
    EXPECT_FALSE(p->ctx.dbs.mailDb.isOpen()) << "the refused copy opens nothing";
}

TEST_F(ServerTest, EventLogPutsTheNewestLineOnTopAndKeepsWithinItsLimit) {
    ASSERT_EQ(start(), mail::StartOutcome::ServerStarted);
    for (const char* text : {"first", "second", "third"}) {
        p->ctx.NoteThisEvent(text);
    }
    EXPECT_EQ(p->ctx.lastEventText, "third");
    auto lines = logLines();
    ASSERT_EQ(lines.size(), 4u);
    const char* expected[] = {" > third", " > second", " > first", " > Server Started "};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The time "HH:MM:SS" takes eight characters, at positions 0 to 7, so the separator of
        // every line begins at position 8.
        EXPECT_EQ(lines[i].find(expected[i]), 8u) << lines[i];
    }

    const std::string longText(1000, 'x');
    // Each line has 1014 or 1015 characters with time, separator and line end, 101490 for all
    // hundred. The limit of 65535 therefore holds 64 of them, and the cut falls inside a line
    // unless it is moved to a line end.
    for (int i = 0; i < 100; ++i) {
        p->ctx.NoteThisEvent(longText + std::to_string(i));
    }
    // Reads the box directly instead of through logLines(), which would show the lines itself and
    // hide a timer that never fires.
    EXPECT_TRUE(pumpUntil([&] { return p->main.Text1.Text().find(longText + "99") != std::string::npos; }))
        << "the box shows new lines by itself";
    const std::string log = p->main.Text1.Text();
    EXPECT_LE(log.size(), mail::EVENT_LOG_LIMIT);
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n") << "only whole lines are kept";
    EXPECT_NE(logLines().front().find(longText + "99"), std::string::npos);

    // A busy server: lines keep coming faster than the box's delay; it still shows them.
    const auto busyUntil = std::chrono::steady_clock::now() + 1500ms;
    // A line every 20 ms for 1.5 s against a delay of 250 ms: if each new line restarted the
    // timer, it would never run during the loop, and "busy 0" would be missing from the box.
    for (int i = 0; std::chrono::steady_clock::now() < busyUntil; ++i) {
        p->ctx.NoteThisEvent("busy " + std::to_string(i));
        const auto next = std::chrono::steady_clock::now() + 20ms;
        (void)pumpUntil([&] { return std::chrono::steady_clock::now() >= next; });
    }
    EXPECT_NE(p->main.Text1.Text().find(" > busy 0\r\n"), std::string::npos)
        << "the box waited for the lines to stop";

    p->main.cmdClearText.press();
    EXPECT_EQ(p->main.Text1.Text(), "");
    p->ctx.NoteThisEvent("again");
    // The handlers are called directly, as a real reset on a listening socket is hard to bring
    // about. The first error must leave the line alone, the second must remove it.
    p->main.Winsock1.onError(10053, "aborted");
    EXPECT_EQ(logLines().size(), 1u) << "other listener errors leave the log";
    p->main.Winsock2.onError(10052, "network reset");
    EXPECT_EQ(p->main.Text1.Text(), "") << "error 10052 empties the log";
    p->ctx.NoteThisEvent("again");
    // The callback is set by the load of the main window, so it has to be there before it can be
    // called.
    ASSERT_TRUE(p->rasDial.onNetworkReset);
    p->rasDial.onNetworkReset();
    EXPECT_EQ(p->main.Text1.Text(), "") << "a network reset met by the link check empties it too";
}

TEST_F(ServerTest, HundredAndFirstConnectionIsToldBusyAndFreedSlotsAreReusedFirst) {
    ASSERT_EQ(start(), mail::StartOutcome::ServerStarted);
    // Every client comes from 127.0.0.1 here: the sharing between addresses is not under test.
    p->ctx.pop3Slots.setLimits({mail::MAX_SESSIONS, mail::MAX_SESSIONS, mail::MAX_SESSIONS, 0});
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < mail::MAX_SESSIONS; ++i) {
        clients.push_back(std::make_unique<Client>(pop3Port()));
    }
    // A return of 0 shows that all slots are taken. Waiting for it before the next client connects
    // makes sure that client is the one too many.
    ASSERT_TRUE(pumpUntil([&] { return p->ctx.pop3Slots.firstFree() == 0; }));
    for (auto& client : clients) {
        ASSERT_TRUE(client->waitFor("+OK"));
    }

    Client extra(pop3Port());
    ASSERT_TRUE(pumpUntil([&] { return extra.closed; }));
    // The whole text is compared, so a greeting sent before the refusal would fail the test as
    // well.
    EXPECT_EQ(extra.received, mail::POP3_BUSY_REPLY);

    Client smtp(smtpPort());
    EXPECT_TRUE(smtp.waitFor("220 ")) << "SMTP has slots of its own";
    EXPECT_TRUE(p->ctx.smtpSlots.inUse(1));

    // Clients 3 and 7 leave: their slots free at once, and the lowest is taken first.
    const long oldRequest = p->main.Pop3Sessions[3]->MyRequestId;
    // Client 7 leaves before client 3, so a server that handed out slots in the order they were
    // freed would give 7 next instead of 3.
    clients[6]->socket.Close();
    clients[2]->socket.Close();
    ASSERT_TRUE(pumpUntil([&] { return p->ctx.pop3Slots.firstFree() == 3; }));
    ASSERT_TRUE(pumpUntil([&] { return !p->ctx.pop3Slots.inUse(7); }));
    Client again(pop3Port());
    ASSERT_TRUE(again.waitFor("+OK"));
    EXPECT_TRUE(p->ctx.pop3Slots.inUse(3));
    ASSERT_TRUE(p->main.Pop3Sessions[3]);
    // The index alone could belong to the old session still waiting to be destroyed; a different
    // request number proves that a new one has taken the slot.
    EXPECT_NE(p->main.Pop3Sessions[3]->MyRequestId, oldRequest);
    EXPECT_EQ(p->main.Pop3Sessions[3]->MyIndex, 3);
    EXPECT_EQ(p->ctx.pop3Slots.firstFree(), 7);
}

TEST_F(ServerTest, SweepClosesOnlySessionsIdlePastTheirLimit) {
    ASSERT_EQ(start(), mail::StartOutcome::ServerStarted);
    Client pop3(pop3Port());
    Client smtp(smtpPort());
    ASSERT_TRUE(pop3.waitFor("+OK"));
    ASSERT_TRUE(smtp.waitFor("220 "));
    // Taken after both greetings, so at base + 350 s each session has been idle for at least 350
    // s.
    const auto base = std::chrono::steady_clock::now();

    // The cases build on each other, as a closed session stays closed. 250 s is below both limits,
    // 350 s is past the 300 of SMTP only, and 650 s is past the 600 of POP3 as well.
    struct Case {
        std::chrono::seconds later;
        bool smtpOpen;
        bool pop3Open;
    } cases[] = {
        {250s, true, true},
        {350s, false, true},
        {650s, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.later.count());
        // The clock is moved instead of waiting, and the sweep is called by hand because its timer
        // needs more than a minute.
        p->main.now = [&] { return base + c.later; };
        p->main.tmrSplash_Timer();
        EXPECT_EQ(p->ctx.smtpSlots.inUse(1), c.smtpOpen);
        EXPECT_EQ(p->ctx.pop3Slots.inUse(1), c.pop3Open);
    }
    EXPECT_TRUE(pumpUntil([&] { return pop3.closed && smtp.closed; }));
    // Destruction is a separate step from closing: the unload posts a message, and only the event
    // loop brings it to reapSessions.
    EXPECT_TRUE(pumpUntil([&] { return !p->main.Pop3Sessions[1] && !p->main.SmtpSessions[1]; }))
        << "unloaded sessions are destroyed afterwards";
}

// The sweep measures the client's progress: whole lines received and output taken. A slow reader
// of a long message stays; a client trickling bytes that never make a line goes.
TEST_F(ServerTest, SweepKeepsSlowReadersAndDropsTricklers) {
    const std::string big = "Subject: big\r\n\r\n" + std::string(8 * 1024 * 1024, 'x') + "\r\n";
    addMessageFor("alice", big);
    ASSERT_EQ(start(), mail::StartOutcome::ServerStarted);
    // With 8 MiB to send and a receive buffer of 4096 bytes asked for, the reply cannot vanish
    // into kernel buffers, so the server has to notice that the reader is slow.
    RawClient reader(pop3Port(), 4096);
    reader.send("USER alice\r\nPASS alicepw\r\n");
    ASSERT_TRUE(reader.readUntil("+OK User Password is Valid\r\n"));
    Client trickler(smtpPort());
    ASSERT_TRUE(trickler.waitFor("220 "));

    reader.send("RETR 1\r\n");
    const auto start = std::chrono::steady_clock::now();
    // Two seconds in which the reader takes nothing and the trickler sends a byte now and then.
    for (auto next = start; std::chrono::steady_clock::now() < start + 2s;) {
        ui::DoEvents();
        if (std::chrono::steady_clock::now() >= next) {
            ASSERT_TRUE(trickler.socket.SendData("n"));
            next += 100ms;
        }
    }
    ASSERT_TRUE(reader.readUntil("\r\n.\r\n")) << "the whole message arrives";
    // The announced size is that of the message alone. Since the message ends with a line end
    // already, only ".\r\n" follows it.
    EXPECT_TRUE(reader.received.ends_with("+OK " + std::to_string(big.size()) + " octets\r\n" + big + ".\r\n"));

    // The clock stands 301 s after start. The trickler's greeting came before start, so it is past
    // 300 s; had its last bytes counted, it would be idle for little more than 299 s and would
    // stay.
    p->main.now = [&] { return start + 2s + 299s; };
    p->main.tmrSplash_Timer();
    EXPECT_FALSE(p->ctx.smtpSlots.inUse(1)) << "bytes without a line are no activity";
    // Now 601 s after start. If only the RETR command counted, the reader would be past its 600 s;
    // the output it took after the two-second pause leaves it at 599 s or less.
    p->main.now = [&] { return start + 2s + 599s; };
    p->main.tmrSplash_Timer();
    EXPECT_TRUE(p->ctx.pop3Slots.inUse(1)) << "taking the message is activity";
}

// A client that sends commands and never reads makes the server hold back, not queue replies.
TEST_F(ServerTest, AClientThatNeverReadsCannotGrowTheServer) {
    const std::string text = "Subject: big\r\n\r\n" + std::string(2 * 1024 * 1024, 'y') + "\r\n";
    addMessageFor("alice", text);
    ASSERT_EQ(start(), mail::StartOutcome::ServerStarted);
    RawClient greedy(pop3Port());
    greedy.send("USER alice\r\nPASS alicepw\r\n");
    ASSERT_TRUE(greedy.readUntil("+OK User Password is Valid\r\n"));
    // Measured after the log-in, so the memory for the session and the password check is not
    // counted as growth.
    const long before = residentKiB();
    std::string retrieves;
    // Forty replies of 2 MiB come to about 80 MiB if they are all queued, twice the 40 MiB that
    // the test allows.
    for (int i = 0; i < 40; ++i) {
        retrieves += "RETR 1\r\n";
    }
    greedy.send(retrieves + "QUIT\r\n");
    // The server runs as long as it has anything to do for the client, which reads nothing.
    for (int i = 0; i < 2000; ++i) {
        ui::DoEvents();
    }
    const long grown = residentKiB() - before;
    EXPECT_LT(grown, 40 * 1024) << "KiB held for a client that reads nothing";
    // Read at last, everything arrives in order.
    ASSERT_TRUE(greedy.readUntil("+OK Closing Connection\r\n"));
    std::size_t messages = 0;
    // Counts the reply headers, which carry the exact message size. Moving on by one character
    // after each hit keeps the search from finding the same header again.
    for (std::size_t at = 0; (at = greedy.received.find("+OK " + std::to_string(text.size()) + " octets\r\n", at)) !=
                             std::string::npos;
         ++at) {
        ++messages;
    }
    EXPECT_EQ(messages, 40u);
}

TEST_F(ServerTest, BusyPortIsLoggedWhileTheOtherServiceRuns) {
    net::Winsock squatter;
    squatter.SetListenAddress("127.0.0.1");
    squatter.SetLocalPort(0);
    ASSERT_TRUE(squatter.Listen());
    // The port is known to be taken, since the squatter listens on it until the test ends.
    p->main.SmtpPort = squatter.LocalPort();

    ASSERT_EQ(start(), mail::StartOutcome::ServerStarted);
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Server Started"), std::string::npos);
    // The failure is noted while the listeners start, before "Server Started", so it stands below
    // that line at index 1.
    EXPECT_NE(lines[1].find("The SMTP service cannot listen on port " + std::to_string(squatter.LocalPort())),
              std::string::npos)
        << lines[1];
    Client pop3(pop3Port());
    EXPECT_TRUE(pop3.waitFor("+OK"));
}

// A provider's POP3 server that hands out its first message and then never answers the RETR of
// the second, so a provider session is reliably under way when the window closes.
class StallingProvider {
public:
    static constexpr const char* FIRST = "From: far@far.example\r\nTo: alice@example.org\r\nSubject: one\r\n\r\nfirst\r\n";

    StallingProvider() {
        m_listener.SetListenAddress("127.0.0.1");
        m_listener.SetLocalPort(0);
        m_listener.onConnectionRequest = [this](long id) { accept(id); };
        EXPECT_TRUE(m_listener.Listen());
    }
    int port() const { return m_listener.LocalPort(); }
    bool stalled = false; // the second RETR has come

private:
    void accept(long id) {
        auto socket = std::make_unique<net::Winsock>();
        // The plain pointer stays valid after the move below, because m_connections then owns the
        // same object for the life of the provider.
        net::Winsock* s = socket.get();
        EXPECT_TRUE(s->Accept(id));
        (void)s->SendData("+OK provider ready\r\n");
        s->onDataArrival = [this, s](long) {
            m_pending += s->GetData();
            // Answers whole lines only, and several if they came together. A command that has
            // arrived in part stays in m_pending until the rest comes.
            for (std::size_t end; (end = m_pending.find("\r\n")) != std::string::npos;) {
                answer(*s, m_pending.substr(0, end));
                m_pending.erase(0, end + 2);
            }
        };
        m_connections.push_back(std::move(socket));
    }
    void answer(net::Winsock& s, const std::string& command) {
        const std::string size = std::to_string(std::string(FIRST).size());
        // Reports two messages of equal size, which agrees with the answers to UIDL and LIST, so
        // the client has a second message to ask for.
        if (command == "STAT") {
            (void)s.SendData("+OK 2 " + std::to_string(2 * std::stoul(size)) + "\r\n");
        } else if (command == "UIDL") {
            (void)s.SendData("+OK\r\n1 first\r\n2 second\r\n.\r\n");
        } else if (command.rfind("LIST ", 0) == 0) {
            (void)s.SendData("+OK " + command.substr(5) + " " + size + "\r\n");
        } else if (command == "RETR 1") {
            (void)s.SendData(std::string("+OK\r\n") + FIRST + ".\r\n");
        } else if (command == "RETR 2") {
            // Sends nothing back. The client is left waiting for this reply, and the flag tells
            // the test that the moment to close has come.
            stalled = true;
        } else {
            (void)s.SendData("+OK\r\n");
        }
    }
    net::Winsock m_listener;
    std::vector<std::unique_ptr<net::Winsock>> m_connections;
    std::string m_pending;
};

TEST_F(ServerTest, QuitAndCloseRunTheShutdown) {
    // Both ways out must leave the same state; they differ only in the end code, which Close
    // records and Quit does not.
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "Close" : "Quit");
        fresh();
        StallingProvider provider;
        {
            Database db = openDb();
            ASSERT_TRUE(db.execute("INSERT INTO POP3 (Server_ID, Server_Address, Username, Password) VALUES (1, ?, 'u', 'p')",
                                   {Variant("127.0.0.1:" + std::to_string(provider.port()))}));
        }
        setOption("SMTP_Server", Variant("127.0.0.1:" + std::to_string(provider.port()))); // the link check
        setOption("Send_Receive", Variant(3L));                                              // fetch only
        ASSERT_EQ(start(), mail::StartOutcome::ServerStarted);
        Client pop3(pop3Port());
        Client smtp(smtpPort());
        // Both greetings are awaited so that each service has an open session when the shutdown
        // begins.
        ASSERT_TRUE(pop3.waitFor("+OK"));
        ASSERT_TRUE(smtp.waitFor("220 "));
        p->main.mnuDialNow.trigger();
        ASSERT_TRUE(pumpUntil([&] { return provider.stalled; })) << "the provider session fetches";
        ASSERT_TRUE(p->ispClient.Loaded()) << "closed in the middle of the provider session";

        if (close) {
            p->main.cmdClose.press();
            EXPECT_EQ(m_endCodes, std::vector<int>{0});
        } else {
            p->main.mnuQuit.trigger();
            EXPECT_TRUE(m_endCodes.empty()) << "Quit lets the program end by itself";
        }
        EXPECT_FALSE(p->main.Loaded());
        EXPECT_TRUE(option("NormalShutdown").toBool());
        EXPECT_FALSE(p->ctx.dbs.mailDb.isOpen());
        EXPECT_FALSE(p->ctx.dbs.errorDb.isOpen());
        EXPECT_EQ(p->main.Winsock1.State(), net::SocketState::Closed);
        EXPECT_EQ(p->main.Winsock2.State(), net::SocketState::Closed);
        // The slots are free as soon as the window has unloaded, without any event run in between.
        // The clients need the event loop to learn of it, which is why their closing is awaited.
        EXPECT_EQ(p->ctx.pop3Slots.firstFree(), 1);
        EXPECT_EQ(p->ctx.smtpSlots.firstFree(), 1);
        EXPECT_FALSE(p->appTimer.Loaded());
        EXPECT_FALSE(p->rasDial.Loaded());
        EXPECT_FALSE(p->ispClient.Loaded());
        EXPECT_TRUE(pumpUntil([&] { return pop3.closed && smtp.closed; }));

        // The message fetched before the end waits, without an owner, for the next start.
        const auto owners = [&] {
            std::vector<std::string> names;
            Database db = openDb();
            // Tests the recordset before each use, so a query that fails gives an empty list and a
            // failed comparison.
            auto rs = db.openRecordset("SELECT User_Name FROM InMail", RecordsetType::Snapshot);
            for (; rs && !rs->eof(); (void)rs->moveNext()) {
                names.push_back(rs->field(0)->isNull() ? "(none)" : rs->field(0)->toText());
            }
            return names;
        };
        EXPECT_EQ(owners(), std::vector<std::string>{"(none)"});
        p.reset();
        // Builds a new program on the same folder instead of calling fresh(), which would delete
        // the database and the fetched message with it.
        p = std::make_unique<Program>();
        ASSERT_EQ(start(), mail::StartOutcome::ServerStarted);
        // The distribution at the second start reads the recipient from the headers and gives the
        // waiting message its owner.
        EXPECT_EQ(owners(), std::vector<std::string>{"alice"});
    }
}

TEST_F(ServerTest, MenuAndButtonsReachTheOtherWindows) {
    ASSERT_EQ(start(), mail::StartOutcome::ServerStarted);
    p->main.mnuDialNow.trigger();
    // Dialling by hand sets the interval to 0, and disconnecting puts 60000 ms back and enables
    // the timer again.
    EXPECT_EQ(p->appTimer.Timer1.Interval(), 0) << "the scheduler stops while the link comes up";
    EXPECT_TRUE(p->rasDial.Loaded());
    p->main.mnuDisconnect.trigger();
    EXPECT_FALSE(p->rasDial.Loaded());
    EXPECT_EQ(p->appTimer.Timer1.Interval(), 60000);
    EXPECT_TRUE(p->appTimer.Timer1.Enabled());

    p->main.mnuAbout.trigger();
    EXPECT_TRUE(p->about.Visible());
    EXPECT_EQ(p->about.lblTitle.Caption(), "Tarvex Mail Server");

    p->main.cmdControlPanel.press();
    // With the server running the button leads straight to the login, without the notice that a
    // start lacking settings shows.
    EXPECT_TRUE(m_boxes.boxes().empty());
    EXPECT_TRUE(p->login.Visible());
    EXPECT_TRUE(p->main.Loaded());
    EXPECT_TRUE(m_endCodes.empty());
}

TEST_F(ServerTest, MainWindowPicture) {
    {
        // The address is appended to the settings file before the start, because the window hands
        // it to the link control while it loads. The block closes the file, and so writes it out,
        // before it is read.
        std::ofstream(m_folder / mail::INSTALLATION_FILE, std::ios::app) << "[Server]\nSupportUrl=https://help.example.org/\n";
    }
    ASSERT_EQ(start(), mail::StartOutcome::ServerStarted);
    p->ctx.NoteThisEvent("A session ended");
    // Checked before the object is used, so a control that could not be made is reported with its
    // reason.
    ASSERT_TRUE(p->main.Navlabel1.status()) << p->main.Navlabel1.status().error().message;
    ASSERT_NE(p->main.Navlabel1.object(), nullptr);
    std::string url;
    p->main.Navlabel1.object()->GetProperty(navlabel::DISPID_URL, &url);
    EXPECT_EQ(url, "https://help.example.org/");

    const fs::path png = ui::testing::picturePath("mail_main_window.png");
    ASSERT_TRUE(ui::saveFormPicture(p->main, png.string()));
    // A rough lower bound that catches an empty or cut-off file; the look of the picture itself is
    // not compared.
    EXPECT_GT(fs::file_size(png), 1000u);
}

} // namespace
