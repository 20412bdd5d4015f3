#pragma once
// The monitoring engine and the result handlers of the main window, without the window: Start
// gives every enabled host row a poll thread (the first SYSLOG row the one syslog listener),
// Stop asks them to end; the workers queue their results and status changes in the engine's
// inbox and wake the owning event loop through a MessagePort, and HandleMessage applies what is
// queued on that loop's thread, in batches: one history transaction and one table update per
// batch, each batch bounded in time so that the loop keeps turning. A frame window owns one
// Watcher, gives it the port of its message receiver and forwards its messages; the head-less
// program does the same with a receiver of its own. Notification mail (with its trace route)
// goes out on worker threads.

#include "service-watcher/core/host_table.h"
#include "service-watcher/core/message_pane.h"
#include "service-watcher/core/poll_result.h"
#include "service-watcher/core/poll_thread_context.h"
#include "platform/net/cancel_token.h"
#include "platform/ui/messages.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace platform::sync {
class WorkerPool;
}

namespace watcher {

class HistoryDatabase;
class WatcherProfile;

// How long exit waits for the workers to finish their step once they were cancelled.
constexpr std::chrono::milliseconds WORKER_JOIN_BOUND{5000};
// How long one turn of the event loop applies queued results before it lets other events run.
constexpr std::chrono::milliseconds RESULT_BATCH_BUDGET{30};
// Poll frequencies in seconds: at least one; a row's text that is not such a number is polled
// every DEFAULT_POLL_FREQUENCY (or the configured default).
constexpr int MIN_POLL_FREQUENCY = 1;
constexpr int MAX_POLL_FREQUENCY = 2000000;
constexpr int DEFAULT_POLL_FREQUENCY = 120;
// Worker threads sending notification mail. Each server's mail waits in a queue of its own and
// goes out one message at a time, so a slow server holds one worker and delays only its own
// mail; this many servers are served at once.
constexpr unsigned MAIL_WORKERS = 16;
// Most results and status changes waiting in the inbox for the window thread; more are dropped
// and counted (a thread's end is always taken).
constexpr std::size_t INBOX_BOUND = 200000;
// Most notification mails waiting for one server; more are dropped and counted.
constexpr std::size_t MAIL_QUEUE_BOUND = 500;
// Message boxes that wait for the end of a batch; more are dropped.
constexpr std::size_t MAX_WAITING_BOXES = 16;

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
    // A yes-or-no question; true for yes.
    std::function<bool(const std::string& question)> ask;
    // Lines about the monitoring itself (started, stopped, a mail that failed); the head-less
    // program prints them.
    std::function<void(const std::string& text)> log;
};

class Watcher final {
public:
    Watcher(HostTable& hosts, MessagePane& pane, WatcherProfile& profile, HistoryDatabase* history);
    ~Watcher();
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    // Where the workers post (the receiver whose handler calls HandleMessage).
    void SetPort(platform::ui::MessagePort port);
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
    // Called around each batch of results (true before, false after); the table's and the
    // pane's changes of a batch reach their onChanged at its end.
    std::function<void(bool begin)> onBatch;
    // The seconds between the polls of a row whose Freq column holds text (a number of at least
    // MIN_POLL_FREQUENCY, "120 sec"); nullopt for anything else.
    static std::optional<int> PollFrequency(const std::string& text);
    // The name a DNS row asks its server about: ConfigDNS QUERY_NAME when set, else the row's host
    // when it is a name, else the built-in DNS_TEST_NAME.
    static std::string DnsQueryName(const WatcherProfile& profile, const std::string& host);

    // The five private messages. The results stay their sender's (the layer frees a posted one
    // after the handler); the handlers may change them.
    void HandleMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);
    void OnThreadStatus(PollerId id, int status);
    void OnThreadEnded(PollerId id);
    void OnHostUp(PollerId id, CPollResult* result);
    void OnHostDown(PollerId id, CPollResult* result);
    void OnSyslogMessage(PollerId id, CPollResult* result);
    // Applies what the workers queued, for at most budget (the rest waits for the next turn).
    void DrainResults(std::chrono::milliseconds budget = RESULT_BATCH_BUDGET);

    // Texts of the result handlers, for the windows and the tests.
    static std::string FailurePercentage(int polls, int failures);
    static std::string FacilityName(int facility);

    struct Inbox;

    // Notification mail of this run that did not get through: refused or failed, dropped because
    // its server's queue was full, dropped (or cut short) at exit.
    struct MailCounts {
        long failed = 0;
        long dropped = 0;
    };
    MailCounts mailCounts() const { return m_mailCounts; }

private:
    struct Worker;
    // One notification mail with what sends it.
    struct MailJob {
        std::function<std::string(const std::string&)> trace;
        decltype(Notifications::sendMail) send;
        std::string host, server, recipient, sender, subject, body;
    };
    void queueMail(MailJob job);
    void startMail(const std::string& server);
    bool startWorker(std::unique_ptr<CPollThreadContext> context, bool syslog, std::string dnsName);
    int rowFrequency(int row);
    void beginBatch();
    void endBatch();
    // The addresses of the SYSLOG rows: the listener reports only their datagrams.
    std::set<std::string> syslogSenders() const;
    void checkHistoryFile();
    void log(const std::string& text) const;
    // A message box; inside a batch it waits for the batch's end, so the table is never held
    // behind a box, and at most MAX_WAITING_BOXES wait.
    void say(const std::string& text);
    // The streak of failed history writes: said at its start and at its end, counted between.
    void historyFailed(const std::string& text, long results);
    void historyWorked();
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
    std::shared_ptr<Inbox> m_inbox;
    std::list<CPollThreadContext*> m_contexts; // threads meant to run, newest first
    std::map<PollerId, std::unique_ptr<Worker>> m_workers;
    bool m_bMonitoring = false;
    bool m_bSyslogListener = false;
    bool m_historyFailing = false; // one message box per streak of failed history writes
    long m_historyUnwritten = 0;    // results of the streak that the history did not keep
    long m_batchRecorded = 0;       // results written in the open batch, not committed yet
    std::vector<std::string> m_waitingBoxes;
    PollerId m_nextId;
    int m_defaultSyslogPort = 514;
    int m_batchDepth = 0;
    std::set<std::string> m_badFrequencyReported; // rows whose frequency was said to be bad
    platform::net::CancelToken m_mailCancel;       // cuts the mail workers' waits short at exit
    std::unique_ptr<platform::sync::WorkerPool> m_mailPool;
    std::map<std::string, std::deque<MailJob>> m_mailQueues;                  // waiting, per server
    std::map<std::string, std::shared_ptr<std::atomic<int>>> m_mailInFlight; // per server: 0 running, 1 sent, 2 failed
    MailCounts m_mailCounts;
    long m_inboxDroppedSaid = 0;
    std::shared_ptr<std::atomic<long>> m_syslogDropped = std::make_shared<std::atomic<long>>(0);
};

} // namespace watcher
