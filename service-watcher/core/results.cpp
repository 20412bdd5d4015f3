// The result handlers: error levels, counters, floating rows and their notifications, history
// rows and message pane lines.

#include "service-watcher/core/monitor.h"

#include "service-watcher/core/history_database.h"
#include "service-watcher/core/watcher_profile.h"
#include "platform/sync/worker_pool.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace watcher {

namespace {

// Blank or non-numeric text counts as 0, so a flag column that was never filled reads as off.
int columnInt(const HostTable& hosts, int row, int column) { return std::atoi(hosts.GetItemText(row, column).c_str()); }

// An idle row has no level yet, so its first failure puts it at 1; later failures add one step
// each up to IMAGE_MAX_LEVEL.
int levelUp(int level) { return level == IMAGE_IDLE ? 1 : std::min(level + 1, IMAGE_MAX_LEVEL); }
int levelDown(int level) { return level == IMAGE_IDLE ? 0 : std::max(level - 1, 0); }

std::string cut(const std::string& text, std::size_t chars) { return text.substr(0, chars); }

// The frequency text of the history row: the Freq column cut to 11 characters, less " sec".
std::string historyFrequency(const std::string& freq) {
    const std::string cutFreq = cut(freq, 11);
    // "300 sec" is 7 characters, and losing the last 4 leaves "300"; a text of 4 characters or
    // fewer gives an empty string.
    return cutFreq.size() > 4 ? cutFreq.substr(0, cutFreq.size() - 4) : std::string();
}

// The codes are the facility part of a syslog priority left in place, not shifted down, so they
// are multiples of 8.
struct FacilityEntry {
    int code;
    const char* name;
};
constexpr FacilityEntry FACILITIES[] = {
    {0, "KERNEL"},          {8, "USER"},  {16, "MAIL"},     {24, "SYSTEM"}, {32, "SECURITY"},
    {40, "SYSLOGD"},        {48, "PRINTER"}, {56, "NNTP"},  {64, "UUCP"},   {72, "CLOCKD"},
    {80, "SECURITY PVT"},   {88, "FTP"},  {96, "NTP"},      {120, "CLOCKD"},
};

// The array index is the syslog severity itself, so the order must not change; failure decides
// whether a message raises or lowers the row's level.
struct SeverityEntry {
    const char* name;
    bool failure;
};
constexpr SeverityEntry SEVERITIES[] = {
    {"0_EMERGENCY", true}, {"1_ALERT", true}, {"2_CRITICAL", true}, {"3_ERROR", true},
    {"4_WARNING", true},   {"5_NORMAL", false}, {"6_INFO", false},  {"7_DEBUG", false},
};

struct MailLine {
    const char* format;
    int column;
};
constexpr MailLine MAIL_LINES[] = {
    {"Host: %s\n", COL_HOST},
    {"Address: %s\n", COL_ADDRESS},
    {"Nickname: %s\n", COL_NICKNAME},
    {"Protocol: %s\n", COL_PROTOCOL},
    {"Port: %s\n", COL_PORT},
    {"Time: %s\n", COL_RESPONSE_TIME},
    {"Last Messge: %s\n", COL_MESSAGE},
    {"Number of Polls: %s\n", COL_POLLS},
    {"Number of Failures: %s\n", COL_FAILURES},
    {"Percentage of Failures: %s\n", COL_PERC_FAILURE},
    {"UserID: %s\n", COL_USERID},
};

// The first snprintf only measures and the second writes. The size passed is one more than the
// string's because of the closing null, which lands on the string's own terminator; without it the
// last character would be lost.
std::string format(const char* pattern, const std::string& value) {
    const int needed = std::snprintf(nullptr, 0, pattern, value.c_str());
    std::string out(static_cast<std::size_t>(needed > 0 ? needed : 0), '\0');
    std::snprintf(out.data(), out.size() + 1, pattern, value.c_str());
    return out;
}

} // namespace

