#pragma once
// The dial scheduler: a hidden window whose timer ticks once a minute and loads the link window
// when a dial is due. Schedule types: "R" dials every Interval minutes, counted from the
// scheduler's start and then from the end of each link; "A" dials at the times of today's rows of
// DialSchedule. A dial is made at the first tick at or after its time, so a late tick never skips
// it. Any other type never dials by itself. While a link is being made the timer is stopped
// (interval 0); whoever ends the link calls RestartScheduler.

#include "mail-server/link/dial_schedule.h"
#include "platform/data/variant.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mail {

struct MailForms;

inline constexpr int SCHEDULER_TICK_MS = 60000;

class frmAppTimer final : public platform::ui::Form {
public:
    explicit frmAppTimer(MailForms& forms);

    // Set by the main window before it loads the scheduler.
    int Interval = 0;         // minutes, schedule type "R"
    std::string ScheduleType; // "A", "R" or anything else (compared exactly)
    platform::ui::Timer Timer1{*this};

    // The minute from which the next repeating dial is counted (the start or the last link's end).
    int LastDialHour = 0;
    int LastDialMinute = 0;
    // Today's dial times for type "A" (ScheduleTimeCount is their number).
    std::vector<ClockTime> ScheduleTimes;
    int ScheduleTimeCount() const { return static_cast<int>(ScheduleTimes.size()); }

    // The clock the scheduler reads; tests put a clock of their own here.
    std::function<platform::data::OleDate()> Now = [] { return platform::data::oleNow(); };

    // True when the repeating dial is due (its time has come, however late the tick).
    bool CheckDialTime(int& interval);

    // Starts the scheduler again after a link or a session ended: the timer runs again, and a
    // scheduler that unloaded itself (type "A" without times that day) is loaded anew. Does
    // nothing once the scheduler was unloaded from outside (the server's shutdown).
    void RestartScheduler();
    // Unloads the scheduler for good: no restart loads it again. The shutdown calls this.
    void EndScheduler();

protected:
    void Form_Load() override;
    void Form_Unload(int& Cancel) override;

private:
    enum class ScheduleRead { Times, NoRows, Failed };
    void Timer1_Timer();
    ScheduleRead readSchedule(platform::data::OleDate today);

    MailForms& m_forms;
    // Counts the next repeating dial from now.
    void countFromNow();

    long long m_scheduleDay = 0; // the date whose times ScheduleTimes holds
    platform::data::OleDate m_countedFrom{};           // type "R": the start or the last link's end
    std::optional<ClockTime> m_lastTick;               // type "A": the last tick of the schedule's day
    bool m_ended = false;
    bool m_unloadingItself = false;
};

} // namespace mail
