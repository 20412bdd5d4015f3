// The frame's decisions without windows: command states, countdown, titles and bar labels, logon.

#include "news-scanner/windows/frame_logic.h"
#include "news-scanner/windows/texts.h"

#include <gtest/gtest.h>

#include <vector>

namespace pixhaul {
namespace {

TEST(CommandStates, FollowScanningAndUpdatingAsTheTableSays) {
    struct Row {
        bool scanning, updating;
        bool start, update, stop;
    };
    const Row rows[] = {
        {false, false, true, true, false}, // idle
        {true, false, false, false, true}, // scanning
        {true, true, false, false, false}, // updating the list
    };
    for (const Row& r : rows) {
        FrameFlags f;
        f.scanning = r.scanning;
        f.updating = r.updating;
        EXPECT_EQ(findCommandRule(ID_START_SCAN)->enabled(f), r.start) << r.scanning << r.updating;
        EXPECT_EQ(findCommandRule(ID_UPDATE_LIST)->enabled(f), r.update) << r.scanning << r.updating;
        EXPECT_EQ(findCommandRule(ID_STOP_SCAN)->enabled(f), r.stop) << r.scanning << r.updating;
    }
    FrameFlags f;
    f.viewHasFocus = true;
    EXPECT_FALSE(findCommandRule(ID_PREVIEW)->enabled(f));
    f.viewHasSelection = true;
    EXPECT_TRUE(findCommandRule(ID_PREVIEW)->enabled(f));
    EXPECT_EQ(findCommandRule(ID_OPTIONS), nullptr);
}

TEST(Texts, ClockTitleAndBarLabels) {
    EXPECT_EQ(clockText(36000), "10:00:00");
    EXPECT_EQ(clockText(3599), "00:59:59");
    EXPECT_EQ(clockText(86400), "24:00:00");
    const std::string group41(41, 'g');
    EXPECT_EQ(scanTitle(group41, 7), "Pixhaul - " + std::string(37, 'g') + "... [7%]");
    EXPECT_EQ(scanTitle(std::string(40, 'g'), 100), "Pixhaul - " + std::string(40, 'g') + " [100%]");
    EXPECT_EQ(groupBarText(std::string(81, 'a'), 50), std::string(78, 'a') + "... : 50%");
    EXPECT_EQ(groupBarText(std::string(80, 'a'), 50), std::string(80, 'a') + " : 50%");
    EXPECT_EQ(groupBarText("", 0), "Scan Complete");
    EXPECT_EQ(articleBarText("", 10), "");
    EXPECT_EQ(articleBarText("1234", 10), "1234 : 10%");
}

struct FakeTimer {
    std::vector<int> armed;
    int kills = 0;
    AutoScanCountdown::Timer timer() {
        return {[this](int ms) { armed.push_back(ms); }, [this] { ++kills; }};
    }
};

TEST(Countdown, ThirtyMinutesCountsDownAndStartsAtOneSecondLeft) {
    FakeTimer t;
    AutoScanCountdown c(t.timer());
    c.Reset(true, true, false, 0);
    ASSERT_TRUE(c.active());
    EXPECT_EQ(c.secondsLeft(), 1800);
    ASSERT_EQ(t.armed.size(), 1u);
    AutoScanCountdown::Tick first = c.OnTick();
    EXPECT_EQ(first.title, "Auto-scan in: 00:30:00");
    EXPECT_FALSE(first.startScan);
    int ticks = 1;
    AutoScanCountdown::Tick tick;
    do {
        tick = c.OnTick();
        ++ticks;
    } while (!tick.startScan && ticks < 5000);
    EXPECT_EQ(ticks, 1800);
    EXPECT_EQ(tick.title, "Auto-scan in: 00:00:01");
    // The timer was re-armed for every tick but the last.
    EXPECT_EQ(t.armed.size(), 1800u);
}

TEST(Countdown, IntervalChangeRestartsAndOffStops) {
    FakeTimer t;
    AutoScanCountdown c(t.timer());
    c.Reset(true, true, false, 0);
    c.OnTick();
    c.OnTick();
    // The same interval again: the countdown goes on.
    c.Reset(true, true, false, 0);
    EXPECT_EQ(c.secondsLeft(), 1798);
    // A new interval: a fresh countdown of its length.
    c.Reset(true, true, false, 1);
    EXPECT_EQ(c.secondsLeft(), 3600);
    EXPECT_EQ(c.interval(), 1);
    // Auto-scan turned off: inactive, and a tick does nothing.
    c.Reset(true, false, false, 1);
    EXPECT_FALSE(c.active());
    EXPECT_FALSE(c.OnTick().showTitle);
    // Scanning: no countdown either.
    c.Reset(true, true, true, 1);
    EXPECT_FALSE(c.active());
    // A stored interval outside the choices counts as 30 minutes.
    EXPECT_EQ(countdownSeconds(9), 1800);
    EXPECT_EQ(countdownSeconds(5), 86400);
}

TEST(Logon, AsksOnlyWhenTheServerNeedsAndForgetsTheLogin) {
    scanner::ServerInfo open;
    scanner::ServerInfo remembered;
    remembered.bLogin = 1;
    remembered.bRememberPassword = 1;
    scanner::ServerInfo asks;
    asks.bLogin = 1;
    EXPECT_EQ(decideLogon(nullptr, "", ""), LogonStep::Proceed);
    EXPECT_EQ(decideLogon(&open, "", ""), LogonStep::Proceed);
    EXPECT_EQ(decideLogon(&remembered, "", ""), LogonStep::TakeRemembered);
    EXPECT_EQ(decideLogon(&asks, "", ""), LogonStep::AskUser);
    EXPECT_EQ(decideLogon(&asks, "me", ""), LogonStep::AskUser);
    EXPECT_EQ(decideLogon(&asks, "me", "secret"), LogonStep::Proceed);
}

} // namespace
} // namespace pixhaul
