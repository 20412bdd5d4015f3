#include "service-watcher/core/monitor.h"

#include "service-watcher/core/history_database.h"
#include "service-watcher/core/pager.h"
#include "service-watcher/core/service_tester.h"
#include "service-watcher/core/watcher_profile.h"
#include "platform/core/base64.h"
#include "platform/sound/sound.h"
#include "platform/telephony/modem_line.h"
#include "platform/ui/message_box.h"

#include <atomic>
#include <cstdlib>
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
constexpr StatusText STATUS_TEXTS[] = {
    {IMAGE_STOPPING, "Stopping..."}, {IMAGE_IDLE, "Stopped..."}, {-1, "Sleeping..."},
    {IMAGE_IDLE, "Paused..."},       {-1, "Working..."},
};

// Posts a tester's reports to the owning loop as owned payloads: a report that cannot be
// delivered is freed by the layer.
class PortSink final : public ResultSink {
public:
    PortSink(platform::ui::MessagePort port, PollerId id) : m_port(std::move(port)), m_id(id) {}
    void report(unsigned message, CPollResult* result) override {
        (void)m_port.PostMessage(message, static_cast<std::uintptr_t>(m_id), std::unique_ptr<CPollResult>(result));
    }
    void status(int code) const { (void)m_port.PostMessage(WM_THREAD_STATUS, static_cast<std::uintptr_t>(m_id), code); }
    void ended() const { (void)m_port.PostMessage(WM_THREAD_ENDED, static_cast<std::uintptr_t>(m_id), 0); }

private:
    platform::ui::MessagePort m_port;
    PollerId m_id;
};

void pollThreadProc(CPollThreadContext* context, platform::ui::MessagePort port,
                    std::shared_ptr<std::atomic<bool>> finished) {
    PortSink sink(std::move(port), context->GetThreadId());
    {
        CServiceTester tester(&sink, &context->GetWakeEvent());
        const std::string protocol = context->GetProtocol();
        const PollSettings row{context->GetHost(), context->GetPort(), context->GetUserId(), context->GetPassword(),
                               context->GetDomain()};
        while (!context->IsStopSet()) {
            sink.status(THREAD_WORKING);
            (void)tester.RunTest(protocol, row);
            sink.status(THREAD_SLEEPING);
            const int frequency = context->GetFrequency();
            (void)context->GetWakeEvent().waitFor(frequency > 0 ? frequency * 1000 : 0);
        }
    }
    sink.status(THREAD_STOPPING);
    finished->store(true);
    sink.ended();
}

void syslogThreadProc(CPollThreadContext* context, platform::ui::MessagePort port,
                      std::shared_ptr<std::atomic<bool>> finished, int port514) {
    PortSink sink(std::move(port), context->GetThreadId());
    {
        CServiceTester tester(&sink, &context->GetWakeEvent());
        tester.SetSyslogPort(context->GetPort() > 0 ? context->GetPort() : port514);
        while (!context->IsStopSet()) {
            tester.SyslogReceiveStep();
        }
        tester.Close();
    }
    finished->store(true);
    sink.ended();
}

int columnInt(const HostTable& hosts, int row, int column) { return std::atoi(hosts.GetItemText(row, column).c_str()); }

} // namespace

struct Watcher::Worker {
    std::unique_ptr<CPollThreadContext> context;
    std::thread thread;
    // Shared with the thread, which may outlive this record when exit stops waiting for it.
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
};

Watcher::Watcher(HostTable& hosts, MessagePane& pane, WatcherProfile& profile, HistoryDatabase* history)
    : m_hosts(hosts), m_pane(pane), m_profile(profile), m_history(history), m_nextId(FIRST_POLLER_ID) {
    m_notify.sendMail = [](const std::string& server, const std::string& recipient, const std::string& sender,
                           const std::string& subject, const std::string& body) {
        CServiceTester tester(nullptr, nullptr);
        return tester.SendMail(server, recipient, sender, subject, body);
    };
    m_notify.traceRoute = [](const std::string& host) {
        CServiceTester tester(nullptr, nullptr);
        return tester.TraceRoute(host);
    };
    m_notify.messageBox = [](const std::string& text) { (void)platform::ui::MsgBox(text, platform::ui::vbCritical); };
    m_notify.playSound = [](const std::string& file) { return platform::sound::PlaySound(file); };
    // Pager failures are not reported: the call is a best effort beside sound and mail.
    m_notify.page = [this](const std::string& dialString) {
        (void)PagerCall(platform::telephony::parseDeviceList(
                            m_profile.GetProfileString("ConfigPager", "DEVICES", PAGER_DEFAULT_DEVICES)),
                        dialString);
    };
}

