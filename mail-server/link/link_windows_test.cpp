#include "mail-server/core/mail_database.h"
#include "mail-server/core/mail_forms.h"
#include "mail-server/core/server_context.h"
#include "mail-server/link/frm_app_timer.h"
#include "mail-server/link/frm_ras_dial.h"
#include "platform/core/test_folder.h"
#include "platform/dialup/standin_dialer_test_support.h"
#include "platform/net/winsock.h"
#include "platform/ui/application.h"
#include "platform/ui/test_application.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

namespace mail {
namespace {

namespace fs = std::filesystem;
using platform::data::DateParts;
using platform::data::makeOleDate;
using platform::data::OleDate;
using platform::data::Variant;

constexpr const char* DUN_PASSWORD = "dun-Secret 42";

// Registered during static initialization, before the tests run. GoogleTest takes ownership of the
// environment, so nothing here deletes it.
[[maybe_unused]] auto* const g_environment =
    ::testing::AddGlobalTestEnvironment(new platform::ui::testing::ApplicationEnvironment);

// Runs events until the condition holds; the deadline is only a safety net against a hang.
bool spinUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
        platform::ui::DoEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Asked once more after the loop, so a condition met in the very last round still counts.
    // After a timeout the result is false, and callers assert on it.
    return condition();
}

using platform::dialup::testing::processGone;
using platform::dialup::testing::readWholeFile;

// The windows of the link with a context of their own; the provider session is not part of it
// (hand-overs are counted instead).
class LinkWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test works in a folder of its own name, so phonebook entries and databases of one
        // test do not reach another.
        m_folder = platform::test::runtimeFolder() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        m_peers = platform::dialup::testing::useStandinDialer(m_folder, m_rasDial.RasDial1.Settings);

        m_ctx.eventSink = [this](const std::string& line) { m_log.push_back(line); };
        m_ctx.settings.DunUserName = "dialuser";
        m_ctx.settings.DunPassword = DUN_PASSWORD;
        // The windows know each other only through these pointers: a due tick has to find the dial
        // window, and the end of a link has to find the scheduler. They must be set before
        // anything is loaded.
        m_forms.appTimer = &m_appTimer;
        m_forms.rasDial = &m_rasDial;
        m_appTimer.Now = [this] { return m_now; };
        // Short enough that cases with several retries finish quickly; the test that needs a long
        // pause sets its own.
        m_rasDial.RetryPauseMs = 20;
        m_rasDial.onHandOver = [this] { ++m_handOvers; };

        m_listener.SetListenAddress("127.0.0.1");
        // Port 0 lets the system pick a free port, so the real number can be read only after
        // Listen.
        m_listener.SetLocalPort(0);
        m_listener.onConnectionRequest = [this](long id) {
            auto accepted = std::make_unique<platform::net::Winsock>();
            (void)accepted->Accept(id);
            // Keeps the accepted end of each connection alive for the test. An empty list also
            // proves that no network check reached the listener.
            m_accepted.push_back(std::move(accepted));
        };
        ASSERT_TRUE(m_listener.Listen());
        m_openLan = "127.0.0.1:" + std::to_string(m_listener.LocalPort());
        // An address that refuses connections: a free port is bound, its number noted and the
        // socket closed again, so nobody is listening there when the network check tries it.
        platform::net::Winsock closed;
        closed.SetListenAddress("127.0.0.1");
        closed.SetLocalPort(0);
        ASSERT_TRUE(closed.Listen());
        m_closedLan = "127.0.0.1:" + std::to_string(closed.LocalPort());
        closed.Close();
    }
    void TearDown() override {
        // The scheduler ends first, because unloading the dial window would otherwise start it
        // again.
        m_appTimer.EndScheduler();
        m_rasDial.Unload();
        // Only the tests that called openDatabase have something to close here.
        if (m_ctx.dbs.mailDb.isOpen()) {
            CloseDatabases(m_ctx.dbs);
        }
    }

    // Called again with the same name it gives that entry a new mode, which the bring-up cases
    // rely on for "provider".
    void addEntry(const std::string& name, const std::string& mode) {
        platform::dialup::testing::addStandinEntry(m_peers, name, mode, DUN_PASSWORD);
    }
    // Creates the file and opens it with the same password. A failed assertion returns only from
    // this helper, not from the calling test.
    void openDatabase() {
        DeliveredOptions options;
        options.adminName = "admin";
        options.adminPasswordHash = "hash";
        ASSERT_TRUE(createMailDatabase(m_workspace, (m_folder / MAIL_DB_FILE).string(), "secret", options));
        ASSERT_TRUE(openMailDb(m_ctx.dbs, m_folder.string(), "secret"));
    }
    // Week days count from 1 for Sunday, so 3 is Tuesday. The time is a Variant so that a test can
    // also store null or a number that is no valid time.
    void addScheduleRow(int weekDay, const Variant& time) {
        ASSERT_TRUE(m_ctx.dbs.mailDb.execute("INSERT INTO DialSchedule (WeekDay, [Time]) VALUES (?, ?)",
                                             {Variant::integer(weekDay), time}));
    }
    // Calls the handler directly, so it fires even while the interval is 0; the handler alone
    // decides whether a dial is due.
    void tick() { m_appTimer.Timer1.onTimer(); }
    // A bring-up ends in one of two ways: the link is handed over, or the window gives up and
    // unloads itself.
    bool bringUpOver() { return m_handOvers > 0 || !m_rasDial.Loaded(); }
    std::vector<std::string> logAfterAnnouncement() const {
        if (m_log.empty()) {
            return {};
        }
        // The first line carries the varying time of the dial, so tests check it apart and compare
        // only what follows.
        return {m_log.begin() + 1, m_log.end()};
    }

    fs::path m_folder;
    fs::path m_peers;
    platform::data::Workspace m_workspace;
    ServerContext m_ctx;
    // Declaration order matters from here: the forms refer to the context and both windows to the
    // forms, so each must be built after, and destroyed before, what it refers to.
    MailForms m_forms{m_ctx};
    frmAppTimer m_appTimer{m_forms};
    frmRASDial m_rasDial{m_forms};
    OleDate m_now = makeOleDate({2024, 1, 7, 10, 15, 0}); // a Sunday
    std::vector<std::string> m_log;
    int m_handOvers = 0;
    platform::net::Winsock m_listener;
    std::vector<std::unique_ptr<platform::net::Winsock>> m_accepted;
    std::string m_openLan;
    std::string m_closedLan;
};

