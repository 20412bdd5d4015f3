/*
 * Polls the enabled rows of the host table, each on a thread of its own, and brings what the
 * threads report back to the window thread. Workers push items into a shared inbox under its
 * mutex; a posted WM_RESULTS_READY then makes DrainResults hand them to the handlers inside a
 * batch, which groups table updates, history writes and message boxes. The poller id stored as a
 * row's item data ties a late item to its row. Stopping only sets a flag and wakes the worker; its
 * thread is joined when its WM_THREAD_ENDED is drained, or by Shutdown, which closes the inbox
 * first.
 */
#include "service-watcher/core/monitor.h"

#include "service-watcher/core/history_database.h"
#include "service-watcher/core/pager.h"
#include "service-watcher/core/service_tester.h"
#include "service-watcher/core/watcher_profile.h"
#include "platform/core/base64.h"
#include "platform/sound/sound.h"
#include "platform/telephony/modem_line.h"
#include "platform/ui/message_box.h"
#include "platform/sync/worker_pool.h"

#include <atomic>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace watcher {

namespace {

// Row item data below this are the row indexes the table was loaded with; poller ids start
// above them so that a late message never lands on a row by accident.
constexpr PollerId FIRST_POLLER_ID = PollerId{1} << 32;

struct StatusText {
    int image; // -1: unchanged
    const char* text;
};
// Indexed by the THREAD_ status code in OnThreadStatus, so the order here must follow those codes
// and THREAD_WORKING must stay the last.
constexpr StatusText STATUS_TEXTS[] = {
    {IMAGE_STOPPING, "Stopping..."}, {IMAGE_IDLE, "Stopped..."}, {-1, "Sleeping..."},
    {IMAGE_IDLE, "Paused..."},       {-1, "Working..."},
};

} // namespace

// What the workers queue for the window thread, and the one wake-up message that says so.
struct Watcher::Inbox {
    // An item owns its result, so dropping or clearing items frees them. The status counts only
    // for WM_THREAD_STATUS.
    struct Item {
        unsigned message;
        PollerId id;
        int status;
        std::unique_ptr<CPollResult> result;
    };
    std::mutex mutex;
    std::deque<Item> items;
    // True from a successful post until DrainResults takes the items, so a burst of pushes costs
    // one window message.
    bool wakePosted = false;
    // Set by Shutdown and not cleared again; a later start makes a new inbox instead.
    bool closed = false;
    // A running total for the life of this inbox. DrainResults logs only the growth since it last
    // looked.
    long dropped = 0; // results and status changes the full inbox turned away
    platform::ui::MessagePort port;

    void push(Item item) {
        std::lock_guard lock(mutex);
        // Once closed, even a thread's end is discarded, which is why Shutdown watches the
        // finished flags and not the queue.
        if (closed) {
            return;
        }
        // A thread's end is always taken (one per thread): its worker must be joined.
        if (items.size() >= INBOX_BOUND && item.message != WM_THREAD_ENDED) {
            ++dropped;
            return;
        }
        items.push_back(std::move(item));
        wakeLocked();
    }
    // The caller holds the mutex. When the post fails, wakePosted stays false and the next push
    // tries again.
    void wakeLocked() {
        if (!wakePosted && !items.empty()) {
            wakePosted = port.PostMessage(WM_RESULTS_READY);
        }
    }
};