Watcher::~Watcher() { Shutdown(); }

bool Watcher::startWorker(std::unique_ptr<CPollThreadContext> context, bool syslog) {
    const PollerId id = m_nextId++;
    context->SetThreadId(id);
    auto worker = std::make_unique<Worker>();
    worker->context = std::move(context);
    CPollThreadContext* raw = worker->context.get();
    try {
        worker->thread = syslog ? std::thread(syslogThreadProc, raw, m_port, worker->finished, m_defaultSyslogPort)
                                : std::thread(pollThreadProc, raw, m_port, worker->finished);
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
    const int rows = m_hosts.GetItemCount();
    for (int row = 0; row < rows; ++row) {
        const std::string protocol = m_hosts.GetItemText(row, COL_PROTOCOL);
        const std::string freq = m_hosts.GetItemText(row, COL_FREQ);
        auto password = platform::base64Decode(m_hosts.GetItemText(row, COL_PASSWORD));
        m_hosts.SetItemText(row, COL_FLOAT_STAT, "0");
        if (columnInt(m_hosts, row, COL_ENABLED) == 0) {
            continue;
        }
        auto context = std::make_unique<CPollThreadContext>();
        context->SetAll(m_hosts.GetItemText(row, COL_HOST), protocol, columnInt(m_hosts, row, COL_PORT),
                        freq.size() > 4 ? std::atoi(freq.substr(0, freq.size() - 4).c_str()) : 0,
                        m_hosts.GetItemText(row, COL_USERID), password ? *password : std::string(),
                        m_hosts.GetItemText(row, COL_DOMAIN));
        const bool syslog = protocol == "SYSLOG" && !m_bSyslogListener;
        CPollThreadContext* raw = context.get();
        if (!startWorker(std::move(context), syslog)) {
            continue;
        }
        if (syslog) {
            m_bSyslogListener = true;
        }
        m_hosts.SetItemData(row, raw->GetThreadId());
        OnThreadStatus(raw->GetThreadId(), THREAD_SLEEPING);
    }
    if (m_profile.GetProfileInt("ConfigXML", "ENABLE", 0) != 0 && onPublishTimers) {
        onPublishTimers(true, m_profile.GetProfileInt("ConfigXML", "FREQUENCY", 60));
    }
}

void Watcher::OnMonitoringStop() {
    if (!m_bMonitoring) {
        return;
    }
    m_bMonitoring = false;
    while (!m_contexts.empty()) {
        CPollThreadContext* context = m_contexts.front();
        m_contexts.pop_front();
        OnThreadStatus(context->GetThreadId(), THREAD_STOPPING);
        context->SetStop(true);
        context->Wake();
    }
    if (onPublishTimers) {
        onPublishTimers(false, 0);
    }
    m_bSyslogListener = false;
}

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

void Watcher::Shutdown(std::chrono::milliseconds bound) {
    OnMonitoringStop();
    for (auto& [id, worker] : m_workers) {
        worker->context->SetStop(true);
        worker->context->Wake();
    }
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
}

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
    default:
        break;
    }
}

void Watcher::OnThreadStatus(PollerId id, int status) {
    const int row = m_hosts.FindItemByData(id);
    if (row < 0 || status < 0 || status > THREAD_WORKING) {
        return;
    }
    const StatusText& entry = STATUS_TEXTS[status];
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
        it->second->thread.join();
    }
    m_contexts.remove(it->second->context.get());
    m_workers.erase(it);
}

} // namespace watcher
