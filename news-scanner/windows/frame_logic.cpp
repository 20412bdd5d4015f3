#include "news-scanner/windows/frame_logic.h"

#include "news-scanner/windows/texts.h"

#include <array>
#include <cstdio>

namespace pixhaul {

namespace {

bool viewCommand(const FrameFlags& f) { return f.viewHasFocus && f.viewHasSelection; }
bool startScan(const FrameFlags& f) { return !f.scanning; }
bool updateList(const FrameFlags& f) { return !f.scanning && !f.updating; }
bool stopScan(const FrameFlags& f) { return f.scanning && !f.updating; }

constexpr std::array<CommandRule, 6> RULES{{
    {ID_MOVE_TO, viewCommand},
    {ID_PREVIEW, viewCommand},
    {ID_DELETE_IMAGES, viewCommand},
    {ID_START_SCAN, startScan},
    {ID_UPDATE_LIST, updateList},
    {ID_STOP_SCAN, stopScan},
}};

constexpr std::array<int, 6> COUNTDOWN{1800, 3600, 7200, 18000, 36000, 86400};

std::string twoDigits(std::int64_t value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, value < 10 ? "0%lld" : "%lld", static_cast<long long>(value));
    return buffer;
}

std::string percentText(int percent) { return std::to_string(percent) + "%"; }

} // namespace

const CommandRule* findCommandRule(int id) {
    for (const CommandRule& rule : RULES) {
        if (rule.id == id) {
            return &rule;
        }
    }
    return nullptr;
}
const CommandRule* commandRulesBegin() { return RULES.data(); }
const CommandRule* commandRulesEnd() { return RULES.data() + RULES.size(); }

int countdownSeconds(std::int32_t interval) {
    if (interval < 0 || interval >= static_cast<std::int32_t>(COUNTDOWN.size())) {
        return COUNTDOWN[0];
    }
    return COUNTDOWN[static_cast<std::size_t>(interval)];
}

std::string clockText(std::int64_t seconds) {
    return twoDigits(seconds / 3600) + ":" + twoDigits(seconds / 60 % 60) + ":" + twoDigits(seconds % 60);
}

std::string scanTitle(const std::string& group, int percent) {
    const std::string shown = group.size() > 40 ? group.substr(0, 37) + "..." : group;
    return std::string(texts::TITLE_PREFIX) + shown + " [" + percentText(percent) + "]";
}

std::string groupBarText(const std::string& group, int percent) {
    if (group.empty()) {
        return texts::SCAN_COMPLETE;
    }
    const std::string shown = group.size() > 80 ? group.substr(0, 78) + "..." : group;
    return shown + " : " + percentText(percent);
}

std::string articleBarText(const std::string& article, int percent) {
    return article.empty() ? std::string() : article + " : " + percentText(percent);
}

void AutoScanCountdown::Reset(bool on, bool autoScanOption, bool scanning, std::int32_t interval) {
    bool wasActive = m_active;
    m_active = on;
    if (!autoScanOption || scanning) {
        m_active = false;
        return;
    }
    if (interval != m_interval) {
        m_timer.kill();
        m_interval = interval;
        wasActive = false;
    }
    if (!m_active) {
        m_countdown = 0;
        return;
    }
    if (wasActive) {
        return;
    }
    m_countdown = countdownSeconds(interval);
    m_timer.arm(1000);
}

AutoScanCountdown::Tick AutoScanCountdown::OnTick() {
    Tick tick;
    m_timer.kill();
    if (!m_active) {
        return tick;
    }
    if (m_countdown == 1) {
        tick.startScan = true;
    } else {
        m_timer.arm(1000);
    }
    tick.showTitle = true;
    tick.title = std::string(texts::AUTO_SCAN_IN) + clockText(m_countdown);
    --m_countdown;
    return tick;
}

LogonStep decideLogon(const scanner::ServerInfo* server, const std::string& user, const std::string& password) {
    if (server == nullptr || server->bLogin == 0) {
        return LogonStep::Proceed;
    }
    if (server->bRememberPassword != 0) {
        return LogonStep::TakeRemembered;
    }
    return !user.empty() && !password.empty() ? LogonStep::Proceed : LogonStep::AskUser;
}

} // namespace pixhaul
