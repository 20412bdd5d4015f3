// The engine and the result handlers: error levels, floating rows and their notifications,
// history and pane lines; poll threads against real and scripted services through the event loop.

#include "service-watcher/core/history_database.h"
#include "service-watcher/core/monitor.h"
#include "service-watcher/core/pager.h"
#include "platform/telephony/modem_line.h"
#include "service-watcher/core/watcher_peers_test_support.h"
#include "service-watcher/core/watcher_profile.h"
#include "platform/core/base64.h"
#include "platform/data/database.h"
#include "platform/ui/application.h"
#include "platform/ui/messages.h"
#include "platform/ui/test_application.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <atomic>
#include <algorithm>

// Exercises the monitoring engine in two ways: some tests call its result handlers directly with
// hand-made results, others start real poll threads and turn the event loop until the table shows
// their work. The fixture replaces mail, trace route, pager, sound and message boxes with
// recorders, while the host table, pane, profile and history database are real and live in a
// folder made for the test. Worker posts arrive through a receiver that forwards them to
// HandleMessage, so nothing queued is applied until the loop turns. Mail runs on worker threads,
// which is why its recorder is guarded by a mutex and tests wait for it.
auto* const g_application = ::testing::AddGlobalTestEnvironment(new platform::ui::testing::ApplicationEnvironment);

namespace watcher {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using platform::net::test::ScriptedServer;
namespace fs = std::filesystem;

// The arguments of one sendMail call. The recorders fill it by brace initialisation, so the
// members must keep the order of the callback's parameters; five strings in another order would
// still compile.
struct Sent {
    std::string server, recipient, sender, subject, body;
};

// The row data given to addRow doubles as the poller id when a test calls a handler itself, so
// OnHostDown(7, ...) reaches the row added with data 7 without any thread running.
class MonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = platform::net::test::freshFolder("watcher-monitor");
        // Environment variables belong to the whole process, so TearDown has to unset them or
        // later tests would point into a removed folder. The last argument makes setenv replace a
        // value that is already there.
        setenv("REGISTRY_DIR", (m_folder / "registry").c_str(), 1);
        setenv("SECRETS_DIR", (m_folder / "secrets").c_str(), 1);
        // A fatal failure here skips the test body, but GoogleTest still runs TearDown, so the
        // clean-up there also has to cope with a history that did not open.
        ASSERT_TRUE(history.OnNewDocument(profile, m_folder.string()));
        auto& n = watcher.notifications();
        // Saved before the recorder takes its place, so that a test can put the real sender back
        // and talk to a mail server over a socket.
        defaultSendMail = n.sendMail;
        // Mail goes out on a worker thread.
        n.sendMail = [this](const std::string& server, const std::string& recipient, const std::string& sender,
                            const std::string& subject, const std::string& body) {
            // The recorder runs on a mail worker while the test thread reads the list, hence the
            // lock. Returning true reports the mail as sent.
            std::lock_guard lock(mailMutex);
            mails.push_back({server, recipient, sender, subject, body});
            return true;
        };
        // A fixed text lets a test recognise the trace route in a mail's body without touching the
        // network. It uses no shared state, so it needs no lock on the worker thread.
        n.traceRoute = [](const std::string& host) { return "Tracing Route to [" + host + "]\n"; };
        n.page = [this](const std::string& digits) { pages.push_back(digits); };
        n.playSound = [this](const std::string& file) {
            sounds.push_back(file);
            // One file name stands for a sound that cannot be played; the false makes the engine
            // report it in a message box.
            return file != "missing.wav";
        };
        n.messageBox = [this](const std::string& text) { boxes.push_back(text); };
        watcher.SetPort(receiver.port());
    }
    void TearDown() override {
        // Shutdown comes first because workers may still use the history and the mail recorder;
        // only then is the database closed and its folder deleted. Tests that have already called
        // Shutdown run it a second time here.
        watcher.Shutdown();
        history.OnCloseDocument();
        unsetenv("REGISTRY_DIR");
        unsetenv("SECRETS_DIR");
        fs::remove_all(m_folder);
    }

    // Appends a row and returns its index at that moment. The index goes stale when a floating row
    // moves to the top, so tests that float rows find them again through their data.
    int addRow(const std::string& host, const std::string& protocol, int port, std::uint64_t data) {
        const int row = hosts.InsertItem(hosts.GetItemCount(), host);
        hosts.SetItemText(row, COL_PROTOCOL, protocol);
        hosts.SetItemText(row, COL_PORT, std::to_string(port));
        // One second is the shortest frequency that PollFrequency accepts, which lets the tests
        // with real threads see several polls quickly.
        hosts.SetItemText(row, COL_FREQ, "1 sec");
        hosts.SetItemText(row, COL_ENABLED, "1");
        hosts.SetItemData(row, data);
        return row;
    }
    CPollResult* result(std::string message, int ms = 0) {
        // The handlers take a pointer and leave ownership with the caller. A deque keeps
        // references to its elements valid across push_back, so earlier results stay usable; a
        // vector could move them.
        results.push_back({std::move(message), ms, 0, 0, {}});
        return &results.back();
    }
    // Tests wait for a count through this and then read the entries without the lock, which works
    // only while no further mail is expected.
    std::size_t mailCount() {
        std::lock_guard lock(mailMutex);
        return mails.size();
    }
    long historyRows() {
        auto rs = history.GetDatabase()->openRecordset("SELECT COUNT(*) AS N FROM HISTORY", platform::data::RecordsetType::Snapshot);
        // A recordset that does not open gives -1, which cannot be mistaken for an empty history.
        return rs ? rs->field("N")->toLong() : -1;
    }
    // Runs the event loop until done() or a generous bound.
    template <typename F>
    bool runUntil(F done) {
        // Each turn runs DoEvents on the test thread, and that is where queued worker results are
        // applied. The condition is evaluated once more after the loop, so one that came true at
        // the deadline still counts; it must therefore bear being called again and still hold.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            platform::ui::DoEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }

    fs::path m_folder;
    WatcherProfile profile;
    HistoryDatabase history;
    HostTable hosts;
    MessagePane pane;
    // Holds references to the table, pane and profile and a pointer to the history, so these must
    // be declared above it: members are destroyed in reverse order.
    Watcher watcher{hosts, pane, profile, &history};
    platform::ui::MessageReceiver receiver{
        [this](unsigned m, std::uintptr_t w, std::intptr_t l) { watcher.HandleMessage(m, w, l); }};
    // Declared after the engine and so destroyed before it, although mail workers lock it. That is
    // sound only because TearDown has ended the workers by then.
    std::mutex mailMutex;
    std::vector<Sent> mails;
    decltype(Notifications::sendMail) defaultSendMail;
    std::vector<std::string> pages, sounds, boxes;
    std::deque<CPollResult> results;
};

