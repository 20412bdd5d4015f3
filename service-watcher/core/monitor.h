#pragma once
// The monitoring engine and the result handlers of the main window, without the window: Start
// gives every enabled host row a poll thread (the first SYSLOG row the one syslog listener),
// Stop asks them to end; the workers post their results and status changes to the owning event
// loop through a MessagePort, and HandleMessage applies them to the host table, the message pane
// and the history database on that loop's thread. A frame window owns one Watcher, gives it the
// port of its message receiver and forwards the five messages; the head-less program does the same
// with a receiver of its own.

#include "service-watcher/core/host_table.h"
#include "service-watcher/core/message_pane.h"
#include "service-watcher/core/poll_result.h"
#include "service-watcher/core/poll_thread_context.h"
#include "platform/ui/messages.h"

#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>

namespace watcher {

class HistoryDatabase;
class WatcherProfile;

// How long exit waits for the workers to finish their step once they were cancelled.
constexpr std::chrono::milliseconds WORKER_JOIN_BOUND{5000};

// What the result handlers notify with. Each has a working default; tests and windows may
// replace them.
struct Notifications {
    std::function<bool(const std::string& file)> playSound;
    std::function<bool(const std::string& server, const std::string& recipient, const std::string& sender,
                       const std::string& subject, const std::string& body)>
        sendMail;
    std::function<std::string(const std::string& host)> traceRoute;
    std::function<void(const std::string& dialString)> page;
    std::function<void(const std::string& text)> messageBox;
};

class Watcher final {
public:
    Watcher(HostTable& hosts, MessagePane& pane, WatcherProfile& profile, HistoryDatabase* history);
    ~Watcher();
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    // Where the workers post (the receiver whose handler calls HandleMessage).
    void SetPort(platform::ui::MessagePort port) { m_port = std::move(port); }
    Notifications& notifications() { return m_notify; }
    // Called by Start and Stop: run the XML publishing timers (every seconds) or kill them.
    std::function<void(bool run, int seconds)> onPublishTimers;
    // The port the syslog listener binds when its row gives none.
    void SetDefaultSyslogPort(int port) { m_defaultSyslogPort = port; }

    void OnMonitoringStart();
    void OnMonitoringStop();
    void StopThreadOfRow(int row);
    bool IsMonitoring() const { return m_bMonitoring; }
    // Stop, then wait up to bound for every worker to end; workers still busy are left to end
    // on their own (their posts are then dropped).
    void Shutdown(std::chrono::milliseconds bound = WORKER_JOIN_BOUND);
    // Workers whose threads have not been joined yet.
    std::size_t WorkerCount() const { return m_workers.size(); }

    // The five private messages. The results stay their sender's (the layer frees a posted one
    // after the handler); the handlers may change them.
    void HandleMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);
    void OnThreadStatus(PollerId id, int status);
    void OnThreadEnded(PollerId id);
    void OnHostUp(PollerId id, CPollResult* result);
    void OnHostDown(PollerId id, CPollResult* result);
    void OnSyslogMessage(PollerId id, CPollResult* result);

    // Texts of the result handlers, for the windows and the tests.
    static std::string FailurePercentage(int polls, int failures);
    static std::string FacilityName(int facility);

private:
    struct Worker;
    bool startWorker(std::unique_ptr<CPollThreadContext> context, bool syslog);
    void applyResult(PollerId id, const CPollResult& result, bool up);
    void recordHistory(int row, const CPollResult& result, bool failure);
    void notifyMail(int row, bool up);
    void playSound(int row);

    HostTable& m_hosts;
    MessagePane& m_pane;
    WatcherProfile& m_profile;
    HistoryDatabase* m_history;
    Notifications m_notify;
    platform::ui::MessagePort m_port;
    std::list<CPollThreadContext*> m_contexts; // threads meant to run, newest first
    std::map<PollerId, std::unique_ptr<Worker>> m_workers;
    bool m_bMonitoring = false;
    bool m_bSyslogListener = false;
    bool m_historyFailing = false; // one message box per streak of failed history writes
    PollerId m_nextId;
    int m_defaultSyslogPort = 514;
};

} // namespace watcher
