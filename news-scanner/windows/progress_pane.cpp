/*
 * Shows the state of a scan as two captioned bars, a clock and six counters, with the label
 * captions as the only store of the counter values. ShowProgress writes a ScanProgress into the
 * widgets, and ShowsCounters later compares another one with those captions. StartClock sets or
 * kills timer 0, whose callback runs OnClockTick; the two share m_running and m_seconds.
 */
#include "news-scanner/windows/progress_pane.h"

#include "news-scanner/windows/frame_logic.h"

#include <array>

namespace pixhaul {

namespace ui = platform::ui;
using scanner::fieldText;

namespace {

// Rows: elapsed time, then the counters in the order valueShown numbers them.
constexpr std::array<const char*, 7> LABELS{"Elapsed Seconds:",  "Images Found:",     "Non-image Files Found:",
                                            "Messages Skipped:", "Messages Scanned:", "Bytes Downloaded:",
                                            "Duplicates Found:"};
constexpr int PX = ui::TWIPS_PER_PIXEL;

} // namespace

// Labels are built in place in deques, which do not move their elements as they grow. The text in
// row 0 is a placeholder until Form_Load or a tick writes a real clock text.
CProgressPane::CProgressPane() : groupBar(*this), articleBar(*this), m_timers([this](int id) {
    if (id == 0) {
        OnClockTick();
    }
}) {
    for (const char* text : LABELS) {
        m_labels.emplace_back(*this).setCaption(text);
        m_values.emplace_back(*this).setCaption("0");
    }
    m_values[0].setCaption("XXX:XX:XX");
    setSize(450 * PX, 160 * PX);
    layout();
}

void CProgressPane::Form_Load() {
    m_running = false;
    m_seconds = 0;
    m_values[0].setCaption(clockText(0));
    for (ui::LabelledProgressBar* bar : {&groupBar, &articleBar}) {
        bar->SetRange32(0, 100);
        bar->SetBgColour(platform::gfx::RGB(240, 240, 240));
    }
    scanner::ScanProgress empty;
    ShowProgress(empty);
}

void CProgressPane::layout() {
    // Two bars across the top, then two columns of label and value rows.
    const int width = 420;
    groupBar.Move(10 * PX, 10 * PX, width * PX, 20 * PX);
    articleBar.Move(10 * PX, 38 * PX, width * PX, 20 * PX);
    // Indices 0 to 3 fill the left column and 4 to 6 the right one: i = 5 gives row 1, x = 230 and
    // y = 90, with its value at x = 375.
    for (std::size_t i = 0; i < LABELS.size(); ++i) {
        const bool left = i < 4;
        const int row = static_cast<int>(left ? i : i - 4);
        const int x = left ? 10 : 230;
        const int y = 70 + row * 20;
        m_labels[i].Move(x * PX, y * PX, 145 * PX, 18 * PX);
        m_values[i].Move((x + 145) * PX, y * PX, 70 * PX, 18 * PX);
    }
}

void CProgressPane::ShowProgress(const scanner::ScanProgress& p) {
    groupBar.SetPos(p.nGroupPercent);
    groupBar.setLabel(groupBarText(fieldText(p.szGroup), p.nGroupPercent));
    articleBar.SetPos(p.nArticlePercent);
    articleBar.setLabel(articleBarText(fieldText(p.szArticle), p.nArticlePercent));
    m_values[1].setCaption(std::to_string(p.nImages));
    m_values[2].setCaption(std::to_string(p.nNonImages));
    m_values[3].setCaption(std::to_string(p.nSkipped));
    m_values[4].setCaption(std::to_string(p.nMessages));
    m_values[5].setCaption(std::to_string(p.nBytes));
    m_values[6].setCaption(std::to_string(p.nDuplicates));
}

bool CProgressPane::ShowsCounters(const scanner::ScanProgress& p) const {
    const std::int64_t counters[] = {p.nImages, p.nNonImages, p.nSkipped, p.nMessages, p.nBytes, p.nDuplicates};
    // Row 0 holds the clock, so counter i is compared with row i + 1; the array must keep the row
    // order that ShowProgress writes.
    for (std::size_t i = 0; i < std::size(counters); ++i) {
        if (m_values[i + 1].Caption() != std::to_string(counters[i])) {
            return false;
        }
    }
    return true;
}

void CProgressPane::StartClock(bool on) {
    if (on) {
        if (!m_running) {
            m_timers.SetTimer(0, 1000);
        }
    } else {
        m_timers.KillTimer(0);
        // Resetting here, not at the start, makes the next run begin at 0 while the caption keeps
        // the last time.
        m_seconds = 0;
    }
    m_running = on;
}

void CProgressPane::OnClockTick() {
    // A tick that comes in after the clock was stopped only ends the timer and leaves the time
    // shown alone.
    if (!m_running) {
        m_timers.KillTimer(0);
        return;
    }
    m_values[0].setCaption(clockText(m_seconds));
    ++m_seconds;
}

} // namespace pixhaul
