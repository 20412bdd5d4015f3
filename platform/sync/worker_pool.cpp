/*
 * Runs queued jobs on worker threads and brings their ends back to the pool's own thread. submit()
 * keeps the done handler in m_waiting and queues only the work with an id; run() does the work and
 * posts that id, and finished() looks the handler up. The mutex guards the queue and the stop
 * flag.
 */
#include "platform/sync/worker_pool.h"

#include "platform/sync/messages.h"

#include <algorithm>
#include <cerrno>

#include <sys/resource.h>
#include <unistd.h>

namespace platform::sync {

namespace {

constexpr unsigned WM_JOB_DONE = WM_USER + 1;
// A nice value no thread has: run() leaves its priority as it was made.
constexpr int NO_PRIORITY_CHANGE = 100;

} // namespace

WorkerPool::WorkerPool(unsigned workers, int lowerPriority)
    : m_results(std::make_unique<MessageReceiver>([this](unsigned message, std::uintptr_t id, std::intptr_t) {
          if (message == WM_JOB_DONE) {
              finished(id);
          }
      })) {
    if (workers == 0) {
        // hardware_concurrency() may return 0 when the count is unknown.
        workers = std::max(1U, std::thread::hardware_concurrency());
    }
    int nice = NO_PRIORITY_CHANGE;
    if (lowerPriority > 0) {
        // The maker's own nice value (errno tells a failure from -1, a valid value).
        errno = 0;
        const int own = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        if (errno == 0) {
            // From nice 0, lowering by 5 gives 5 and lowering by 40 gives 19.
            nice = std::min(own + lowerPriority, 19);
        }
    }
    for (unsigned i = 0; i < workers; ++i) {
        m_workers.emplace_back([this, nice] { run(nice); });
    }
}

WorkerPool::~WorkerPool() {
    {
        // Set under the lock, or a worker about to sleep could miss the wake-up and join() would
        // never return.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_queue.clear();
    }
    m_wake.notify_all();
    for (auto& worker : m_workers) {
        worker.join();
    }
}

void WorkerPool::submit(std::function<void()> work, std::function<void()> done) {
    const std::uint64_t id = m_nextId++;
    m_waiting.emplace(id, std::move(done));
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(Job{id, std::move(work)});
    }
    m_wake.notify_one();
}

void WorkerPool::run(int nice) {
    if (nice != NO_PRIORITY_CHANGE) {
        // On Linux a thread id names one thread here, not its whole process.
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice);
    }
    const MessagePort port = m_results->port();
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
        // Runs unlocked, so other workers can take jobs meanwhile. An exception leaving work would
        // end the program.
        job.work();
        port.PostMessage(WM_JOB_DONE, static_cast<std::uintptr_t>(job.id));
    }
}

void WorkerPool::finished(std::uint64_t id) {
    auto waiting = m_waiting.find(id);
    if (waiting == m_waiting.end()) {
        return;
    }
    auto done = std::move(waiting->second);
    // Erased before the call, because done may submit again and change the map.
    m_waiting.erase(waiting);
    done();
}

} // namespace platform::sync