// The early return avoids a division by zero. One failure in 3 polls gives "33.33%".
std::string Watcher::FailurePercentage(int polls, int failures) {
    if (polls == 0) {
        return "0%";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%#03.2f%%", static_cast<double>(failures) / polls * 100.0);
    return text;
}

std::string Watcher::FacilityName(int facility) {
    for (const auto& entry : FACILITIES) {
        if (entry.code == facility) {
            return entry.name;
        }
    }
    return {};
}

void Watcher::OnHostUp(PollerId id, CPollResult* result) {
    if (result != nullptr) {
        applyResult(id, *result, true);
    }
}

void Watcher::OnHostDown(PollerId id, CPollResult* result) {
    if (result != nullptr) {
        applyResult(id, *result, false);
    }
}

// The row is found by the poller's identity, not by index, because rows change place when one
// floats to the top. The level is changed first, since the float test further down reads the new
// one.
void Watcher::applyResult(PollerId id, const CPollResult& result, bool up) {
    const int row = m_hosts.FindItemByData(id);
    if (row < 0) {
        // No row carries this identity any more, but the result still goes to the history, with
        // blank host, protocol, port and frequency.
        recordHistory(-1, result, !up);
        return;
    }
    m_hosts.SetImage(row, up ? levelDown(m_hosts.GetImage(row)) : levelUp(m_hosts.GetImage(row)));
    if (up) {
        m_hosts.SetItemText(row, COL_RESPONSE_TIME, result.responseTime < 10
                                                        ? std::string("<10 msec")
                                                        : std::to_string(result.responseTime) + " msec");
    } else {
        m_hosts.SetItemText(row, COL_RESPONSE_TIME, "Error");
    }
    if (result.message.size() > 1) {
        m_hosts.SetItemText(row, COL_MESSAGE, result.message);
    }
    int current = row;
    // The column text is the counter: it is parsed, raised and written back. A row at 9 polls and
    // 2 failures that fails again becomes 10 and 3, shown as "30.00%".
    const int polls = columnInt(m_hosts, row, COL_POLLS) + 1;
    const int failures = columnInt(m_hosts, row, COL_FAILURES) + (up ? 0 : 1);
    if (up) {
        // A set float state means an earlier failure floated the row, so this success is its
        // recovery: sound and mail go out once, without a page, and clearing the state lets the
        // row float again later.
        if (columnInt(m_hosts, row, COL_FLOAT_STAT) != 0) {
            if (columnInt(m_hosts, row, COL_NOTIFY_ENABLE) != 0) {
                if (columnInt(m_hosts, row, COL_NOTIFY_SOUND_ENABLE) != 0) {
                    playSound(row);
                }
                if (columnInt(m_hosts, row, COL_NOTIFY_MAIL_ENABLE) != 0) {
                    notifyMail(row, true);
                }
            }
            m_hosts.SetItemText(row, COL_FLOAT_STAT, "0");
        }
        m_hosts.SetItemText(row, COL_POLLS, std::to_string(polls));
        m_hosts.SetItemText(row, COL_PERC_FAILURE, FailurePercentage(polls, failures));
    } else {
        m_hosts.SetItemText(row, COL_FAILURES, std::to_string(failures));
        m_hosts.SetItemText(row, COL_POLLS, std::to_string(polls));
        m_hosts.SetItemText(row, COL_PERC_FAILURE, FailurePercentage(polls, failures));
        // The row floats once per outage. With a sensitivity of 2, a row at level 0 floats on its
        // second failure in a row; a third does nothing here, because the float state is already
        // 1.
        if (columnInt(m_hosts, row, COL_FLOAT_ERRS) != 0 &&
            m_hosts.GetImage(row) >= columnInt(m_hosts, row, COL_FLOAT_SENS) &&
            columnInt(m_hosts, row, COL_FLOAT_STAT) == 0) {
            m_hosts.SetItemText(row, COL_FLOAT_STAT, "1");
            if (columnInt(m_hosts, row, COL_NOTIFY_ENABLE) != 0) {
                if (columnInt(m_hosts, row, COL_NOTIFY_PAGER_ENABLE) != 0 && m_notify.page) {
                    m_notify.page(m_hosts.GetItemText(row, COL_NOTIFY_PAGER_SEQUENCE));
                }
                if (columnInt(m_hosts, row, COL_NOTIFY_SOUND_ENABLE) != 0) {
                    playSound(row);
                }
                if (columnInt(m_hosts, row, COL_NOTIFY_MAIL_ENABLE) != 0) {
                    notifyMail(row, false);
                }
            }
            // The move has to follow the notifications, which use the old index. Afterwards the
            // row is at index 0, and checking it there makes recordHistory add a pane line for
            // this failure too.
            m_hosts.MoveToTop(row);
            current = 0;
            m_hosts.SetCheck(current, true);
        }
    }
    recordHistory(current, result, !up);
}

// Writes to the history database if there is one, and to the message pane if the row exists and is
// checked. A database error does not keep the line out of the pane.
void Watcher::recordHistory(int row, const CPollResult& result, bool failure) {
    const std::string host = row >= 0 ? cut(m_hosts.GetItemText(row, COL_HOST), 95) : std::string();
    const std::string protocol = row >= 0 ? HistoryProtocol(m_hosts.GetItemText(row, COL_PROTOCOL)) : std::string();
    const std::string port = row >= 0 ? cut(m_hosts.GetItemText(row, COL_PORT), 11) : std::string();
    const std::string frequency = row >= 0 ? historyFrequency(m_hosts.GetItemText(row, COL_FREQ)) : std::string();
    if (m_history != nullptr) {
        if (m_batchDepth == 0) {
            checkHistoryFile();
        }
        auto recorded = m_history->RecordResults(host, protocol, port, frequency, std::to_string(result.responseTime),
                                                 result.message, failure ? "1" : "0");
        if (!recorded) {
            historyFailed(m_history->Lost() ? std::string("The history database is gone")
                                            : "RecordResults: " + recorded.error().message,
                          1);
        } else if (m_batchDepth > 0) {
            ++m_batchRecorded; // judged when the batch is committed
        } else {
            historyWorked();
        }
    }
    if (row >= 0 && m_hosts.GetCheck(row)) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        char stamp[64];
        // tm_year counts from 1900, so 2031 is 131 and prints as 31. A full stamp looks like "05
        // Mar 31 14:07:09".
        std::snprintf(stamp, sizeof stamp, "%02d %s %02d %02d:%02d:%02d", local.tm_mday, MONTHS[local.tm_mon % 12],
                      local.tm_year % 100, local.tm_hour, local.tm_min, local.tm_sec);
        m_pane.InsertAtTop({failure ? IMAGE_MAX_LEVEL : IMAGE_HEALTHY,
                            protocol + "//" + host + ":" + port + " " + result.message,
                            failure ? std::string("Error") : std::to_string(result.responseTime), stamp});
    }
}