TEST_F(LinkWindowsTest, RepeatingScheduleDialsEveryIntervalCountedFromEachLinksEnd) {
    m_ctx.settings.DunName = "proxy";
    m_ctx.settings.SmtpServer = m_openLan;
    m_appTimer.ScheduleType = "R";
    // Minutes: started at 10:15, the first dial is due at 11:45. The link ending at 11:50 moves
    // the next to 13:20, the one ending at 13:21 moves it to 14:51, and the one ending at 00:01
    // moves it to 01:31.
    m_appTimer.Interval = 90;
    m_appTimer.Load();
    EXPECT_EQ(m_appTimer.Timer1.Interval(), SCHEDULER_TICK_MS);

    // Started at 10:15; each step may end the link at a later time.
    struct Step {
        DateParts at;
        bool dials;
        DateParts linkEnds;
    } steps[] = {
        {{2024, 1, 7, 11, 44, 0}, false, {}},
        {{2024, 1, 7, 11, 45, 30}, true, {2024, 1, 7, 11, 50, 0}},  // a session of five minutes
        {{2024, 1, 7, 13, 19, 59}, false, {}},
        {{2024, 1, 7, 13, 20, 1}, true, {2024, 1, 7, 13, 21, 0}},   // a tick that drifted
        {{2024, 1, 7, 14, 50, 0}, false, {}},
        {{2024, 1, 7, 23, 59, 0}, true, {2024, 1, 8, 0, 1, 0}},     // no tick at 14:51: late, not skipped
        {{2024, 1, 8, 1, 31, 0}, true, {2024, 1, 8, 1, 32, 0}},
    };
    for (const auto& step : steps) {
        m_now = makeOleDate(step.at);
        SCOPED_TRACE(platform::data::formatOleDate(m_now));
        tick();
        EXPECT_EQ(m_rasDial.Loaded(), step.dials);
        // A due tick stops the timer while the link is up, so no further dial can come due until
        // the link ends.
        EXPECT_EQ(m_appTimer.Timer1.Interval(), step.dials ? 0 : SCHEDULER_TICK_MS);
        if (step.dials) {
            // The end of the link restarts the scheduler, counting from then.
            m_now = makeOleDate(step.linkEnds);
            m_rasDial.Unload();
            EXPECT_EQ(m_appTimer.Timer1.Interval(), SCHEDULER_TICK_MS);
            EXPECT_TRUE(m_appTimer.Timer1.Enabled());
        }
    }
}