TEST_F(MonitorTest, ErrorLevelWalkCountersAndTexts) {
    addRow("www", "HTTP", 80, 7);
    // Each failure raises the row's image by one level and each success lowers it by one: three
    // failures give 1, 2, 3, then two successes give 2, 1.
    for (int expected : {1, 2, 3}) {
        watcher.OnHostDown(7, result("Connect Failed"));
        EXPECT_EQ(hosts.GetImage(0), expected);
    }
    for (int expected : {2, 1}) {
        watcher.OnHostUp(7, result("HTTP/1.1 200 OK", 9));
        EXPECT_EQ(hosts.GetImage(0), expected);
    }
    // Times below 10 ms are shown as a bound, so 9 becomes \"<10 msec\", while 10 is shown as it
    // is.
    EXPECT_EQ(hosts.GetItemText(0, COL_RESPONSE_TIME), "<10 msec");
    watcher.OnHostUp(7, result("x", 10)); // a one-character message leaves the column alone
    EXPECT_EQ(hosts.GetItemText(0, COL_RESPONSE_TIME), "10 msec");
    EXPECT_EQ(hosts.GetItemText(0, COL_MESSAGE), "HTTP/1.1 200 OK");
    // Three failures and three successes make 6 polls, 3 of them failed, hence 50.00%.
    EXPECT_EQ(hosts.GetItemText(0, COL_POLLS), "6");
    EXPECT_EQ(hosts.GetItemText(0, COL_FAILURES), "3");
    EXPECT_EQ(hosts.GetItemText(0, COL_PERC_FAILURE), "50.00%");
    EXPECT_EQ(Watcher::FailurePercentage(3, 1), "33.33%");
    // With no polls there is nothing to divide by, and the text is a plain 0% without decimals.
    EXPECT_EQ(Watcher::FailurePercentage(0, 0), "0%");
    // The last success brought the level back to 0, so fifteen failures in a row run into the
    // upper limit. The failure counter has no such limit here: 3 + 15 = 18.
    for (int n = 0; n < 15; ++n) {
        watcher.OnHostDown(7, result("down"));
    }
    EXPECT_EQ(hosts.GetImage(0), IMAGE_MAX_LEVEL);
    EXPECT_EQ(hosts.GetItemText(0, COL_FAILURES), "18");
    addRow("idle", "HTTP", 80, 8);
    watcher.OnHostUp(8, result("up"));
    // A success at level 0 stays at 0; the level does not go negative.
    EXPECT_EQ(hosts.GetImage(1), 0);
    EXPECT_TRUE(mails.empty()); // float errors off: nothing notified
    // One row per result: 6 from the walk, 15 from the run of failures and 1 from the idle row
    // make 22.
    EXPECT_EQ(historyRows(), 22);
    EXPECT_TRUE(pane.size() == 0); // no check box set
    // A result whose row is gone still becomes a history row.
    watcher.OnHostDown(99, result("late"));
    EXPECT_EQ(historyRows(), 23);
}

