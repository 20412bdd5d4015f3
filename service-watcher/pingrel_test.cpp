// The program end to end: pingrel --monitor head-less watches a real nginx and a daytime service,
// writes history and XML, mails a row that goes down through a real SMTP server, and closes in
// order on SIGTERM with its host table saved; a thousand rows all go on being polled and
// stop at once; a history whose key was lost is put aside and a new one started.

#include "service-watcher/core/history_database.h"
#include "service-watcher/core/watcher_peers_test_support.h"
#include "service-watcher/core/watcher_profile.h"
#include "platform/core/base64.h"
#include "platform/core/test_no_display.h"
#include "platform/core/test_requirement.h"
#include "platform/core/test_xvfb.h"
#include "platform/data/database.h"
#include "platform/registry/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <poll.h>
#include <sys/wait.h>
#include <regex>
#include <thread>

namespace watcher {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using platform::net::test::ScriptedServer;
namespace fs = std::filesystem;
namespace reg = platform::registry;

TEST(Pingrel, MonitorsHeadlessAndClosesInOrderOnSigterm) {
    SUITE_REQUIRE_PEER(test::NGINX);
    SUITE_REQUIRE_PEER(test::PYTHON);
    const fs::path folder = platform::net::test::freshFolder("pingrel-program");
    setenv("REGISTRY_DIR", (folder / "registry").c_str(), 1);
    setenv("SECRETS_DIR", (folder / "secrets").c_str(), 1);
    fs::create_directories(folder / "runtime");
    fs::permissions(folder / "runtime", fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (folder / "runtime").c_str(), 1);
    test::NginxPeer nginx;
    ASSERT_TRUE(nginx.start());
    platform::net::test::ScriptedServer daytime(
        [](int fd) { platform::net::test::ScriptedServer::sendAll(fd, "Thu Dec 17 06:00:00 2026\r\n"); });
    test::SmtpPeer smtp;
    ASSERT_TRUE(smtp.start()) << smtp.log();

    WatcherProfile profile;
    const std::string hosts = profile.key() + "\\HOSTS";
    ASSERT_TRUE(reg::writeDword(reg::HKEY_CURRENT_USER, hosts, "Count", 3));
    const struct {
        const char* protocol;
        int port;
    } rows[] = {{"HTTP", nginx.port}, {"DAYTIME", daytime.port}, {"DAYTIME", platform::net::test::freePort()}};
    for (int n = 0; n < 3; ++n) {
        const std::string row = hosts + "\\" + std::to_string(n);
        for (auto [name, value] : std::vector<std::pair<std::string, std::string>>{
                 {"HOST", "127.0.0.1"}, {"PROT", rows[n].protocol}, {"PORT", std::to_string(rows[n].port)},
                 {"FREQ", "1 sec"}, {"ENBL", "1"}, {"USID", "watch"}, {"PSWD", platform::base64Encode("pw")}}) {
            ASSERT_TRUE(reg::writeString(reg::HKEY_CURRENT_USER, row, name, value));
        }
    }
    // The third row has nothing listening: it floats at once and mails its HOST DOWN.
    for (auto [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"NICK", "closed port"}, {"FLOT", "1"}, {"FSEN", "1"}, {"NOFY", "1"}, {"NMEN", "1"},
             {"NMAD", "ops@example.org"}, {"NMSV", "127.0.0.1:" + std::to_string(smtp.port)}}) {
        ASSERT_TRUE(reg::writeString(reg::HKEY_CURRENT_USER, hosts + "\\2", name, value));
    }
    ASSERT_TRUE(profile.WriteProfileString("ConfigNotificationDefaults", "EMAIL_FROM_ADDRESS", "watch@example.org"));
    const fs::path out = folder / "xml";
    fs::create_directories(out);
    ASSERT_TRUE(profile.WriteProfileString("ConfigDatabase", "DATABASE_FILE", (folder / "history.mdb").string()));
    ASSERT_TRUE(profile.WriteProfileInt("ConfigXML", "ENABLE", 1));
    ASSERT_TRUE(profile.WriteProfileInt("ConfigXML", "FREQUENCY", 1));
    ASSERT_TRUE(profile.WriteProfileInt("ConfigXML", "LOCAL_RADIO", 1));
    ASSERT_TRUE(profile.WriteProfileString("ConfigXML", "LOCAL_FOLDER", out.string()));