namespace {

// Queues a tester's reports in the engine's inbox; a report that cannot be delivered is freed.
class PortSink final : public ResultSink {
public:
    PortSink(std::shared_ptr<Watcher::Inbox> inbox, PollerId id) : m_inbox(std::move(inbox)), m_id(id) {}
    // Takes ownership of the result at once, so it is freed even when the inbox turns the item
    // away.
    void report(unsigned message, CPollResult* result) override {
        m_inbox->push({message, m_id, 0, std::unique_ptr<CPollResult>(result)});
    }
    void status(int code) const { m_inbox->push({WM_THREAD_STATUS, m_id, code, nullptr}); }
    void ended() const { m_inbox->push({WM_THREAD_ENDED, m_id, 0, nullptr}); }

private:
    std::shared_ptr<Watcher::Inbox> m_inbox;
    PollerId m_id;
};

// The context is a plain pointer and must outlive the thread; the inbox and the finished flag are
// shared and look after themselves. The inner block destroys the tester, which holds the address
// of the context's wake event, before finished is set, so whoever joins after seeing the flag
// waits only for the last few statements.
void pollThreadProc(CPollThreadContext* context, std::shared_ptr<Watcher::Inbox> inbox,
                    std::shared_ptr<std::atomic<bool>> finished, std::string dnsName) {
    PortSink sink(std::move(inbox), context->GetThreadId());
    {
        CServiceTester tester(&sink, &context->GetWakeEvent());
        if (!dnsName.empty()) {
            tester.SetDnsQueryName(std::move(dnsName));
        }
        const std::string protocol = context->GetProtocol();
        const PollSettings row{context->GetHost(), context->GetPort(), context->GetUserId(), context->GetPassword(),
                               context->GetDomain()};
        while (!context->IsStopSet()) {
            sink.status(THREAD_WORKING);
            (void)tester.RunTest(protocol, row);
            sink.status(THREAD_SLEEPING);
            // Read anew in each round, so a changed frequency counts from the next sleep. Within
            // the limits, 30 seconds become a wait of 30000 ms, which Wake can end early; the loop
            // then looks at the stop flag.
            const int frequency = std::clamp(context->GetFrequency(), MIN_POLL_FREQUENCY, MAX_POLL_FREQUENCY);
            (void)context->GetWakeEvent().waitFor(frequency * 1000);
        }
    }
    sink.status(THREAD_STOPPING);
    // Set before ended(), because a closed inbox swallows that message and the flag is then the
    // only sign of the end.
    finished->store(true);
    sink.ended();
}

// The parameter dropped stays alive until this function returns, which keeps the counter valid for
// the tester that gets only its raw address. No working or sleeping status is sent from here.
void syslogThreadProc(CPollThreadContext* context, std::shared_ptr<Watcher::Inbox> inbox,
                      std::shared_ptr<std::atomic<bool>> finished, int port514, std::set<std::string> senders,
                      std::shared_ptr<std::atomic<long>> dropped) {
    PortSink sink(std::move(inbox), context->GetThreadId());
    {
        CServiceTester tester(&sink, &context->GetWakeEvent());
        // A row port of zero or less, such as an empty cell, falls back to the default port passed
        // in.
        tester.SetSyslogPort(context->GetPort() > 0 ? context->GetPort() : port514);
        tester.SetSyslogSenders(std::move(senders), dropped.get());
        while (!context->IsStopSet()) {
            tester.SyslogReceiveStep();
        }
        tester.Close();
    }
    finished->store(true);
    sink.ended();
}

// Text that is empty or does not start with a number gives 0, so an empty enabled cell means
// disabled.
int columnInt(const HostTable& hosts, int row, int column) { return std::atoi(hosts.GetItemText(row, column).c_str()); }

} // namespace

// Disabled SYSLOG rows are included as well. The listener gets this set when its thread starts, so
// later edits of the table do not reach it.
std::set<std::string> Watcher::syslogSenders() const {
    std::set<std::string> senders;
    for (int row = 0; row < m_hosts.GetItemCount(); ++row) {
        if (m_hosts.GetItemText(row, COL_PROTOCOL) == "SYSLOG") {
            senders.insert(m_hosts.GetItemText(row, COL_ADDRESS));
        }
    }
    return senders;
}

// The thread must be joined or detached before the record is destroyed, since destroying a
// joinable std::thread ends the process.
struct Watcher::Worker {
    std::unique_ptr<CPollThreadContext> context;
    std::thread thread;
    // Shared with the thread, which may outlive this record when exit stops waiting for it.
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
};

