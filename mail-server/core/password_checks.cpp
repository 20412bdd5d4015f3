#include "mail-server/core/password_checks.h"

#include <malloc.h>

#include <algorithm>
#include <iterator>
#include <memory>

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
}

void PasswordCheckPool::submit(std::function<bool()> check, std::function<void(bool)> done) {
    auto matched = std::make_shared<bool>(false);
    m_workers.submit([matched, check = std::move(check)] { *matched = check(); },
                     [matched, done = std::move(done)] { done(*matched); });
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