TEST_F(MonitorTest, FloatingRowNotifiesOnceAndRecovers) {
    // Another row sits above the one under test, so that floating visibly moves it from index 1 to
    // index 0.
    addRow("first", "ECHO", 0, 1);
    const int row = addRow("web", "HTTP", 8080, 2);
    for (auto [column, text] : std::vector<std::pair<int, std::string>>{{COL_FLOAT_ERRS, "1"},
                                                                          {COL_FLOAT_SENS, "3"},
                                                                          {COL_NOTIFY_ENABLE, "1"},
                                                                          {COL_NOTIFY_MAIL_ENABLE, "1"},
                                                                          {COL_NOTIFY_SOUND_ENABLE, "1"},
                                                                          {COL_NOTIFY_SOUND_FILE, "alarm.wav"},
                                                                          {COL_NOTIFY_PAGER_ENABLE, "1"},
                                                                          {COL_NOTIFY_PAGER_SEQUENCE, "555,1234#"},
                                                                          {COL_NOTIFY_MAIL_ADDRESS, "ops@example.org"},
                                                                          {COL_NOTIFY_MAIL_SERVER, "mail:2525"},
                                                                          {COL_FLOAT_STAT, "0"}}) {
        hosts.SetItemText(row, column, text);
    }
    ASSERT_TRUE(profile.WriteProfileString("ConfigNotificationDefaults", "EMAIL_FROM_ADDRESS", "watch@example.org"));
    // With a sensitivity of 3 the first two failures neither move the row nor notify; the third
    // does both.
    watcher.OnHostDown(2, result("Connect Failed"));
    watcher.OnHostDown(2, result("Connect Failed"));
    EXPECT_TRUE(mails.empty());
    EXPECT_EQ(hosts.FindItemByData(2), 1);
    watcher.OnHostDown(2, result("Connect Failed"));
    EXPECT_EQ(hosts.FindItemByData(2), 0); // moved to the top
    EXPECT_TRUE(hosts.GetCheck(0));
    EXPECT_EQ(hosts.GetItemText(0, COL_FLOAT_STAT), "1");
    // Mail and its trace route are made on a worker thread, so the test has to wait for them, and
    // the mail's fields are read only after it has arrived.
    ASSERT_TRUE(runUntil([&] { return mailCount() == 1; }));
    EXPECT_EQ(mails[0].subject, "HOST DOWN: web");
    EXPECT_EQ(mails[0].server, "mail:2525");
    EXPECT_EQ(mails[0].sender, "watch@example.org");
    EXPECT_THAT(mails[0].body, StartsWith("Host: web\nProtocol: HTTP\nPort: 8080\n"));
    EXPECT_THAT(mails[0].body, HasSubstr("Last Messge: Connect Failed\n"));
    EXPECT_THAT(mails[0].body, HasSubstr("\n\nTracing Route to [web]\n"));
    EXPECT_EQ(pages, std::vector<std::string>{"555,1234#"});
    EXPECT_EQ(sounds, std::vector<std::string>{"alarm.wav"});
    // The line of a checked row reaches the pane.
    ASSERT_EQ(pane.size(), 1u);
    // The first two failures left no line, because the row's check box was set only when it
    // floated on the third.
    EXPECT_EQ(pane.line(0).message, "HTTP//web:8080 Connect Failed");
    EXPECT_EQ(pane.line(0).responseTime, "Error");
    EXPECT_EQ(pane.line(0).image, IMAGE_MAX_LEVEL);

    watcher.OnHostDown(2, result("Connect Failed"));
    // A second HOST DOWN mail that arrived later would also show below, where mails[1] has to be
    // the recovery.
    EXPECT_EQ(mailCount(), 1u); // already floating
    // With a nickname the subject reads \"shop (web)\"; without one it is the host alone, as in
    // the first mail.
    hosts.SetItemText(0, COL_NICKNAME, "shop");
    hosts.SetItemText(0, COL_NOTIFY_SOUND_FILE, "missing.wav");
    watcher.OnHostUp(2, result("HTTP/1.1 200 OK", 4));
    ASSERT_TRUE(runUntil([&] { return mailCount() == 2; }));
    EXPECT_EQ(mails[1].subject, "HOST UP: shop (web)");
    EXPECT_EQ(mails[1].body.find("Tracing"), std::string::npos);
    EXPECT_EQ(hosts.GetItemText(0, COL_FLOAT_STAT), "0");
    // A recovery takes off a single level, which leaves 3 after four failures; it does not reset
    // the image to 0.
    EXPECT_EQ(hosts.GetImage(0), 3);
    EXPECT_EQ(pages.size(), 1u); // no pager call for a recovery
    EXPECT_EQ(boxes, std::vector<std::string>{"Error playing sound file: missing.wav"});
    // The third failure, the fourth failure and the recovery each added a line, with the newest at
    // index 0.
    ASSERT_EQ(pane.size(), 3u);
    EXPECT_EQ(pane.line(0).responseTime, "4");
}