// The hooks capture this, so mail work that uses them must be over before the object goes;
// Shutdown, called by the destructor, resets the mail pool for that.
Watcher::Watcher(HostTable& hosts, MessagePane& pane, WatcherProfile& profile, HistoryDatabase* history)
    : m_hosts(hosts), m_pane(pane), m_profile(profile), m_history(history), m_inbox(std::make_shared<Inbox>()),
      m_nextId(FIRST_POLLER_ID) {
    // Both run on the mail workers; exit cuts their waits short.
    m_notify.sendMail = [this](const std::string& server, const std::string& recipient, const std::string& sender,
                               const std::string& subject, const std::string& body) {
        // No sink is given: the outcome travels back as the return value and not through the
        // inbox.
        CServiceTester tester(nullptr, &m_mailCancel);
        return tester.SendMail(server, recipient, sender, subject, body);
    };
    m_notify.traceRoute = [this](const std::string& host) {
        CServiceTester tester(nullptr, &m_mailCancel);
        return tester.TraceRoute(host);
    };
    m_notify.messageBox = [](const std::string& text) { (void)platform::ui::MsgBox(text, platform::ui::vbCritical); };
    m_notify.ask = [](const std::string& question) {
        return platform::ui::MsgBox(question, platform::ui::vbYesNo | platform::ui::vbQuestion) == platform::ui::vbYes;
    };
    m_notify.playSound = [](const std::string& file) { return platform::sound::PlaySound(file); };
    // Pager failures are not reported: the call is a best effort beside sound and mail.
    m_notify.page = [this](const std::string& dialString) {
        (void)PagerCall(platform::telephony::parseDeviceList(
                            m_profile.GetProfileString("ConfigPager", "DEVICES", PAGER_DEFAULT_DEVICES)),
                        dialString);
    };
}

Watcher::~Watcher() { Shutdown(); }

// Items may have been queued before there was a port, or announced to the old one. Clearing
// wakePosted makes wakeLocked announce them again through the new port. The copy in m_port serves
// the inbox that a start after Shutdown creates.
void Watcher::SetPort(platform::ui::MessagePort port) {
    m_port = std::move(port);
    std::lock_guard lock(m_inbox->mutex);
    m_inbox->port = m_port;
    m_inbox->wakePosted = false;
    m_inbox->wakeLocked();
}

// Gives the context its id before the thread starts, as the thread reads it at once. The pointer
// stored in m_contexts is borrowed from the worker record. On false nothing is registered and the
// id is simply used up.
bool Watcher::startWorker(std::unique_ptr<CPollThreadContext> context, bool syslog, std::string dnsName) {
    const PollerId id = m_nextId++;
    context->SetThreadId(id);
    auto worker = std::make_unique<Worker>();
    worker->context = std::move(context);
    CPollThreadContext* raw = worker->context.get();
    try {
        worker->thread = syslog ? std::thread(syslogThreadProc, raw, m_inbox, worker->finished, m_defaultSyslogPort,
                                              syslogSenders(), m_syslogDropped)
                                : std::thread(pollThreadProc, raw, m_inbox, worker->finished, std::move(dnsName));
    } catch (const std::system_error&) {
        return false; // no thread: the context goes with the worker record
    }
    m_contexts.push_front(raw);
    m_workers.emplace(id, std::move(worker));
    return true;
}

