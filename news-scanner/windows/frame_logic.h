#pragma once
// The main frame's decisions, without windows: which commands are enabled in which state, the
// auto-scan countdown, the titles and the progress pane's texts, and whether a scan needs the
// Logon dialog.

#include "news-scanner/scanner/scan_records.h"

#include <cstdint>
#include <functional>
#include <string>

namespace pixhaul {

// What the command states depend on.
struct FrameFlags {
    bool scanning = false;       // a scan or a list update runs
    bool updating = false;       // a list update runs
    bool viewHasFocus = false;   // the keyboard focus is on the picture view
    bool viewHasSelection = false;
};

// Whether the frame enables a command of its state table; commands outside it are left alone
// (nullopt-like: `known` false).
struct CommandRule {
    int id;
    bool (*enabled)(const FrameFlags&);
};
const CommandRule* findCommandRule(int id);
// Every command of the state table, in table order.
const CommandRule* commandRulesBegin();
const CommandRule* commandRulesEnd();

// Seconds of the countdown for an interval choice 0..5 (30 minutes .. 24 hours); a stored value
// outside the choices counts as the first.
int countdownSeconds(std::int32_t interval);
// "hh:mm:ss", each part with "%d" and a leading 0 below 10.
std::string clockText(std::int64_t seconds);
// The title during a scan: prefix, the group (over 40 characters: its first 37 and "..."),
// " [n%]".
std::string scanTitle(const std::string& group, int percent);
// The group bar's label: "Scan Complete" with no group, "group : n%" (a name over 80 characters
// cut to 78 and "...").
std::string groupBarText(const std::string& group, int percent);
// The article bar's label: "article : n%", empty with no article.
std::string articleBarText(const std::string& article, int percent);

// The auto-scan countdown (one-second ticks of a timer that the owner arms and kills).
class AutoScanCountdown {
public:
    struct Timer {
        std::function<void(int milliseconds)> arm;
        std::function<void()> kill;
    };
    explicit AutoScanCountdown(Timer timer) : m_timer(std::move(timer)) {}

    // Turns the countdown on or off for the options and the scanning state. Returns the title
    // text to show when the countdown is off (the idle title), else "".
    void Reset(bool on, bool autoScanOption, bool scanning, std::int32_t interval);
    // One tick: true when the scan is to start now. `title` gets the text after the prefix.
    struct Tick {
        bool startScan = false;
        bool showTitle = false;
        std::string title;
    };
    Tick OnTick();

    bool active() const { return m_active; }
    int secondsLeft() const { return m_countdown; }
    // The interval the running countdown was made for (-1 before the first).
    std::int32_t interval() const { return m_interval; }
    void setInterval(std::int32_t interval) { m_interval = interval; }

private:
    Timer m_timer;
    bool m_active = false;
    int m_countdown = 0;
    std::int32_t m_interval = 0;
};

// What Logon decides for the current server.
enum class LogonStep { Proceed, TakeRemembered, AskUser };
LogonStep decideLogon(const scanner::ServerInfo* server, const std::string& user, const std::string& password);

} // namespace pixhaul