TEST_F(LinkWindowsTest, OtherScheduleTypesNeverRunTheTimer) {
    // The type is compared exactly: lower case letters and a leading blank do not count as "A" or
    // "R".
    for (const char* type : {"M", "0", "", "a", "r", " R"}) {
        SCOPED_TRACE(std::string("type '") + type + "'");
        m_appTimer.ScheduleType = type;
        m_appTimer.Load();
        // The window stays loaded with its timer stopped, unlike an absolute schedule without
        // times, which unloads itself.
        EXPECT_TRUE(m_appTimer.Loaded());
        EXPECT_EQ(m_appTimer.Timer1.Interval(), 0);
        m_appTimer.RestartScheduler();
        EXPECT_EQ(m_appTimer.Timer1.Interval(), 0);
        tick();
        EXPECT_FALSE(m_rasDial.Loaded());
        m_appTimer.Unload();
    }
}

TEST_F(LinkWindowsTest, IntervalOutOfRangeIsRefusedWithAnEventLogLine) {
    m_appTimer.ScheduleType = "R";
    // A negative interval leaves the timer stopped and is reported once, instead of making each
    // tick due.
    m_appTimer.Interval = -30;
    m_appTimer.Load();
    EXPECT_EQ(m_appTimer.Timer1.Interval(), 0);
    ASSERT_EQ(m_log.size(), 1u);
    EXPECT_NE(m_log[0].find("out of range"), std::string::npos);
}

TEST_F(LinkWindowsTest, AbsoluteScheduleDialsAtTodaysTimesAndSwitchesDaysAtMidnight) {
    openDatabase();
    // 30 December 1899 is day zero of OLE dates, so such a value holds a time of day and nothing
    // else.
    addScheduleRow(1, Variant(makeOleDate({1899, 12, 30, 11, 5, 0})));
    addScheduleRow(1, Variant(makeOleDate({1899, 12, 30, 23, 59, 0})));
    // A null time is passed over without a log line, while the huge number below it is refused
    // with one; hence exactly one line is expected.
    addScheduleRow(1, Variant());
    addScheduleRow(1, Variant(1e12));
    // Midnight is stored as the value 0 and must still count as a time, not as a missing one.
    addScheduleRow(2, Variant(makeOleDate({1899, 12, 30, 0, 0, 0})));
    addScheduleRow(3, Variant(makeOleDate({1899, 12, 30, 11, 5, 0})));
    m_ctx.settings.DunName = "proxy";
    m_ctx.settings.SmtpServer = m_openLan;
    m_appTimer.ScheduleType = "A";
    m_appTimer.Load();
    ASSERT_TRUE(m_appTimer.Loaded());
    // Of the four Sunday rows two remain. The Monday and Tuesday rows are not taken in until their
    // day comes.
    EXPECT_EQ(m_appTimer.ScheduleTimes, (std::vector<ClockTime>{{11, 5}, {23, 59}}));
    ASSERT_EQ(m_log.size(), 1u) << "the refused time is reported";
    EXPECT_NE(m_log[0].find("out of range"), std::string::npos);

    // Times match by the minute: 11:05:59 still dials for 11:05, 11:06:00 no longer does. The tick
    // at Monday 00:00 has to load Monday's times and dial for one of them at once. Wednesday has
    // no rows, so 11:05 passes without a dial.
    struct Step {
        DateParts at;
        bool dials;
    } steps[] = {
        {{2024, 1, 7, 1, 15, 0}, false}, {{2024, 1, 7, 11, 5, 59}, true},  {{2024, 1, 7, 11, 6, 0}, false},
        {{2024, 1, 7, 23, 59, 0}, true}, {{2024, 1, 8, 0, 0, 0}, true},    {{2024, 1, 8, 11, 5, 0}, false},
        {{2024, 1, 9, 11, 5, 0}, true},  {{2024, 1, 10, 11, 5, 0}, false},
    };
    for (const auto& step : steps) {
        m_now = makeOleDate(step.at);
        SCOPED_TRACE(platform::data::formatOleDate(m_now));
        tick();
        EXPECT_EQ(m_rasDial.Loaded(), step.dials);
        // Ends the link before the next step; a window left loaded would make the following "no
        // dial" expectation fail.
        m_rasDial.Unload();
    }
}

TEST_F(LinkWindowsTest, SchedulerWithoutTimesTodayUnloadsItselfAndARestartReadsTheDayAgain) {
    openDatabase();
    addScheduleRow(3, Variant(makeOleDate({1899, 12, 30, 8, 0, 0}))); // Tuesday
    m_appTimer.ScheduleType = "A";
    m_appTimer.Load(); // Sunday: no times
    // Loading finds nothing for Sunday and unloads the window within the same call; a restart on
    // the same day ends the same way.
    EXPECT_FALSE(m_appTimer.Loaded());
    m_appTimer.RestartScheduler();
    EXPECT_FALSE(m_appTimer.Loaded());

    m_now = makeOleDate({2024, 1, 9, 7, 0, 0}); // Tuesday
    m_appTimer.RestartScheduler();
    ASSERT_TRUE(m_appTimer.Loaded());
    EXPECT_EQ(m_appTimer.ScheduleTimes, (std::vector<ClockTime>{{8, 0}}));

    // After the shutdown's unload no restart brings it back.
    m_appTimer.EndScheduler();
    m_appTimer.RestartScheduler();
    EXPECT_FALSE(m_appTimer.Loaded());
}