void Watcher::OnMonitoringStart() {
    if (m_bMonitoring) {
        return;
    }
    m_bMonitoring = true;
    if (m_inbox->closed) {
        // After Shutdown: workers it left behind keep their closed inbox.
        m_inbox = std::make_shared<Inbox>();
        m_inbox->port = m_port;
        // The new inbox counts from 0, so the figure already logged must start there too.
        m_inboxDroppedSaid = 0;
    }
    // Shutdown leaves the cancel set, and mail of the new run would be cut short without this.
    m_mailCancel.reset();
    // Message boxes raised while rows are read, such as one for a bad frequency, wait until
    // endBatch and do not hold up the starting of threads.
    beginBatch();
    const int rows = m_hosts.GetItemCount();
    int started = 0;
    for (int row = 0; row < rows; ++row) {
        const std::string protocol = m_hosts.GetItemText(row, COL_PROTOCOL);
        // A password that cannot be decoded becomes an empty one; the row is still polled.
        auto password = platform::base64Decode(m_hosts.GetItemText(row, COL_PASSWORD));
        m_hosts.SetItemText(row, COL_FLOAT_STAT, "0");
        if (columnInt(m_hosts, row, COL_ENABLED) == 0) {
            continue;
        }
        auto context = std::make_unique<CPollThreadContext>();
        context->SetAll(m_hosts.GetItemText(row, COL_HOST), protocol, columnInt(m_hosts, row, COL_PORT),
                        rowFrequency(row),
                        m_hosts.GetItemText(row, COL_USERID), password ? *password : std::string(),
                        m_hosts.GetItemText(row, COL_DOMAIN));
        // One listener serves all senders. With SYSLOG in rows 2 and 5, row 2 gets the listener
        // thread and row 5 an ordinary poll thread. The flag is set only after a successful start,
        // so if the thread of row 2 cannot be made, row 5 becomes the listener.
        const bool syslog = protocol == "SYSLOG" && !m_bSyslogListener;
        CPollThreadContext* raw = context.get();
        std::string dnsName = protocol == "DNS" ? DnsQueryName(m_profile, m_hosts.GetItemText(row, COL_HOST)) : std::string();
        if (!startWorker(std::move(context), syslog, std::move(dnsName))) {
            continue;
        }
        if (syslog) {
            m_bSyslogListener = true;
        }
        // Must come before OnThreadStatus, which finds the row by this id.
        m_hosts.SetItemData(row, raw->GetThreadId());
        OnThreadStatus(raw->GetThreadId(), THREAD_SLEEPING);
        ++started;
    }
    endBatch();
    log("Monitoring started: " + std::to_string(started) + " of " + std::to_string(rows) + " rows polled");
    if (m_profile.GetProfileInt("ConfigXML", "ENABLE", 0) != 0 && onPublishTimers) {
        onPublishTimers(true, m_profile.GetProfileInt("ConfigXML", "FREQUENCY", 60));
    }
}

// Does not wait for the threads. Their records stay in m_workers until each end is drained or
// Shutdown collects them.
void Watcher::OnMonitoringStop() {
    if (!m_bMonitoring) {
        return;
    }
    m_bMonitoring = false;
    beginBatch();
    while (!m_contexts.empty()) {
        CPollThreadContext* context = m_contexts.front();
        m_contexts.pop_front();
        OnThreadStatus(context->GetThreadId(), THREAD_STOPPING);
        // The flag goes before the wake-up: a worker woken first could find the flag still unset
        // and begin another round.
        context->SetStop(true);
        context->Wake();
    }
    endBatch();
    if (onPublishTimers) {
        onPublishTimers(false, 0);
    }
    m_bSyslogListener = false;
    // Reading and clearing are one atomic step, so a datagram counted meanwhile is kept for the
    // next report.
    if (const long ignored = m_syslogDropped->exchange(0); ignored > 0) {
        log(std::to_string(ignored) + " syslog datagrams from senders no SYSLOG row names were dropped");
    }
    log("Monitoring stopped");
}

// Only workers not yet asked to stop are in m_contexts, so a row without one is left alone. The
// row keeps its id, and the final status can still reach it.
void Watcher::StopThreadOfRow(int row) {
    const PollerId id = m_hosts.GetItemData(row);
    for (auto it = m_contexts.begin(); it != m_contexts.end(); ++it) {
        if ((*it)->GetThreadId() == id) {
            CPollThreadContext* context = *it;
            m_contexts.erase(it);
            context->SetStop(true);
            context->Wake();
            return;
        }
    }
}

