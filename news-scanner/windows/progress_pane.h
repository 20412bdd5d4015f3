#pragma once
// The "Progress" pane: the group and article bars, the elapsed-time clock and the scan's six
// counters.

#include "news-scanner/scanner/nntp_connection.h"
#include "platform/ui/controls.h"
#include "platform/ui/small_controls.h"
#include "platform/ui/window.h"

#include <cstdint>
#include <deque>

namespace pixhaul {

class CProgressPane final : public platform::ui::Form {
public:
    CProgressPane();

    void ShowProgress(const scanner::ScanProgress& progress);
    // True when the six counters show those of progress.
    bool ShowsCounters(const scanner::ScanProgress& progress) const;
    // On: the clock counts from 0 (unless it runs already). Off: it stops; the time shown stays.
    void StartClock(bool on);
    bool clockRunning() const { return m_running; }
    // One clock tick (what the timer does each second).
    void OnClockTick();
    std::string clockShown() const { return m_values[0].Caption(); }
    std::string valueShown(int row) const { return m_values[static_cast<std::size_t>(row)].Caption(); }

    platform::ui::LabelledProgressBar groupBar;
    platform::ui::LabelledProgressBar articleBar;

private:
    void Form_Load() override;
    void layout();

    platform::ui::TimerSet m_timers;
    std::deque<platform::ui::Label> m_labels;
    std::deque<platform::ui::Label> m_values;
    bool m_running = false;
    std::int64_t m_seconds = 0;
};

} // namespace pixhaul