TEST_F(LinkWindowsTest, BringUpFollowsDialResultsAndTheNetworkCheck) {
    // One row per outcome. The retry limit does not count the first attempt, so a limit of 2 gives
    // "Attempt 1", "Retry 1" and "Retry 2". Where the dial itself should connect, the LAN address
    // is the closed one, so the held link cannot come from the network check.
    struct Case {
        const char* name;
        std::string dunName;
        const char* mode; // nullptr: no phonebook entry
        int maxRetries;
        bool lanOpen;
        std::vector<std::string> lines; // after the announcement; "Err: " matches any description
        bool linkHeld;
    } cases[] = {
        {"proxy in any case and blanks", "  PrOxY ", nullptr, 3, true,
         {"Connecting to ISP through LAN", "Connected to Internet Through Lan..."}, true},
        {"proxy refused", "proxy", nullptr, 3, false, {"Connecting to ISP through LAN", "Err: "}, false},
        {"busy port goes to the network check at once", "provider", "busy", 2, true,
         {"Dialing ISP - Attempt 1", "Port Busy.", "Connected to Internet Through Lan..."}, true},
        {"no retries", "provider", "fail", 0, true,
         {"Dialing ISP - Attempt 1", "Connected to Internet Through Lan..."}, true},
        {"every attempt fails and so does the check", "provider", "fail", 2, false,
         {"Dialing ISP - Attempt 1", "Dialing ISP - Retry 1", "Dialing ISP - Retry 2", "Err: "}, false},
        {"connects on the second attempt", "provider", "fail-then 1", 2, false,
         {"Dialing ISP - Attempt 1", "Dialing ISP - Retry 1"}, true},
        {"entry missing from the phonebook", "nowhere", nullptr, 1, true,
         {"Dialing ISP - Attempt 1", "Dialing ISP - Retry 1", "Connected to Internet Through Lan..."}, true},
    };
    m_appTimer.ScheduleType = "R";
    m_appTimer.Interval = 60;
    m_appTimer.Load();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the count left by the previous case, so "fail-then 1" starts afresh. Removing a
        // file that does not exist is no error.
        fs::remove(m_peers / "provider.count");
        // Without a mode no entry is written; "nowhere" is never added, so dialing it fails for
        // want of an entry.
        if (c.mode) {
            addEntry("provider", c.mode);
        }
        m_ctx.settings.DunName = c.dunName;
        m_ctx.settings.DunMaxRetries = c.maxRetries;
        m_ctx.settings.SmtpServer = c.lanOpen ? m_openLan : m_closedLan;
        m_log.clear();
        m_handOvers = 0;
        m_appTimer.Timer1.setInterval(0); // as a due tick leaves it

        m_rasDial.Load();
        ASSERT_TRUE(spinUntil([this] { return bringUpOver(); }));
        ASSERT_FALSE(m_log.empty());
        // rfind with position 0 tests for a prefix; the rest of the line is left open.
        EXPECT_EQ(m_log[0].rfind("Check Dial Time... OK ", 0), 0u);
        auto lines = logAfterAnnouncement();
        // Must stop the test on a mismatch, because the loop below indexes both lists by the same
        // counter.
        ASSERT_EQ(lines.size(), c.lines.size()) << ::testing::PrintToString(lines);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].rfind(c.lines[i], 0), 0u) << lines[i];
        }
        EXPECT_EQ(m_rasDial.Loaded(), c.linkHeld);
        EXPECT_EQ(m_handOvers, c.linkHeld ? 1 : 0);
        // A failed bring-up gives the scheduler back its timer; a held link keeps it stopped.
        EXPECT_EQ(m_appTimer.Timer1.Interval(), c.linkHeld ? 0 : SCHEDULER_TICK_MS);
        m_rasDial.Unload();
    }
}