// A second call with no start in between, such as the destructor's, finds no workers and cleared
// counts, and so logs nothing.
void Watcher::Shutdown(std::chrono::milliseconds bound) {
    // What the workers queued is not applied any more: the stop comes first.
    {
        std::lock_guard lock(m_inbox->mutex);
        m_inbox->closed = true;
        m_inbox->items.clear();
    }
    OnMonitoringStop();
    m_mailCancel.cancel();
    // Goes through m_workers because threads stopped earlier, one by one or by OnMonitoringStop,
    // are no longer in m_contexts.
    for (auto& [id, worker] : m_workers) {
        worker->context->SetStop(true);
        worker->context->Wake();
    }
    // One deadline for all workers together: with three stuck threads and a bound of 2000 ms the
    // wait is about 2000 ms, not 6000.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (auto& [id, worker] : m_workers) {
        while (!worker->finished->load() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (worker->finished->load()) {
            worker->thread.join();
        } else {
            // Still inside a look-up the cancel cannot cut short: it ends on its own and must
            // find its context alive.
            worker->thread.detach();
            (void)worker->context.release();
        }
    }
    m_workers.clear();
    // Mail in progress ends at its next wait; what is waiting is dropped, and both are counted.
    m_mailPool.reset();
    long dropped = 0;
    for (const auto& [server, state] : m_mailInFlight) {
        // A mail whose state reads 1 is left out of the count; any other value adds one. The pool
        // is gone by now, so the states are read after its work has ended.
        dropped += state->load() == 1 ? 0 : 1;
    }
    for (const auto& [server, queue] : m_mailQueues) {
        dropped += static_cast<long>(queue.size());
    }
    m_mailInFlight.clear();
    m_mailQueues.clear();
    m_mailCounts.dropped += dropped;
    if (dropped > 0) {
        log(std::to_string(dropped) + " notification mails were dropped at exit, unsent");
    }
    if (m_mailCounts.failed > 0 || m_mailCounts.dropped > 0) {
        log("Notification mail of this run not sent: " + std::to_string(m_mailCounts.failed) + " failed, " +
            std::to_string(m_mailCounts.dropped) + " dropped");
        m_mailCounts = {};
    }
}

// The meaning of lParam depends on the message: a status code for WM_THREAD_STATUS, a CPollResult
// pointer for the three result messages. The pointer is cast up front but used only in those
// cases, and it is not freed here.
void Watcher::HandleMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    const auto id = static_cast<PollerId>(wParam);
    auto* result = reinterpret_cast<CPollResult*>(lParam);
    switch (message) {
    case WM_THREAD_ENDED:
        OnThreadEnded(id);
        break;
    case WM_THREAD_STATUS:
        OnThreadStatus(id, static_cast<int>(lParam));
        break;
    case WM_HOST_UP:
        OnHostUp(id, result);
        break;
    case WM_HOST_DOWN:
        OnHostDown(id, result);
        break;
    case WM_SYSLOG_MESSAGE:
        OnSyslogMessage(id, result);
        break;
    case WM_RESULTS_READY:
        DrainResults();
        break;
    default:
        break;
    }
}

// Handles queued items for about the given budget, so that a flood of results leaves the window
// time for other events. The time is checked after an item, so even a budget of 0 handles one.
void Watcher::DrainResults(std::chrono::milliseconds budget) {
    std::deque<Inbox::Item> batch;
    long dropped = 0;
    {
        std::lock_guard lock(m_inbox->mutex);
        // Swapping the whole queue out keeps the lock short; workers can push while the handlers
        // run. Clearing wakePosted under the same lock lets the next push post a new wake-up.
        batch.swap(m_inbox->items);
        m_inbox->wakePosted = false;
        dropped = m_inbox->dropped;
    }
    // With 12 dropped in all and 5 already logged, this line reports 7.
    if (dropped > m_inboxDroppedSaid) {
        log(std::to_string(dropped - m_inboxDroppedSaid) + " results were dropped: the window fell " +
            std::to_string(INBOX_BOUND) + " behind the poll threads");
        m_inboxDroppedSaid = dropped;
    }
    if (batch.empty()) {
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + budget;
    beginBatch();
    while (!batch.empty()) {
        Inbox::Item item = std::move(batch.front());
        batch.pop_front();
        switch (item.message) {
        case WM_THREAD_STATUS: {
            // A worker asked to stop keeps the status the stop gave it until it ends.
            const auto worker = m_workers.find(item.id);
            // A "Working..." queued just before the stop would otherwise overwrite "Stopping...".
            // The worker's own THREAD_STOPPING passes.
            if (item.status != THREAD_STOPPING && worker != m_workers.end() && worker->second->context->IsStopSet()) {
                break;
            }
            OnThreadStatus(item.id, item.status);
            break;
        }
        case WM_THREAD_ENDED:
            OnThreadEnded(item.id);
            break;
        case WM_HOST_UP:
            OnHostUp(item.id, item.result.get());
            break;
        case WM_HOST_DOWN:
            OnHostDown(item.id, item.result.get());
            break;
        case WM_SYSLOG_MESSAGE:
            OnSyslogMessage(item.id, item.result.get());
            break;
        default:
            break;
        }
        if (!batch.empty() && std::chrono::steady_clock::now() >= deadline) {
            break;
        }
    }
    endBatch();
    if (!batch.empty()) {
        // The rest goes first in the next turn, after the events waiting now (a stop among them).
        std::lock_guard lock(m_inbox->mutex);
        if (!m_inbox->closed) {
            // Going backwards keeps the order: with C, D left over and E newly queued, D and then
            // C are put in front, giving C, D, E. The queue may exceed INBOX_BOUND by this, and
            // pushes other than thread ends are turned away until it shrinks.
            for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
                m_inbox->items.push_front(std::move(*it));
            }
            m_inbox->wakeLocked();
        }
    }
}