void Watcher::playSound(int row) {
    const std::string file = m_hosts.GetItemText(row, COL_NOTIFY_SOUND_FILE);
    if (!m_notify.playSound || !m_notify.playSound(file)) {
        say("Error playing sound file: " + file);
    }
}

// Collects all the texts now, so the job no longer depends on the row, which may move or change
// before a worker sends the mail.
void Watcher::notifyMail(int row, bool up) {
    if (!m_notify.sendMail) {
        return;
    }
    const std::string& host = m_hosts.GetItemText(row, COL_HOST);
    const std::string& nickname = m_hosts.GetItemText(row, COL_NICKNAME);
    const std::string subject = std::string(up ? "HOST UP: " : "HOST DOWN: ") +
                                (nickname.empty() ? host : nickname + " (" + host + ")");
    std::string body;
    for (const auto& line : MAIL_LINES) {
        const std::string& text = m_hosts.GetItemText(row, line.column);
        if (!text.empty()) {
            body += format(line.format, text);
        }
    }
    MailJob job;
    // Only a failure carries a trace route; a job.trace left unset tells the worker to skip it.
    if (!up && !host.empty()) {
        job.trace = m_notify.traceRoute;
    }
    job.send = m_notify.sendMail;
    job.host = host;
    job.server = m_hosts.GetItemText(row, COL_NOTIFY_MAIL_SERVER);
    job.recipient = m_hosts.GetItemText(row, COL_NOTIFY_MAIL_ADDRESS);
    job.sender = m_profile.GetProfileString("ConfigNotificationDefaults", "EMAIL_FROM_ADDRESS");
    job.subject = subject;
    job.body = std::move(body);
    queueMail(std::move(job));
}

