/*
 * Runs password checks on worker threads and keeps the failed log-ins per peer. A submitted check
 * borrows a process from the idle list, runs with it on a worker, gives it back, and leaves its
 * result in a slot that the done handler reads afterwards. Workers share the idle list, so its
 * mutex guards each use after construction. The failure record has no lock and depends on calls
 * from a single thread.
 */
#include "mail-server/core/password_checks.h"

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <memory>

#include <sys/resource.h>
#include <unistd.h>

namespace mail {

PasswordCheckPool::PasswordCheckPool(unsigned workers) : m_workers(workers, PASSWORD_CHECK_LOWER_PRIORITY) {
    // Settings of the process's allocator, made once: a later pool finds them made already.
    static const bool heapSteady = [] {
        (void)mallopt(M_TOP_PAD, HEAP_GROWTH_STEP);
        (void)mallopt(M_TRIM_THRESHOLD, HEAP_TRIM_THRESHOLD);
        (void)mallopt(M_MMAP_THRESHOLD, HEAP_OWN_MAPPING_FROM);
        return true;
    }();
    (void)heapSteady;
    // The processes run at the workers' priority, whichever thread makes them.
    int nice = PasswordCheckProcess::NO_NICE_CHANGE;
    // getpriority may rightly return -1, so errno, cleared first, is what tells a failure; after
    // one the processes keep the making thread's priority. An own value of 0 gives 10, and 15
    // gives 19, the cap.
    errno = 0;
    const int own = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    if (errno == 0) {
        nice = std::min(own + PASSWORD_CHECK_LOWER_PRIORITY, 19);
    }
    for (unsigned i = 0; i < m_workers.workerCount(); ++i) {
        m_idle.push_back(std::make_unique<PasswordCheckProcess>(nice));
    }
}

PasswordCheckPool::~PasswordCheckPool() = default;

std::unique_ptr<PasswordCheckProcess> PasswordCheckPool::takeProcess() {
    std::lock_guard lock(m_processesMutex);
    // As many processes as workers: a running check always finds one.
    auto process = std::move(m_idle.back());
    m_idle.pop_back();
    return process;
}

void PasswordCheckPool::giveBack(std::unique_ptr<PasswordCheckProcess> process) {
    std::lock_guard lock(m_processesMutex);
    m_idle.push_back(std::move(process));
}

std::vector<pid_t> PasswordCheckPool::processIds() const {
    std::lock_guard lock(m_processesMutex);
    std::vector<pid_t> ids;
    for (const auto& process : m_idle) {
        ids.push_back(process->pid());
    }
    return ids;
}

void PasswordCheckPool::submit(std::function<std::optional<bool>(PasswordHasher&)> check,
                               std::function<void(std::optional<bool>)> done) {
    // Shared by both handlers, as the worker writes it and done reads it later; it stays empty
    // until the check has run.
    auto matched = std::make_shared<std::optional<bool>>();
    m_workers.submit(
        [this, matched, check = std::move(check)] {
            auto process = takeProcess();
            *matched = check(*process);
            giveBack(std::move(process));
        },
        [matched, done = std::move(done)] { done(*matched); });
}

std::chrono::milliseconds PasswordCheckPool::noteFailure(const std::string& peer,
                                                         std::chrono::steady_clock::time_point now) {
    // Room is made only for a new peer when the map is full: expired entries go first, and if none
    // had expired, the one whose last failure is oldest.
    if (m_failures.size() >= LOGIN_FAILURE_PEERS && m_failures.find(peer) == m_failures.end()) {
        std::erase_if(m_failures, [now](const auto& entry) { return now - entry.second.last > LOGIN_FAILURE_MEMORY; });
        if (m_failures.size() >= LOGIN_FAILURE_PEERS) {
            m_failures.erase(std::min_element(m_failures.begin(), m_failures.end(), [](const auto& a, const auto& b) {
                return a.second.last < b.second.last;
            }));
        }
    }
    Failures& failures = m_failures[peer];
    // Expired entries are swept only when the map is full, so a returning peer's old count may
    // still be here and starts again.
    if (failures.count > 0 && now - failures.last > LOGIN_FAILURE_MEMORY) {
        failures.count = 0;
    }
    ++failures.count;
    failures.last = now;
    // The count is at least 1 here, so the subtraction cannot wrap: the first failure takes step 0
    // (250 ms), the sixth and later ones step 5 (8000 ms).
    const std::size_t step = std::min(failures.count, std::size(LOGIN_FAILURE_DELAYS)) - 1;
    return LOGIN_FAILURE_DELAYS[step];
}

void PasswordCheckPool::noteSuccess(const std::string& peer) { m_failures.erase(peer); }

} // namespace mail
