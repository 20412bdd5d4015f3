/*
 * Runs the timer that decides when to load the link window. Form_Load checks the settings and
 * starts the timer; each tick then asks the functions of dial_schedule whether a dial is due, and
 * a due dial stops the timer until RestartScheduler starts it again. Type "R" works from
 * m_countedFrom, type "A" from ScheduleTimes together with m_scheduleDay and m_lastTick. m_ended
 * and m_unloadingItself keep a scheduler that found no times apart from one that was ended from
 * outside, because only the first may be loaded again.
 */
#include "mail-server/link/frm_app_timer.h"

#include "mail-server/core/mail_database.h"
#include "mail-server/core/mail_forms.h"
#include "mail-server/core/server_context.h"
#include "mail-server/link/frm_ras_dial.h"

#include <cmath>

namespace mail {

namespace {

long long dayNumberOf(platform::data::OleDate date) {
    platform::data::DateParts parts = platform::data::dateParts(date);
    parts.hour = parts.minute = parts.second = 0;
    return static_cast<long long>(std::floor(platform::data::makeOleDate(parts).value));
}

} // namespace

frmAppTimer::frmAppTimer(MailForms& forms) : m_forms(forms) {
    Timer1.setInterval(0);
    Timer1.onTimer = [this] { Timer1_Timer(); };
}

void frmAppTimer::Form_Load() {
    // A fresh load lifts an earlier end, so RestartScheduler works again.
    m_ended = false;
    if (ScheduleType == "R") {
        if (Interval < 0 || Interval > MAX_DIAL_INTERVAL) {
            if (Interval != DIAL_INTERVAL_UNUSABLE) { // that one was reported when it was read
                m_forms.ctx.NoteThisEvent("Dial interval " + std::to_string(Interval) +
                                          " is out of range; repeating dial is off until it is set again");
            }
            return;
        }
        countFromNow();
        Timer1.setInterval(SCHEDULER_TICK_MS);
        Timer1.setEnabled(true);
    } else if (ScheduleType == "A") {
        Timer1.setInterval(SCHEDULER_TICK_MS);
        Timer1.setEnabled(true);
        // Times up to and including the minute of loading count as past: loaded at 11:05:20, a row
        // for 11:05 does not dial that day.
        m_lastTick = clockTimeOf(Now());
        // Only a day without rows unloads the window. After a failed read the timer keeps running
        // with an empty list, and the next day's first tick reads again.
        if (readSchedule(Now()) == ScheduleRead::NoRows) {
            // No dial today: the scheduler stays unloaded until a restart loads it again.
            m_unloadingItself = true;
            Unload();
            m_unloadingItself = false;
        }
    }
}

void frmAppTimer::Form_Unload(int& Cancel) {
    (void)Cancel;
    if (!m_unloadingItself) {
        m_ended = true;
    }
}

frmAppTimer::ScheduleRead frmAppTimer::readSchedule(platform::data::OleDate today) {
    // The day is noted before the query, so a failed read is not repeated at each tick. The list
    // is cleared as well, so that no times of an earlier day remain.
    m_scheduleDay = dayNumberOf(today);
    ScheduleTimes.clear();
    const int weekDay = weekDayOf(today);
    auto rows = m_forms.ctx.dbs.mailDb.openRecordset("SELECT * FROM DialSchedule WHERE WeekDay = ?",
                                                      platform::data::RecordsetType::Snapshot,
                                                      {platform::data::Variant::integer(weekDay)});
    if (!rows) {
        LogError(rows.error().code, rows.error().message, "AppTimer", "Load");
        return ScheduleRead::Failed;
    }
    if (rows->eof()) {
        rows->close();
        return ScheduleRead::NoRows;
    }
    for (; !rows->eof(); (void)rows->moveNext()) {
        auto field = rows->field("Time");
        if (!field) {
            LogError(field.error().code, field.error().message, "AppTimer", "Load");
            continue;
        }
        auto time = scheduleTimeFromField(*field);
        if (!time) {
            m_forms.ctx.NoteThisEvent("Dial time \"" + field->toText() + "\" of weekday " + std::to_string(weekDay) +
                                      " is out of range; it is left out");
            continue;
        }
        // An empty Time field reads without error but holds no time, so it adds nothing. The
        // result is still Times, even if no row gave a usable one.
        if (*time) {
            ScheduleTimes.push_back(**time);
        }
    }
    rows->close();
    return ScheduleRead::Times;
}

void frmAppTimer::countFromNow() {
    m_countedFrom = Now();
    const ClockTime now = clockTimeOf(m_countedFrom);
    LastDialHour = now.hour;
    LastDialMinute = now.minute;
}

bool frmAppTimer::CheckDialTime(int& interval) {
    return repeatingDialDue(repeatingDueAt(interval, m_countedFrom), Now());
}

void frmAppTimer::Timer1_Timer() {
    bool due = false;
    if (ScheduleType == "R") {
        due = CheckDialTime(Interval);
    } else if (ScheduleType == "A") {
        const platform::data::OleDate now = Now();
        // A server that runs past midnight dials at the new day's times, from the day's start.
        if (dayNumberOf(now) != m_scheduleDay) {
            // The result is not used: a new day without rows leaves an empty list and a running
            // timer, so the day after is still noticed.
            readSchedule(now);
            m_lastTick.reset();
        }
        due = absoluteDialDue(ScheduleTimes, m_lastTick, clockTimeOf(now));
        m_lastTick = clockTimeOf(now);
    }
    if (!due) {
        return;
    }
    // Stopped first, so that no second tick starts a second bring-up.
    Timer1.setInterval(0);
    m_forms.rasDial->Load();
}

// Unlike the change of day in Timer1_Timer, a new day found here does not reset m_lastTick. If a
// link ends at 0:20, a time of 0:10 on the new day is passed over.
void frmAppTimer::RestartScheduler() {
    if (m_ended) {
        return;
    }
    if (!Loaded()) {
        Load();
        return;
    }
    if (ScheduleType == "R" || ScheduleType == "A") {
        // Counted from the end of the link: times that passed during it are not made up for.
        countFromNow();
        m_lastTick = clockTimeOf(Now());
        if (dayNumberOf(Now()) != m_scheduleDay && ScheduleType == "A") {
            readSchedule(Now());
        }
        Timer1.setInterval(SCHEDULER_TICK_MS);
        Timer1.setEnabled(true);
    }
}

// Sets the flag itself, so that a scheduler that had already unloaded itself stays down too.
void frmAppTimer::EndScheduler() {
    m_ended = true;
    Unload();
}

} // namespace mail
