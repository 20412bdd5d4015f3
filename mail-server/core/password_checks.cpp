#include "mail-server/core/password_checks.h"

#include "platform/ui/messages.h"

#include <algorithm>
#include <iterator>

namespace mail {

namespace {

constexpr unsigned WM_CHECK_DONE = platform::ui::WM_USER + 1;

} // namespace

PasswordCheckPool::PasswordCheckPool(unsigned workers)
    : m_results(std::make_unique<platform::ui::MessageReceiver>(
          [this](unsigned message, std::uintptr_t id, std::intptr_t matched) {
              if (message == WM_CHECK_DONE) {
                  finished(id, matched != 0);
              }
          })) {
    if (workers == 0) {
        workers = std::max(1U, std::thread::hardware_concurrency());
    }
    for (unsigned i = 0; i < workers; ++i) {
        m_workers.emplace_back([this] { work(); });
    }
}

PasswordCheckPool::~PasswordCheckPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_queue.clear();
    }
    m_wake.notify_all();
    for (auto& worker : m_workers) {
        worker.join();
    }
}

void PasswordCheckPool::submit(std::function<bool()> check, std::function<void(bool)> done) {
    const std::uint64_t id = m_nextId++;
    m_waiting.emplace(id, std::move(done));
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(Job{id, std::move(check)});
    }
    m_wake.notify_one();
}

void PasswordCheckPool::work() {
    const platform::ui::MessagePort port = m_results->port();
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping) {
                return;
            }
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        const bool matched = job.check();
        port.PostMessage(WM_CHECK_DONE, static_cast<std::uintptr_t>(job.id), matched ? 1 : 0);
    }
}

void PasswordCheckPool::finished(std::uint64_t id, bool matched) {
    auto waiting = m_waiting.find(id);
    if (waiting == m_waiting.end()) {
        return;
    }
    auto done = std::move(waiting->second);
    m_waiting.erase(waiting);
    done(matched);
}

std::chrono::milliseconds PasswordCheckPool::noteFailure(const std::string& peer,
                                                         std::chrono::steady_clock::time_point now) {
    if (m_failures.size() >= LOGIN_FAILURE_PEERS && m_failures.find(peer) == m_failures.end()) {
        std::erase_if(m_failures, [now](const auto& entry) { return now - entry.second.last > LOGIN_FAILURE_MEMORY; });
        if (m_failures.size() >= LOGIN_FAILURE_PEERS) {
            m_failures.erase(std::min_element(m_failures.begin(), m_failures.end(), [](const auto& a, const auto& b) {
                return a.second.last < b.second.last;
            }));
        }
    }
    Failures& failures = m_failures[peer];
    if (failures.count > 0 && now - failures.last > LOGIN_FAILURE_MEMORY) {
        failures.count = 0;
    }
    ++failures.count;
    failures.last = now;
    const std::size_t step = std::min(failures.count, std::size(LOGIN_FAILURE_DELAYS)) - 1;
    return LOGIN_FAILURE_DELAYS[step];
}

void PasswordCheckPool::noteSuccess(const std::string& peer) { m_failures.erase(peer); }

} // namespace mail