    platform::net::test::PeerProcess pingrel;
    ASSERT_TRUE(pingrel.start({std::string(std::getenv("SUITE_BINARY_DIR")) + "/service-watcher/pingrel", "--monitor",
                               "--folder", folder.string(), "-platform", "offscreen"},
                              folder / "pingrel.log"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string xml;
    while (std::chrono::steady_clock::now() < deadline && pingrel.running()) {
        xml = platform::net::test::readFile(out / "server.xml");
        if (xml.find("<polls>0</polls>") == std::string::npos && xml.find("<polls>") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_THAT(xml, HasSubstr("<message>HTTP/1.1 200 OK [nginx"));
    EXPECT_THAT(xml, HasSubstr("<message>Thu Dec 17 06:00:00 2026</message>"));
    const auto mailDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (smtp.log().find("HOST DOWN") == std::string::npos && std::chrono::steady_clock::now() < mailDeadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_THAT(smtp.log(), HasSubstr("Subject: HOST DOWN: closed port (127.0.0.1)"));
    EXPECT_THAT(smtp.log(), HasSubstr("Nickname: closed port"));
    ASSERT_TRUE(pingrel.signal(SIGTERM));
    EXPECT_EQ(pingrel.wait(), 0) << pingrel.log();
    // Head-less, the monitoring says what it does on standard error.
    EXPECT_THAT(pingrel.log(), HasSubstr("pingrel: Monitoring started: 3 of 3 rows polled"));
    EXPECT_THAT(pingrel.log(), HasSubstr("pingrel: Monitoring stopped"));

    // Saved in order: the rows with the password protected; the history holds the polls.
    EXPECT_EQ(*reg::readDword(reg::HKEY_CURRENT_USER, hosts, "Count"), 3u);
    EXPECT_THAT(*reg::readString(reg::HKEY_CURRENT_USER, hosts + "\\0", "PSWD"), ::testing::StartsWith("sbx1:"));
    HistoryDatabase history;
    ASSERT_TRUE(history.OnNewDocument(profile, folder.string()));
    auto rs = history.GetDatabase()->openRecordset("SELECT COUNT(*) AS N FROM HISTORY WHERE FAILURE = False",
                                                   platform::data::RecordsetType::Snapshot);
    ASSERT_TRUE(rs);
    EXPECT_GE(rs->field("N")->toLong(), 2);
    rs->close();
    history.OnCloseDocument();
    unsetenv("REGISTRY_DIR");
    unsetenv("SECRETS_DIR");
    fs::remove_all(folder);
}

// The private environment of one run of the program: registry, secrets, runtime and data
// folders under a fresh folder, removed at the end.
class ProgramFolder {
public:
    explicit ProgramFolder(const char* name) : folder(platform::net::test::freshFolder(name)) {
        setenv("REGISTRY_DIR", (folder / "registry").c_str(), 1);
        setenv("SECRETS_DIR", (folder / "secrets").c_str(), 1);
        setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        fs::create_directories(folder / "runtime");
        fs::permissions(folder / "runtime", fs::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", (folder / "runtime").c_str(), 1);
    }
    ~ProgramFolder() {
        unsetenv("REGISTRY_DIR");
        unsetenv("SECRETS_DIR");
        unsetenv("XDG_DATA_HOME");
        fs::remove_all(folder);
    }
    // Starts pingrel --monitor head-less, its output in log.
    bool start(platform::net::test::PeerProcess& pingrel, const std::string& log) const {
        return pingrel.start({std::string(std::getenv("SUITE_BINARY_DIR")) + "/service-watcher/pingrel", "--monitor",
                              "-platform", "offscreen"},
                             folder / log);
    }
    // Has the program write its XML files into out every second.
    static bool publishXmlEverySecond(WatcherProfile& profile, const fs::path& out) {
        return profile.WriteProfileInt("ConfigXML", "ENABLE", 1) && profile.WriteProfileInt("ConfigXML", "FREQUENCY", 1) &&
               profile.WriteProfileInt("ConfigXML", "LOCAL_RADIO", 1) &&
               profile.WriteProfileString("ConfigXML", "LOCAL_FOLDER", out.string());
    }
    // Waits (bounded) until the program says its monitoring started.
    static bool started(platform::net::test::PeerProcess& pingrel) { return said(pingrel, "pingrel: Monitoring started"); }
    // Waits (bounded) until the program's output holds the line.
    static bool said(platform::net::test::PeerProcess& pingrel, const std::string& line) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (pingrel.log().find(line) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || ended(pingrel)) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // True once the program has ended (or was never started); it stays to be waited for.
    static bool ended(platform::net::test::PeerProcess& pingrel) {
        siginfo_t info{};
        return pingrel.pid() <= 0 ||
               (::waitid(P_PID, static_cast<id_t>(pingrel.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid != 0);
    }
    // SIGTERM, then the seconds until the program ended (killed after a minute) and its exit code.
    static std::pair<double, int> terminate(platform::net::test::PeerProcess& pingrel) {
        const auto asked = std::chrono::steady_clock::now();
        (void)pingrel.signal(SIGTERM);
        const auto deadline = asked + std::chrono::seconds(60);
        while (!ended(pingrel) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        if (!ended(pingrel)) {
            (void)pingrel.signal(SIGKILL);
        }
        return {seconds, pingrel.wait()};
    }
    fs::path folder;
};

// A thousand rows polled every second: every row goes on being polled (none is left behind while
// the others go round), and SIGTERM ends the program at once: once the stop is taken, no row
// polls beyond the poll it had under way. How far the XML runs behind the clock is measured in
// bench/watcher.
TEST(Pingrel, AThousandRowsKeepUpAndStopAtOnce) {
    ProgramFolder run("pingrel-thousand");
    test::ClockServer clock;
    ASSERT_GT(clock.port, 0);
    constexpr int ROWS = 1000;
    WatcherProfile profile;
    const fs::path out = run.folder / "xml";
    fs::create_directories(out);
    {
        WatcherProfile::Batch batch;
        ASSERT_TRUE(profile.WriteProfileInt("HOSTS", "Count", ROWS));
        for (int n = 0; n < ROWS; ++n) {
            const std::string row = "HOSTS\\" + std::to_string(n);
            for (auto [name, value] : std::vector<std::pair<std::string, std::string>>{
                     {"HOST", "127.0.0.1"}, {"PROT", "DAYTIME"}, {"PORT", std::to_string(clock.port)}, {"FREQ", "1 sec"},
                     {"ENBL", "1"}}) {
                ASSERT_TRUE(profile.WriteProfileString(row, name, value));
            }
        }
        ASSERT_TRUE(ProgramFolder::publishXmlEverySecond(profile, out));
        ASSERT_TRUE(batch.commit());
    }
    platform::net::test::PeerProcess pingrel;
    ASSERT_TRUE(run.start(pingrel, "pingrel.log"));
    ASSERT_TRUE(ProgramFolder::started(pingrel)) << pingrel.log();
    // Waits (the deadline is a hang guard) until the XML shows a measurement of every row taken by
    // the clock at or after `since`; the oldest measurement it showed last, for the message.
    const std::regex measured("<message>([0-9]+)</message>");
    long long oldest = -1;
    std::size_t shown = 0;
    auto everyRowPolledSince = [&](long long since) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
        while (std::chrono::steady_clock::now() < deadline && pingrel.running()) {
            const std::string xml = platform::net::test::readFile(out / "server.xml");
            std::vector<long long> times;
            for (auto it = std::sregex_iterator(xml.begin(), xml.end(), measured); it != std::sregex_iterator(); ++it) {
                times.push_back(std::stoll((*it)[1].str()));
            }
            shown = times.size();
            oldest = times.empty() ? -1 : *std::min_element(times.begin(), times.end());
            if (shown == static_cast<std::size_t>(ROWS) && oldest >= since) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    ASSERT_TRUE(everyRowPolledSince(0)) << shown << " rows shown; " << pingrel.log();
    for (int round = 0; round < 2; ++round) {
        const long long mark = test::ClockServer::nowMs();
        ASSERT_TRUE(everyRowPolledSince(mark))
            << "round " << round << ": " << shown << " rows shown, the oldest from " << mark - oldest
            << " ms before the mark; " << pingrel.log();
    }

    (void)pingrel.signal(SIGTERM);
    ASSERT_TRUE(ProgramFolder::said(pingrel, "pingrel: Monitoring stopped")) << pingrel.log();
    const long polledAtStop = clock.served.load();
    EXPECT_EQ(pingrel.waitAtMost(std::chrono::seconds(60)), 0) << pingrel.log();
    EXPECT_LE(clock.served.load() - polledAtStop, ROWS) << "rows went on polling after the stop was taken";
    // The history holds the polls of every row.
    HistoryDatabase history;
    ASSERT_TRUE(history.OnNewDocument(profile, DefaultDataFolder()));
    EXPECT_EQ(history.Path(), (run.folder / "data" / "pingrel" / "Vantorix.mdb").string());
    auto rs = history.GetDatabase()->openRecordset("SELECT COUNT(*) AS N FROM HISTORY", platform::data::RecordsetType::Snapshot);
    ASSERT_TRUE(rs);
    EXPECT_GE(rs->field("N")->toLong(), ROWS);
    rs->close();
    history.OnCloseDocument();
}

// An HTTP server that answers one byte every two seconds keeps every read's own time-out from
// passing; the row is reported "Timed out" at the check's overall bound all the same.
TEST(Pingrel, AServerThatTricklesIsReportedTimedOut) {
    ProgramFolder run("pingrel-trickle");
    std::atomic<bool> stop{false};
    ScriptedServer trickle([&stop](int fd) {
        (void)ScriptedServer::readUntil(fd, "\r\n\r\n");
        const std::string reply = "HTTP/1.1 200 OK\r\nServer: slow\r\n";
        for (std::size_t i = 0; !stop && ::send(fd, &reply[i % reply.size()], 1, MSG_NOSIGNAL) == 1; ++i) {
            pollfd closed{fd, POLLIN, 0};
            (void)::poll(&closed, 1, 2000); // the peer's end (or two seconds)
            if ((closed.revents & (POLLIN | POLLHUP)) != 0) {
                return;
            }
        }
    });
    const fs::path out = run.folder / "xml";
    fs::create_directories(out);
    WatcherProfile profile;
    {
        WatcherProfile::Batch batch;
        ASSERT_TRUE(profile.WriteProfileInt("HOSTS", "Count", 1));
        for (auto [name, value] : std::vector<std::pair<std::string, std::string>>{
                 {"HOST", "127.0.0.1"}, {"PROT", "HTTP"}, {"PORT", std::to_string(trickle.port)}, {"FREQ", "1 sec"},
                 {"ENBL", "1"}}) {
            ASSERT_TRUE(profile.WriteProfileString("HOSTS\\0", name, value));
        }
        ASSERT_TRUE(ProgramFolder::publishXmlEverySecond(profile, out));
        ASSERT_TRUE(batch.commit());
    }
    platform::net::test::PeerProcess pingrel;
    ASSERT_TRUE(run.start(pingrel, "pingrel.log"));
    ASSERT_TRUE(ProgramFolder::started(pingrel)) << pingrel.log();
    // The check's bound is a minute; the wait here leaves room for a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    std::string xml;
    while (std::chrono::steady_clock::now() < deadline && pingrel.running()) {
        xml = platform::net::test::readFile(out / "server.xml");
        if (xml.find("<message>Timed out</message>") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_THAT(xml, HasSubstr("<message>Timed out</message>"));
    stop = true;
    EXPECT_EQ(ProgramFolder::terminate(pingrel).second, 0) << pingrel.log();
}

// A second watcher on the same store would poll every row again and overwrite the first one's
// host table: it is refused with a message and a non-zero status, and the first goes on.
TEST(Pingrel, ASecondWatcherOnTheSameStoreIsRefused) {
    ProgramFolder run("pingrel-second");
    platform::net::test::PeerProcess first;
    ASSERT_TRUE(run.start(first, "first.log"));
    ASSERT_TRUE(ProgramFolder::started(first)) << first.log();
    {
        platform::net::test::PeerProcess second;
        ASSERT_TRUE(run.start(second, "second.log"));
        const int code = second.waitAtMost(std::chrono::seconds(60));
        EXPECT_NE(code, 0) << second.log();
        EXPECT_THAT(second.log(), HasSubstr("Another Wardlex watcher already runs on the settings store"));
        EXPECT_EQ(second.log().find("Monitoring started"), std::string::npos) << second.log();
    }
    EXPECT_TRUE(first.running());
    EXPECT_EQ(ProgramFolder::terminate(first).second, 0) << first.log();
    // Once the first has ended, the store is free again.
    platform::net::test::PeerProcess third;
    ASSERT_TRUE(run.start(third, "third.log"));
    EXPECT_TRUE(ProgramFolder::started(third)) << third.log();
    EXPECT_EQ(ProgramFolder::terminate(third).second, 0) << third.log();
}

// A store cut off in the middle of a line: the start says the host table could not be read
// (not only that the history's key is missing), and the file is left exactly as it was.
TEST(Pingrel, AStoreCutOffMidLineIsSaidAndKept) {
    ProgramFolder run("pingrel-cut-store");
    WatcherProfile profile;
    {
        WatcherProfile::Batch batch;
        ASSERT_TRUE(profile.WriteProfileInt("HOSTS", "Count", 2));
        for (int n = 0; n < 2; ++n) {
            ASSERT_TRUE(profile.WriteProfileString("HOSTS\\" + std::to_string(n), "HOST", "host" + std::to_string(n) + ".example.org"));
        }
        ASSERT_TRUE(batch.commit());
    }
    const fs::path file = run.folder / "registry" / "user.reg";
    std::string whole = platform::net::test::readFile(file);
    const auto cut = whole.find("host1.exam");
    ASSERT_NE(cut, std::string::npos) << whole;
    const std::string damaged = whole.substr(0, cut + 6);
    platform::net::test::writeFile(file, damaged);
    platform::net::test::PeerProcess pingrel;
    ASSERT_TRUE(run.start(pingrel, "pingrel.log"));
    ASSERT_TRUE(ProgramFolder::started(pingrel)) << pingrel.log();
    EXPECT_EQ(ProgramFolder::terminate(pingrel).second, 0) << pingrel.log();
    EXPECT_THAT(pingrel.log(), HasSubstr("the host table could not be read"));
    EXPECT_THAT(pingrel.log(), HasSubstr("user.reg"));
    EXPECT_EQ(pingrel.log().find("DATABASE_KEY"), std::string::npos) << pingrel.log();
    EXPECT_EQ(platform::net::test::readFile(file), damaged);
    EXPECT_FALSE(fs::exists(run.folder / "data" / "pingrel" / "Vantorix.mdb"));
}

// A history whose key the profile lost: the head-less start agrees to put it aside and starts a
// new one in the user's data folder, and the next start uses that one without asking again.
TEST(Pingrel, AHistoryWhoseKeyWasLostIsPutAsideForANewOne) {
    ProgramFolder run("pingrel-lost-key");
    WatcherProfile profile;
    const fs::path data = run.folder / "data" / "pingrel";
    {
        platform::net::test::PeerProcess pingrel;
        ASSERT_TRUE(run.start(pingrel, "first.log"));
        ASSERT_TRUE(ProgramFolder::started(pingrel)) << pingrel.log();
        EXPECT_EQ(ProgramFolder::terminate(pingrel).second, 0) << pingrel.log();
    }
    EXPECT_EQ(profile.GetProfileString("ConfigDatabase", "DATABASE_FILE"), (data / "Vantorix.mdb").string());
    EXPECT_FALSE(fs::exists(fs::current_path() / "Vantorix.mdb"));
    const std::string old = platform::net::test::readFile(data / "Vantorix.mdb");
    ASSERT_FALSE(old.empty());
    ASSERT_TRUE(reg::deleteValue(reg::HKEY_CURRENT_USER, profile.key() + "\\ConfigDatabase", "DATABASE_KEY"));
    for (const char* log : {"second.log", "third.log"}) {
        SCOPED_TRACE(log);
        platform::net::test::PeerProcess pingrel;
        ASSERT_TRUE(run.start(pingrel, log));
        EXPECT_TRUE(ProgramFolder::started(pingrel)) << pingrel.log();
        EXPECT_EQ(ProgramFolder::terminate(pingrel).second, 0) << pingrel.log();
        if (std::string(log) == "second.log") {
            EXPECT_THAT(pingrel.log(), HasSubstr("Start a new history?"));
            EXPECT_THAT(pingrel.log(), HasSubstr("A new history database was started; the old one was kept as"));
        } else {
            EXPECT_EQ(pingrel.log().find("history"), std::string::npos) << pingrel.log();
        }
    }
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(data)) {
        if (entry.path().filename().string().find("Vantorix.mdb.unreadable-") == 0) {
            aside.push_back(entry.path());
        }
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(platform::net::test::readFile(aside[0]), old); // kept exactly as it was
    HistoryDatabase history;
    EXPECT_TRUE(history.OnNewDocument(profile, data.string()));
    history.OnCloseDocument();
}

TEST(Pingrel, WithoutADisplayOnlyTheMonitorRunsAndTheBareWindowSaysSo) {
    ProgramFolder run("pingrel-no-display");
    const platform::test::NoDisplay noDisplay;
    const std::string program = std::string(std::getenv("SUITE_BINARY_DIR")) + "/service-watcher/pingrel";

    platform::net::test::PeerProcess bare;
    ASSERT_TRUE(bare.start({program}, run.folder / "bare.log"));
    EXPECT_EQ(bare.waitAtMost(std::chrono::seconds(60)), 1) << "a window nobody sees must not run on";
    EXPECT_THAT(bare.log(), HasSubstr("pingrel: no display"));

    platform::net::test::PeerProcess monitor;
    ASSERT_TRUE(monitor.start({program, "--monitor"}, run.folder / "monitor.log"));
    ASSERT_TRUE(ProgramFolder::started(monitor)) << monitor.log();
    const auto [seconds, code] = ProgramFolder::terminate(monitor);
    EXPECT_EQ(code, 0) << monitor.log();
    EXPECT_THAT(monitor.log(), Not(HasSubstr("no display")));
}

// Runs an X tool to its end and returns what it printed.
std::string toolOutput(const std::vector<std::string>& command, const fs::path& log) {
    fs::remove(log);
    platform::net::test::PeerProcess tool;
    if (!tool.start(command, log)) {
        return {};
    }
    tool.waitAtMost(std::chrono::seconds(30));
    return tool.log();
}

// The id of the shown window of that title on the display, or "" while there is none.
std::string shownWindow(const std::string& xwininfo, const std::string& title, const fs::path& log) {
    const std::string info = toolOutput({xwininfo, "-name", title}, log);
    const std::size_t at = info.find("Window id: ");
    if (at == std::string::npos || info.find("IsViewable") == std::string::npos) {
        return {};
    }
    return info.substr(at + 11, info.find(' ', at + 11) - at - 11);
}

TEST(Pingrel, SigtermWithTheHostWizardOpenClosesItAndSavesInOrder) {
    const std::string xvfb = platform::test::findProgram("Xvfb"),
                      xwininfo = platform::test::findProgram("xwininfo"),
                      xdotool = platform::test::findProgram("xdotool");
    SUITE_REQUIRE(!xvfb.empty() && !xwininfo.empty() && !xdotool.empty(), "Xvfb, xwininfo (x11-utils) and xdotool");
    ProgramFolder run("pingrel-signal-wizard");
    const platform::test::Xvfb server(xvfb);
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    WatcherProfile profile;
    const std::string hosts = profile.key() + "\\HOSTS";
    ASSERT_FALSE(reg::readDword(reg::HKEY_CURRENT_USER, hosts, "Count").ok()) << "nothing saved yet";

    platform::net::test::PeerProcess pingrel;
    ASSERT_TRUE(pingrel.start({std::string(std::getenv("SUITE_BINARY_DIR")) + "/service-watcher/pingrel"},
                              run.folder / "pingrel.log"));
    const auto waitFor = [&](const std::string& title, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::string window;
        while (window.empty() && pingrel.running() && std::chrono::steady_clock::now() < deadline) {
            window = shownWindow(xwininfo, title, run.folder / "xwininfo.log");
            if (window.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        return window;
    };
    const std::string frame = waitFor("Wardlex", std::chrono::seconds(60));
    ASSERT_FALSE(frame.empty()) << pingrel.log();
    // Insert opens the wizard of a new host, modally over the frame (pressed again while the
    // frame has not taken the keyboard yet).
    std::string wizard;
    for (int attempt = 0; attempt < 12 && wizard.empty(); ++attempt) {
        toolOutput({xdotool, "windowfocus", "--sync", frame, "key", "Insert"}, run.folder / "xdotool.log");
        wizard = waitFor("New Host Wizard", std::chrono::seconds(5));
    }
    ASSERT_FALSE(wizard.empty()) << pingrel.log();

    const auto [seconds, code] = ProgramFolder::terminate(pingrel);
    (void)seconds;
    EXPECT_EQ(code, 0) << "the open wizard held the program: " << pingrel.log();
    // The end as on Exit: the host table was saved.
    EXPECT_EQ(*reg::readDword(reg::HKEY_CURRENT_USER, hosts, "Count"), 0u);
}

} // namespace
} // namespace watcher