// The bound applies to each server and counts waiting mails, not the one in flight, which
// startMail has already taken out. When it is reached the new mail is dropped and the older ones
// stay.
void Watcher::queueMail(MailJob job) {
    auto& queue = m_mailQueues[job.server];
    if (queue.size() >= MAIL_QUEUE_BOUND) {
        ++m_mailCounts.dropped;
        log("The notification mail \"" + job.subject + "\" was dropped: " + std::to_string(MAIL_QUEUE_BOUND) +
            " mails already wait for " + job.server);
        return;
    }
    // Copied before the job is moved into the queue, because startMail still needs the name.
    const std::string server = job.server;
    queue.push_back(std::move(job));
    startMail(server);
}

// Takes the first waiting mail of a server unless one is already in flight, so mails to one server
// go out one at a time and in order. Each completion calls this again, until the empty queue is
// removed from the map.
void Watcher::startMail(const std::string& server) {
    auto waiting = m_mailQueues.find(server);
    if (m_mailInFlight.count(server) != 0 || waiting == m_mailQueues.end()) {
        return;
    }
    if (waiting->second.empty()) {
        m_mailQueues.erase(waiting);
        return;
    }
    auto job = std::make_shared<MailJob>(std::move(waiting->second.front()));
    waiting->second.pop_front();
    // Stays 0 until the worker is done, then 1 for sent or 2 for not sent; the completion callback
    // reads it.
    auto state = std::make_shared<std::atomic<int>>(0);
    m_mailInFlight[server] = state;
    if (!m_mailPool) {
        m_mailPool = std::make_unique<platform::sync::WorkerPool>(MAIL_WORKERS);
    }
    // The trace route and the mail dialogue wait on the network: a worker does both.
    m_mailPool->submit(
        [job, state] {
            std::string text = job->body;
            if (job->trace) {
                text += "\n\n" + job->trace(job->host);
            }
            const bool sent = job->send && job->send(job->server, job->recipient, job->sender, job->subject, text);
            state->store(sent ? 1 : 2);
        },
        [this, job, state, server] {
            // Has to come before startMail, which would otherwise take the server for busy and
            // leave its queue waiting. A failed mail is counted and logged but not queued again.
            m_mailInFlight.erase(server);
            if (state->load() != 1) {
                ++m_mailCounts.failed;
                log("The notification mail \"" + job->subject + "\" could not be sent through " + server + " (" +
                    std::to_string(m_mailCounts.failed) + " not sent so far)");
            }
            startMail(server);
        });
}

void Watcher::OnSyslogMessage(PollerId, CPollResult* result) {
    if (result == nullptr || !m_bSyslogListener) {
        return;
    }
    result->responseTime = 0;
    int row = -1;
    for (int r = 0; r < m_hosts.GetItemCount(); ++r) {
        // The address must equal the sender's text exactly and the first such row wins. A datagram
        // from a sender without a row is dropped, with no history entry.
        if (m_hosts.GetItemText(r, COL_PROTOCOL) == "SYSLOG" && m_hosts.GetItemText(r, COL_ADDRESS) == result->source) {
            row = r;
            break;
        }
    }
    if (row < 0) {
        return;
    }
    std::string facility = FacilityName(result->facility);
    std::string severity;
    bool failure = false;
    // The check guards the array index. A severity outside 0 to 7 keeps a blank name and counts as
    // no failure.
    if (result->severity >= 0 && result->severity < 8) {
        severity = SEVERITIES[result->severity].name;
        failure = SEVERITIES[result->severity].failure;
    }
    // By the table this pair would be a failure. The exception comes after the lookup so that its
    // values win, and the message then lowers the row's level.
    if (result->severity == 3 && result->facility == 56) {
        facility = "CISCO ASYNC";
        severity = "3_NORMAL";
        failure = false;
    }
    // Facility 24 with severity 4 gives "[SYSTEM][4_WARNING]: " before the text. The row's own
    // identity goes to applyResult, in place of the one that came with the message.
    result->message = "[" + facility + "][" + severity + "]: " + result->message;
    applyResult(m_hosts.GetItemData(row), *result, !failure);
}

} // namespace watcher