// Batches nest, and only the outermost call opens anything. Each call needs its endBatch, or the
// table stays in batch mode and boxes are held back.
void Watcher::beginBatch() {
    if (m_batchDepth++ > 0) {
        return;
    }
    if (onBatch) {
        onBatch(true);
    }
    m_hosts.BeginBatch();
    // Comes before the history batch is opened, since it may reopen the database.
    checkHistoryFile();
    if (m_history != nullptr && m_history->IsOpen()) {
        (void)m_history->BeginBatch();
    }
}

// Closes in the reverse order of beginBatch, once the outermost level ends; a call without an open
// batch is ignored.
void Watcher::endBatch() {
    if (m_batchDepth == 0 || --m_batchDepth > 0) {
        return;
    }
    if (m_history != nullptr) {
        if (auto committed = m_history->EndBatch(); !committed) {
            // A failed commit loses the whole batch, so all results recorded in it count as
            // unwritten.
            historyFailed("The history database could not be written: " + committed.error().message, m_batchRecorded);
        } else if (m_batchRecorded > 0) {
            // An empty commit proves nothing about writing, so only a batch with recorded results
            // ends the failing state.
            historyWorked();
        }
    }
    m_batchRecorded = 0;
    m_hosts.EndBatch();
    if (onBatch) {
        onBatch(false);
    }
    std::vector<std::string> boxes;
    // The list is emptied before a box is shown, so a batch begun while a box is open collects its
    // own texts.
    boxes.swap(m_waitingBoxes);
    for (const std::string& text : boxes) {
        say(text);
    }
}

// Inside a batch the text waits for endBatch; beyond MAX_WAITING_BOXES it is discarded without
// notice.
void Watcher::say(const std::string& text) {
    if (m_batchDepth > 0) {
        if (m_waitingBoxes.size() < MAX_WAITING_BOXES) {
            m_waitingBoxes.push_back(text);
        }
        return;
    }
    if (m_notify.messageBox) {
        m_notify.messageBox(text);
    }
}

// Only the first failure shows a box; later ones just add up. Failures of 3 and then 4 results
// give one box, and historyWorked later names 7.
void Watcher::historyFailed(const std::string& text, long results) {
    m_historyUnwritten += results;
    if (m_historyFailing) {
        return;
    }
    m_historyFailing = true;
    say(text + "\nMonitoring goes on; results are not kept in the history until writing works again.");
}

void Watcher::historyWorked() {
    if (!m_historyFailing) {
        return;
    }
    m_historyFailing = false;
    say("Writing the history database works again; " + std::to_string(m_historyUnwritten) +
        " results could not be written meanwhile.");
    m_historyUnwritten = 0;
}

void Watcher::checkHistoryFile() {
    if (m_history == nullptr || !m_history->FileGone()) {
        return;
    }
    const std::string path = m_history->Path();
    // Asked before Reopen, so it tells whether an earlier attempt had already failed. A failed
    // retry stays silent, as beginBatch comes here again and again.
    const bool retry = m_history->Lost();
    if (auto reopened = m_history->Reopen(); reopened) {
        say(retry ? "The history database " + path + " could be made again; a new one was made."
                  : "The history database " + path +
                        " was removed or replaced while monitoring; a new one was made in its place.");
    } else if (!retry) {
        historyFailed("The history database " + path +
                          " was removed or replaced while monitoring, and it could not be made again: " +
                          reopened.error().message,
                      0);
    }
}