TEST_F(LinkWindowsTest, DialNowAndDisconnectDriveTheChain) {
    addEntry("provider", "connect");
    m_ctx.settings.DunName = "provider";
    m_ctx.settings.DunMaxRetries = 2;
    m_appTimer.ScheduleType = "R";
    m_appTimer.Interval = 60;
    m_appTimer.Load();

    // Dial Now, as the main window does it.
    m_appTimer.Timer1.setInterval(0);
    m_rasDial.Load();
    ASSERT_TRUE(spinUntil([this] { return m_handOvers > 0; }));
    EXPECT_EQ(m_rasDial.RasDial1.ConnectState(), platform::dialup::states::CONNECTED);
    const long pid = m_rasDial.RasDial1.ProcessId();
    ASSERT_GT(pid, 0);
    // Linux shows the arguments of a running process to other users too, so the user name may
    // appear there but the password must not.
    const std::string cmdline = readWholeFile("/proc/" + std::to_string(pid) + "/cmdline");
    EXPECT_NE(cmdline.find("dialuser"), std::string::npos);
    EXPECT_EQ(cmdline.find(DUN_PASSWORD), std::string::npos);

    // A second Dial Now or a due tick while the link is held starts nothing.
    const auto linesBefore = m_log.size();
    m_appTimer.Timer1.setInterval(0);
    m_rasDial.Load();
    // An hour after the start, so with an interval of 60 this tick is really due; only the held
    // link keeps it from dialing.
    m_now = makeOleDate({2024, 1, 7, 11, 15, 0});
    tick();
    EXPECT_EQ(m_log.size(), linesBefore);
    EXPECT_EQ(m_rasDial.RasDial1.ProcessId(), pid);
    EXPECT_EQ(m_handOvers, 1);

    // Disconnect: hang up; the link's end itself runs the scheduler again, counting from then.
    ASSERT_EQ(m_appTimer.Timer1.Interval(), 0);
    m_now = makeOleDate({2024, 1, 7, 11, 20, 0});
    m_rasDial.Unload();
    // The process ends some time after the hang-up, so its disappearance is waited for.
    EXPECT_TRUE(spinUntil([pid] { return processGone(pid); }));
    EXPECT_TRUE(m_appTimer.Loaded());
    EXPECT_EQ(m_appTimer.Timer1.Interval(), SCHEDULER_TICK_MS);
    EXPECT_TRUE(m_appTimer.Timer1.Enabled());
    // The link ended at 11:20, so the next dial is due at 12:20: one minute earlier nothing
    // happens, and the exact minute already counts.
    m_now = makeOleDate({2024, 1, 7, 12, 19, 0});
    tick();
    EXPECT_FALSE(m_rasDial.Loaded());
    m_now = makeOleDate({2024, 1, 7, 12, 20, 0});
    tick();
    EXPECT_TRUE(m_rasDial.Loaded()) << "due an interval after the link ended";
}

TEST_F(LinkWindowsTest, DisconnectDuringTheRetryPauseEndsTheBringUp) {
    addEntry("provider", "fail");
    m_ctx.settings.DunName = "provider";
    m_ctx.settings.DunMaxRetries = 3;
    m_ctx.settings.SmtpServer = m_openLan;
    // Longer than the 30 seconds spinUntil allows, so the next attempt cannot start by itself
    // during the test.
    m_rasDial.RetryPauseMs = 60000;
    m_rasDial.Load();
    ASSERT_TRUE(spinUntil([this] { return m_rasDial.DialAttempt == 1; }));
    m_rasDial.Unload();
    const auto lines = m_log.size();
    // About 100 ms of event handling, in which a leftover timer or dial result would show itself
    // as a log line, a hand-over or a connection to the open listener.
    for (int i = 0; i < 20; ++i) {
        platform::ui::DoEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(m_log.size(), lines);
    EXPECT_EQ(m_handOvers, 0);
    EXPECT_TRUE(m_accepted.empty());
}

TEST_F(LinkWindowsTest, ShutdownLeavesNoWindowOfTheChainLoaded) {
    addEntry("provider", "connect");
    m_ctx.settings.DunName = "provider";
    m_appTimer.ScheduleType = "R";
    m_appTimer.Interval = 30;
    m_appTimer.Load();
    m_appTimer.Timer1.setInterval(0);
    m_rasDial.Load();
    ASSERT_TRUE(spinUntil([this] { return m_handOvers > 0; }));
    const long pid = m_rasDial.RasDial1.ProcessId();

    // In this order the unload below finds the scheduler already ended and cannot bring it back,
    // although a repeating schedule is set.
    m_appTimer.EndScheduler();
    m_rasDial.Unload();
    EXPECT_FALSE(m_appTimer.Loaded());
    EXPECT_FALSE(m_rasDial.Loaded());
    EXPECT_TRUE(spinUntil([pid] { return processGone(pid); }));
}

} // namespace
} // namespace mail
