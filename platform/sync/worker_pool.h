#pragma once
// Work off the event loop: a few worker threads run jobs, and each job's done handler runs later
// on the thread that made the pool, from its event loop, so that thread never waits for a job.
// Workers of long, CPU-bound jobs can run at a lower scheduling priority than the thread that made
// the pool, so that while they fill every core its event loop still gets a core as soon as it wakes.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::sync {

class MessageReceiver;

class WorkerPool final {
public:
    // workers 0: one per core, at least one. lowerPriority: how many nice levels below the
    // making thread's the workers run (0: the same; the Linux nice value is per thread, and it
    // stops at 19). A worker that cannot lower its priority runs at the making thread's.
    explicit WorkerPool(unsigned workers = 0, int lowerPriority = 0);
    // Stops the workers after the jobs they are running; jobs not yet started are dropped, and
    // no done handler runs any more.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs work on a worker; done runs afterwards on this pool's thread, from the event loop
    // (never inside this call).
    void submit(std::function<void()> work, std::function<void()> done);

    unsigned workerCount() const { return static_cast<unsigned>(m_workers.size()); }

private:
    struct Job {
        std::uint64_t id;
        std::function<void()> work;
    };

    void run(int nice);
    void finished(std::uint64_t id);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_queue;
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
    std::unique_ptr<MessageReceiver> m_results;
    // Below: only on the pool's own thread.
    std::uint64_t m_nextId = 1;
    std::map<std::uint64_t, std::function<void()>> m_waiting;
};

} // namespace platform::sync