void Watcher::log(const std::string& text) const {
    if (m_notify.log) {
        m_notify.log(text);
    }
}

// Accepts digits alone or followed by exactly " sec": "60" and "60 sec" both give 60 if the limits
// allow it, while "60sec", " 60" and an empty text give nullopt. A number too large for int is
// refused through the error code.
std::optional<int> Watcher::PollFrequency(const std::string& text) {
    int seconds = 0;
    const char* end = text.data() + text.size();
    const auto [after, error] = std::from_chars(text.data(), end, seconds);
    if (error != std::errc() || after == text.data() || seconds < MIN_POLL_FREQUENCY || seconds > MAX_POLL_FREQUENCY) {
        return std::nullopt;
    }
    const std::string_view rest(after, static_cast<std::size_t>(end - after));
    if (!rest.empty() && rest != " sec") {
        return std::nullopt;
    }
    return seconds;
}

// The configured name wins. Otherwise a host with at least one letter is asked for itself, and one
// of digits and dots only uses DNS_TEST_NAME.
std::string Watcher::DnsQueryName(const WatcherProfile& profile, const std::string& host) {
    std::string name = profile.GetProfileString("ConfigDNS", "QUERY_NAME");
    if (!name.empty()) {
        return name;
    }
    const bool hostIsName = std::any_of(host.begin(), host.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; });
    return hostIsName ? host : std::string(DNS_TEST_NAME);
}

// An unusable cell falls back to the profile's frequency, and to DEFAULT_POLL_FREQUENCY if that is
// out of range too.
int Watcher::rowFrequency(int row) {
    const std::string& text = m_hosts.GetItemText(row, COL_FREQ);
    if (auto seconds = PollFrequency(text)) {
        return *seconds;
    }
    int fallback = m_profile.GetProfileInt("ConfigFrequency", "FREQUENCY", DEFAULT_POLL_FREQUENCY);
    if (fallback < MIN_POLL_FREQUENCY || fallback > MAX_POLL_FREQUENCY) {
        fallback = DEFAULT_POLL_FREQUENCY;
    }
    const std::string name = m_hosts.GetItemText(row, COL_HOST) + " (" + m_hosts.GetItemText(row, COL_PROTOCOL) + " port " +
                             m_hosts.GetItemText(row, COL_PORT) + ")";
    // The key holds the row's name and the bad text, so restarting does not repeat the box, but a
    // different bad text is reported.
    if (m_badFrequencyReported.insert(name + "\n" + text).second) {
        say("The poll frequency \"" + text + "\" of " + name + " is not a number of seconds of at least " +
                            std::to_string(MIN_POLL_FREQUENCY) + "; it is polled every " + std::to_string(fallback) +
                            " sec.");
    }
    return fallback;
}

// An id that no row carries any more is ignored, as is a code outside the table.
void Watcher::OnThreadStatus(PollerId id, int status) {
    const int row = m_hosts.FindItemByData(id);
    if (row < 0 || status < 0 || status > THREAD_WORKING) {
        return;
    }
    const StatusText& entry = STATUS_TEXTS[status];
    // Sleeping and working leave the image alone, so the row keeps showing the one it had.
    if (entry.image >= 0) {
        m_hosts.SetImage(row, entry.image);
    }
    m_hosts.SetItemText(row, COL_THREAD_STATUS, entry.text);
}

void Watcher::OnThreadEnded(PollerId id) {
    OnThreadStatus(id, THREAD_STOPPED);
    auto it = m_workers.find(id);
    if (it == m_workers.end()) {
        return;
    }
    if (it->second->thread.joinable()) {
        // Short, because ended() is the last thing the thread function does.
        it->second->thread.join();
    }
    // Must precede the erase, which frees the context and would leave a dangling pointer in the
    // list.
    m_contexts.remove(it->second->context.get());
    m_workers.erase(it);
}

} // namespace watcher
