#pragma once
// One object's jobs on a WorkerPool, one at a time. The state the jobs work on lives in a block
// shared with the running job, so that it outlives its owner while a worker still holds it; the
// owner touches it only between jobs (or through fields safe to share, such as an atomic flag).
// A job's done handler runs on the pool's thread, from its event loop, only while this object
// lives: an owner that goes away with its jobs running is never called back. Used from the pool's
// thread only.

#include "platform/sync/worker_pool.h"

#include <functional>
#include <memory>
#include <utility>

namespace platform::sync {

template <typename State>
class SerialJobs final {
public:
    SerialJobs(std::shared_ptr<WorkerPool> pool, std::shared_ptr<State> state)
        : m_pool(std::move(pool)), m_state(std::move(state)) {}
    SerialJobs(const SerialJobs&) = delete;
    SerialJobs& operator=(const SerialJobs&) = delete;

    // A job was started and its done handler has not run yet.
    bool running() const { return m_running; }
    State& state() { return *m_state; }
    const State& state() const { return *m_state; }

    // Runs work(state) on a worker; done runs afterwards from the event loop, with running() false
    // again. Only while no job runs.
    void run(std::function<void(State&)> work, std::function<void()> done) {
        m_running = true;
        m_pool->submit([state = m_state, work = std::move(work)] { work(*state); },
                       [this, alive = std::weak_ptr<bool>(m_alive), done = std::move(done)] {
                           if (alive.expired()) {
                               return;
                           }
                           m_running = false;
                           done();
                       });
    }

private:
    std::shared_ptr<WorkerPool> m_pool;
    std::shared_ptr<State> m_state;
    bool m_running = false;
    // Gone with this object: a done handler that finds it expired does nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace platform::sync