// A failing history is said once per streak, with how many results it lost when it works again;
// monitoring goes on meanwhile.
TEST_F(MonitorTest, HistoryFailuresAreSaidOncePerStreakAndTheirEnd) {
    addRow("www", "HTTP", 80, 7);
    // A closed database makes the next writes fail, while the table goes on counting polls.
    history.OnCloseDocument();
    watcher.OnHostDown(7, result("a"));
    watcher.OnHostDown(7, result("b"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_THAT(boxes[0], StartsWith("RecordResults"));
    EXPECT_THAT(boxes[0], HasSubstr("Monitoring goes on"));
    EXPECT_EQ(hosts.GetItemText(0, COL_POLLS), "2");
    ASSERT_TRUE(history.OnNewDocument(profile, m_folder.string()));
    watcher.OnHostDown(7, result("c"));
    ASSERT_EQ(boxes.size(), 2u);
    // The two results are \"a\" and \"b\"; \"c\" is the write that succeeded and ended the streak.
    EXPECT_EQ(boxes[1], "Writing the history database works again; 2 results could not be written meanwhile.");
    watcher.OnHostDown(7, result("d"));
    history.OnCloseDocument();
    // The write of \"d\" succeeded in between, so this failure opens a new streak and is announced
    // again.
    watcher.OnHostDown(7, result("e"));
    EXPECT_EQ(boxes.size(), 3u);
}

TEST_F(MonitorTest, AHistoryDeletedWhileMonitoringIsMadeAgain) {
    addRow("www", "HTTP", 80, 7);
    watcher.OnHostDown(7, result("before"));
    ASSERT_EQ(historyRows(), 1);
    const std::string path = history.Path();
    // On POSIX systems an open file can be unlinked and still be written through its handle, so
    // the writes alone would not fail. The engine has to notice that the path is gone.
    ASSERT_TRUE(fs::remove(path));
    watcher.OnHostDown(7, result("after"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_THAT(boxes[0], HasSubstr("was removed or replaced while monitoring; a new one was made"));
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(historyRows(), 1); // the new file holds what came after
    watcher.OnHostDown(7, result("later"));
    EXPECT_EQ(historyRows(), 2);
    EXPECT_EQ(boxes.size(), 1u);
}

// A folder put where the history was: what follows is not written to the deleted file unseen;
// the loss is said once, the folder left alone, and once it is gone a new history is made.
TEST_F(MonitorTest, AHistoryReplacedByAFolderIsSaidAndMadeAgainWhenItCan) {
    addRow("www", "HTTP", 80, 7);
    watcher.OnHostDown(7, result("before"));
    const std::string path = history.Path();
    ASSERT_TRUE(fs::remove(path));
    ASSERT_TRUE(fs::create_directory(path));
    platform::net::test::writeFile(fs::path(path) / "kept.txt", "mine");
    // The first loss opens the streak and shows the box; the second is only counted, so one box
    // covers both.
    watcher.OnHostDown(7, result("lost 1"));
    watcher.OnHostDown(7, result("lost 2"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_THAT(boxes[0], HasSubstr("was removed or replaced while monitoring, and it could not be made again"));
    EXPECT_FALSE(history.IsOpen());
    EXPECT_EQ(platform::net::test::readFile(fs::path(path) / "kept.txt"), "mine");
    fs::remove_all(path);
    watcher.OnHostDown(7, result("kept"));
    ASSERT_TRUE(history.IsOpen());
    // Only \"kept\" is in the new file: \"before\" went with the deleted one and the two results
    // after it were never written.
    EXPECT_EQ(historyRows(), 1);
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_THAT(boxes[1], HasSubstr("could be made again"));
    EXPECT_EQ(boxes[2], "Writing the history database works again; 2 results could not be written meanwhile.");
}

TEST_F(MonitorTest, SyslogDatagramsGoToTheRowOfTheirSender) {
    const int a = addRow("router", "SYSLOG", 0, 0);
    hosts.SetItemText(a, COL_ADDRESS, "10.0.0.1");
    hosts.SetItemText(a, COL_ENABLED, "0");
    watcher.OnMonitoringStart(); // no enabled row: the listener is not started
    auto datagram = [this](int facility, int severity, std::string source) {
        CPollResult* r = result("text");
        r->facility = facility;
        r->severity = severity;
        r->source = std::move(source);
        r->responseTime = 5;
        return r;
    };
    // The sender's address matches the row, yet the disabled row takes no datagram and its poll
    // counter stays at 0.
    watcher.OnSyslogMessage(1, datagram(16, 3, "10.0.0.1"));
    EXPECT_EQ(hosts.GetItemText(a, COL_POLLS), "0");
    watcher.OnMonitoringStop();

    hosts.SetItemText(a, COL_ENABLED, "1");
    hosts.SetItemText(a, COL_PORT, std::to_string(platform::net::test::freePort()));
    watcher.OnMonitoringStart();
    struct Case {
        int facility, severity;
        std::string message;
        bool failure;
    } cases[] = {
        {16, 3, "[MAIL][3_ERROR]: text", true},
        {56, 3, "[CISCO ASYNC][3_NORMAL]: text", false},
        {104, 6, "[][6_INFO]: text", false},
        {0, 0, "[KERNEL][0_EMERGENCY]: text", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Read before each datagram, so the check is on the change this one makes and not on a
        // total that depends on the order of the cases.
        const int failures = std::atoi(hosts.GetItemText(0, COL_FAILURES).c_str());
        watcher.OnSyslogMessage(1, datagram(c.facility, c.severity, "10.0.0.1"));
        EXPECT_EQ(hosts.GetItemText(0, COL_MESSAGE), c.message);
        EXPECT_EQ(std::atoi(hosts.GetItemText(0, COL_FAILURES).c_str()), failures + (c.failure ? 1 : 0));
    }
    const std::string polls = hosts.GetItemText(0, COL_POLLS);
    watcher.OnSyslogMessage(1, datagram(16, 3, "10.9.9.9")); // nobody's address
    EXPECT_EQ(hosts.GetItemText(0, COL_POLLS), polls);
}

TEST_F(MonitorTest, PollThreadsReportThroughTheEventLoopAndStop) {
    ScriptedServer daytime([](int fd) { ScriptedServer::sendAll(fd, "Thu Dec 17 06:00:00 2026\r\n"); });
    // Waits for a text that the poller does not send, so the row's test stays in progress until it
    // is cancelled.
    ScriptedServer silent([](int fd) { ScriptedServer::readUntil(fd, "never"); });
    addRow("127.0.0.1", "DAYTIME", daytime.port, 0);
    addRow("127.0.0.1", "DAYTIME", silent.port, 1);
    const int disabled = addRow("127.0.0.1", "DAYTIME", daytime.port, 2);
    hosts.SetItemText(disabled, COL_ENABLED, "0");
    addRow("127.0.0.1", "NO SUCH PROTOCOL", 1, 3);
    std::vector<std::pair<bool, int>> timers;
    watcher.onPublishTimers = [&](bool run, int seconds) { timers.emplace_back(run, seconds); };
    ASSERT_TRUE(profile.WriteProfileInt("ConfigXML", "ENABLE", 1));
    ASSERT_TRUE(profile.WriteProfileInt("ConfigXML", "FREQUENCY", 30));
    watcher.OnMonitoringStart();
    // Four rows less the disabled one. The row with the unknown protocol gets a thread as well.
    EXPECT_EQ(watcher.WorkerCount(), 3u);
    EXPECT_EQ(timers, (std::vector<std::pair<bool, int>>{{true, 30}}));
    // Start writes this status itself: the event loop has not turned yet, so nothing a worker
    // queued can have reached the table.
    EXPECT_EQ(hosts.GetItemText(0, COL_THREAD_STATUS), "Sleeping...");
    EXPECT_EQ(hosts.GetItemText(disabled, COL_THREAD_STATUS), "Stopped...");
    ASSERT_TRUE(runUntil([&] { return std::atoi(hosts.GetItemText(0, COL_POLLS).c_str()) >= 2; }));
    EXPECT_EQ(hosts.GetItemText(0, COL_MESSAGE), "Thu Dec 17 06:00:00 2026");
    EXPECT_EQ(hosts.GetImage(0), 0);
    // The silent row is inside its test: Stop cancels it, and every thread ends and is joined.
    ASSERT_TRUE(runUntil([&] { return hosts.GetItemText(1, COL_THREAD_STATUS) == "Working..."; }));
    watcher.OnMonitoringStop();
    // Stop only asks the threads to end and returns. The row shows the intermediate state until
    // the loop applies the thread's end, and then becomes \"Stopped...\".
    EXPECT_EQ(hosts.GetItemText(1, COL_THREAD_STATUS), "Stopping...");
    EXPECT_EQ(hosts.GetImage(1), IMAGE_STOPPING);
    ASSERT_TRUE(runUntil([&] { return watcher.WorkerCount() == 0; }));
    for (int row : {0, 1, 3}) {
        EXPECT_EQ(hosts.GetItemText(row, COL_THREAD_STATUS), "Stopped...");
        EXPECT_EQ(hosts.GetImage(row), IMAGE_IDLE);
    }
    EXPECT_EQ(hosts.GetItemText(3, COL_POLLS), "0"); // an unknown protocol is polled with no test
    EXPECT_EQ(timers.back(), (std::pair<bool, int>{false, 0}));
    EXPECT_GE(historyRows(), 2);

    // Start again, then leave without waiting: Shutdown cancels and joins.
    watcher.OnMonitoringStart();
    EXPECT_EQ(watcher.WorkerCount(), 3u);
    watcher.Shutdown();
    EXPECT_EQ(watcher.WorkerCount(), 0u);
}

TEST_F(MonitorTest, OneSyslogListenerServesEverySyslogRow) {
    SUITE_REQUIRE_PEER(test::LOGGER);
    // Both rows name the same port, which a single listener binds; the differing loopback
    // addresses tell whose datagram it is.
    const int port = platform::net::test::freePort();
    const int first = addRow("127.0.0.1", "SYSLOG", port, 0);
    hosts.SetItemText(first, COL_ADDRESS, "127.0.0.1");
    const int second = addRow("127.0.0.2", "SYSLOG", port, 1);
    hosts.SetItemText(second, COL_ADDRESS, "127.0.0.2");
    watcher.OnMonitoringStart();
    // The second row's thread has no test: it runs and only toggles its status.
    EXPECT_EQ(watcher.WorkerCount(), 2u);
    ASSERT_TRUE(runUntil([&] {
        const std::string& status = hosts.GetItemText(second, COL_THREAD_STATUS);
        return status == "Working..." || status == "Sleeping...";
    }));
    std::string polls;
    // UDP datagrams sent before the listener is bound are lost, so the condition itself sends one
    // on each try, then turns the loop for about 100 ms (20 times 5 ms) to let it arrive. More
    // than one datagram may therefore be counted, and the test only asks for a counter other than
    // 0.
    ASSERT_TRUE(runUntil([&] {
        if (platform::net::test::runProgram({test::LOGGER, "-n", "127.0.0.1", "-P", std::to_string(port), "-d",
                                             "--rfc3164", "-p", "local7.err", "-t", "pingrel", "link down"}) != 0) {
            return false;
        }
        for (int i = 0; i < 20; ++i) {
            platform::ui::DoEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return hosts.GetItemText(first, COL_POLLS) != "0";
    }));
    EXPECT_THAT(hosts.GetItemText(first, COL_MESSAGE), StartsWith("[CISCO ASYNC][3_NORMAL]: "));
    EXPECT_THAT(hosts.GetItemText(first, COL_MESSAGE), HasSubstr("link down"));
    EXPECT_EQ(hosts.GetItemText(second, COL_POLLS), "0");
    watcher.OnMonitoringStop();
    ASSERT_TRUE(runUntil([&] { return watcher.WorkerCount() == 0; }));
}

TEST(PollFrequency, WholeSecondsOfAtLeastOne) {
    const struct {
        const char* text;
        std::optional<int> seconds;
    } cases[] = {
        {"120 sec", 120}, {"1 sec", 1}, {"5", 5},       {"0 sec", std::nullopt},  {"-3 sec", std::nullopt},
        {"", std::nullopt}, {"sec", std::nullopt}, {"often", std::nullopt}, {"99999999999 sec", std::nullopt},
        {"10 minutes", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Watcher::PollFrequency(c.text), c.seconds);
    }
}

TEST_F(MonitorTest, AFrequencyBelowOneSecondIsPolledAtTheDefaultAndSaidOnce) {
    ScriptedServer daytime([](int fd) { ScriptedServer::sendAll(fd, "Thu Dec 17 06:00:00 2026\r\n"); });
    const int zero = addRow("127.0.0.1", "DAYTIME", daytime.port, 0);
    hosts.SetItemText(zero, COL_FREQ, "0 sec");
    const int word = addRow("127.0.0.1", "DAYTIME", daytime.port, 1);
    hosts.SetItemText(word, COL_FREQ, "often");
    const int good = addRow("127.0.0.1", "DAYTIME", daytime.port, 2);
    // A default of one hour means that a row falling back to it is polled once at the start and
    // not again while the test runs.
    ASSERT_TRUE(profile.WriteProfileInt("ConfigFrequency", "FREQUENCY", 3600));
    auto polls = [this](int row) { return std::atoi(hosts.GetItemText(row, COL_POLLS).c_str()); };
    auto saidAbout = [this](const std::string& text) {
        return std::count_if(boxes.begin(), boxes.end(), [&](const std::string& box) { return box.find(text) != std::string::npos; });
    };
    watcher.OnMonitoringStart();
    // The row of one second is polled again and again; the others once, then after an hour.
    ASSERT_TRUE(runUntil([&] { return polls(good) >= 3; }));
    EXPECT_EQ(polls(zero), 1);
    EXPECT_EQ(polls(word), 1);
    EXPECT_EQ(hosts.GetItemText(zero, COL_FREQ), "0 sec"); // the stored text stays
    EXPECT_EQ(saidAbout("\"0 sec\""), 1);
    EXPECT_EQ(saidAbout("\"often\""), 1);
    EXPECT_THAT(boxes.front(), HasSubstr("polled every 3600 sec"));
    watcher.OnMonitoringStop();
    ASSERT_TRUE(runUntil([&] { return watcher.WorkerCount() == 0; }));
    watcher.OnMonitoringStart();
    // The engine remembers which rows it has reported across Stop and Start, so the second start
    // adds no box.
    EXPECT_EQ(saidAbout("\"0 sec\""), 1);
    const auto stopping = std::chrono::steady_clock::now();
    watcher.Shutdown();
    // Two of the workers are waiting out an hour at this point, so ending within the bound shows
    // that the cancel interrupts a wait between polls.
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(5));
}

TEST_F(MonitorTest, ASilentMailServerStopsNoPolling) {
    // The server's handler refers to these flags, so they are declared before it and outlive it.
    std::atomic<bool> held{false};
    std::atomic<int> mailConnections{0};
    // Accepts, then never says a word until the client goes.
    ScriptedServer silent([&](int fd) {
        ++mailConnections;
        held = true;
        ScriptedServer::readUntil(fd, "never");
        held = false;
    });
    ScriptedServer daytime([](int fd) { ScriptedServer::sendAll(fd, "Thu Dec 17 06:00:00 2026\r\n"); });
    auto& n = watcher.notifications();
    n.sendMail = defaultSendMail;
    // Nothing is expected to listen on a free port, so the connection fails; with a sensitivity of
    // 1 the first failure already floats the row and sends the mail.
    const int down = addRow("127.0.0.1", "DAYTIME", platform::net::test::freePort(), 0);
    for (auto [column, text] : std::vector<std::pair<int, std::string>>{
             {COL_FLOAT_ERRS, "1"}, {COL_FLOAT_SENS, "1"}, {COL_NOTIFY_ENABLE, "1"}, {COL_NOTIFY_MAIL_ENABLE, "1"},
             {COL_NOTIFY_MAIL_ADDRESS, "ops@example.org"},
             {COL_NOTIFY_MAIL_SERVER, "127.0.0.1:" + std::to_string(silent.port)}}) {
        hosts.SetItemText(down, column, text);
    }
    addRow("127.0.0.1", "DAYTIME", daytime.port, 1);
    auto polls = [this](std::uint64_t data) {
        return std::atoi(hosts.GetItemText(hosts.FindItemByData(data), COL_POLLS).c_str());
    };
    watcher.OnMonitoringStart();
    // Read from the table after Start instead of assuming the value given to addRow. The failing
    // row is already at the top, so floating it does not move this one.
    const std::uint64_t upData = hosts.GetItemData(1);
    ASSERT_TRUE(runUntil([&] { return held.load(); })); // the HOST DOWN mail waits for a greeting
    const int before = polls(upData);
    // Meanwhile the other row goes on being polled and its results applied.
    ASSERT_TRUE(runUntil([&] { return polls(upData) >= before + 3 || !held; }));
    EXPECT_TRUE(held) << "the mail ended before the other row's polls came through";
    EXPECT_GE(polls(upData), before + 3);
    EXPECT_EQ(mailConnections, 1); // one mail for the row that went down
    // Leaving cuts the waiting mail short.
    const auto stopping = std::chrono::steady_clock::now();
    watcher.Shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(5));
}

// A storm of HOST DOWN mails across servers: one server that holds every mail delays only its
// own; mail that fails is counted and said, and what still waits at exit is said as dropped.
TEST_F(MonitorTest, ASlowMailServerDelaysOnlyItsOwnMail) {
    // The mail callback refers to these locals from worker threads, so Shutdown has to run inside
    // the test body, before they go out of scope.
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    bool leaving = false;
    std::atomic<int> slowStarted{0};
    auto& n = watcher.notifications();
    n.sendMail = [&](const std::string& server, const std::string& recipient, const std::string& sender,
                     const std::string& subject, const std::string& body) {
        if (server == "slow") {
            ++slowStarted;
            std::unique_lock lock(gate);
            // Wakes for either flag and then looks at open: a released mail goes on to be
            // recorded, while one woken by the exit returns false and is not.
            opened.wait(lock, [&] { return open || leaving; });
            if (!open) {
                return false; // cut short by the exit
            }
        }
        std::lock_guard lock(mailMutex);
        mails.push_back({server, recipient, sender, subject, body});
        // The mail is recorded before the refusal is returned, so the list holds attempts: both
        // mails to \"refusing\" appear in it although neither counts as sent.
        return server != "refusing";
    };
    std::vector<std::string> lines;
    n.log = [&lines](const std::string& text) { lines.push_back(text); };
    struct Batch {
        const char* server;
        int rows;
    } batches[] = {{"slow", 12}, {"healthy-1", 3}, {"healthy-2", 3}, {"refusing", 2}};
    std::uint64_t data = 100;
    for (const auto& b : batches) {
        for (int i = 0; i < b.rows; ++i) {
            const int row = addRow("host" + std::to_string(data), "HTTP", 80, data);
            for (auto [column, text] : std::vector<std::pair<int, std::string>>{
                     {COL_FLOAT_ERRS, "1"}, {COL_FLOAT_SENS, "1"}, {COL_NOTIFY_ENABLE, "1"},
                     {COL_NOTIFY_MAIL_ENABLE, "1"}, {COL_NOTIFY_MAIL_ADDRESS, "ops@example.org"},
                     {COL_NOTIFY_MAIL_SERVER, b.server}}) {
                hosts.SetItemText(row, column, text);
            }
            ++data;
        }
    }
    // The slow server's mails come first, as many as there are workers and more.
    for (std::uint64_t d = 100; d < data; ++d) {
        watcher.OnHostDown(d, result("down"));
    }
    auto sentTo = [this](const std::string& prefix) {
        std::lock_guard lock(mailMutex);
        return std::count_if(mails.begin(), mails.end(), [&](const Sent& m) { return m.server.rfind(prefix, 0) == 0; });
    };
    ASSERT_TRUE(runUntil([&] { return sentTo("healthy") == 6 && sentTo("refusing") == 2; }));
    EXPECT_EQ(slowStarted.load(), 1); // one at a time for the slow server
    // The attempt is recorded on the worker, but the log line follows only when its outcome is
    // handled later, so it needs a wait of its own.
    ASSERT_TRUE(runUntil([&] {
        return std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("could not be sent") != std::string::npos; }) == 2;
    }));
    EXPECT_THAT(lines.back(), HasSubstr("through refusing (2 not sent so far)"));
    // Let two of the slow server's mails through, then leave: the other ten are said as dropped.
    {
        std::lock_guard lock(gate);
        open = true;
    }
    opened.notify_all();
    ASSERT_TRUE(runUntil([&] { return sentTo("slow") >= 2; }));
    {
        // Both flags change under one lock, so a waiting mail cannot see the gate open and the
        // exit begun at the same time.
        std::lock_guard lock(gate);
        open = false;
        leaving = true;
    }
    opened.notify_all();
    // Counts after Shutdown, because more than two mails may have passed before the gate closed.
    // With 3 sent, for example, the expected line names 12 - 3 = 9 dropped.
    const long slowSent = [&] {
        watcher.Shutdown();
        return static_cast<long>(sentTo("slow"));
    }();
    ASSERT_LT(slowSent, 12);
    EXPECT_THAT(lines, ::testing::Contains(std::to_string(12 - slowSent) + " notification mails were dropped at exit, unsent"));
    // The two failures are the refused mails; slow mail cut short at the exit is counted as
    // dropped and not as failed.
    EXPECT_EQ(lines.back(), "Notification mail of this run not sent: 2 failed, " + std::to_string(12 - slowSent) + " dropped");
}

TEST(Pager, RefusesAnythingButDialCharactersAndMissingModems) {
    // The device path exists, so the error comes from the dial string: the semicolon, the letters
    // and the carriage return are refused before anything is dialled.
    const auto refused = PagerCall({"/dev/null"}, "555;ATH1\rATDT911");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, platform::telephony::errors::INVALID_ADDRESS);
    // Here the dial string is acceptable and the device is missing, so the error code names the
    // device instead.
    const auto missing = PagerCall({"/nonexistent/ttyS9"}, "555,1234#", 0);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, platform::telephony::errors::NO_DEVICE);
}

} // namespace
} // namespace watcher
