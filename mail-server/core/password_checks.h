#pragma once
// Password checks off the event loop: the layer's worker pool runs the slow hash comparisons, and
// each result comes back to the thread that made the pool, through its event loop, so sessions
// never wait for one another's checks. Each worker has a check process of its own
// (PasswordCheckProcess) that does the hash work, so the checks' memory never touches the server's
// address space; the processes and the workers run PASSWORD_CHECK_LOWER_PRIORITY nice levels below
// the event loop's thread: a burst of log-ins fills every core with hash work, and the sessions'
// other commands must still be answered at once. The pool also keeps the failed log-ins per peer
// address, from which the delay before a failure's reply grows.
//
// Making the pool also keeps the event-loop thread's heap from growing and shrinking in small steps
// (HEAP_GROWTH_STEP, HEAP_TRIM_THRESHOLD, HEAP_OWN_MAPPING_FROM): each step holds the address-space
// lock, which a storm of new sessions should not wait for. The server makes its pool when the POP3
// service starts, so that neither the threads nor the processes are made during a storm.

#include "mail-server/core/password_check_process.h"
#include "platform/sync/worker_pool.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mail {

// How many nice levels below the thread that makes the pool its hash workers run.
inline constexpr int PASSWORD_CHECK_LOWER_PRIORITY = 10;
// The event-loop thread's heap grows by at least this much at a time, shrinks only once this much
// at its top is free, and takes blocks under the last size from itself rather than from mappings of
// their own.
inline constexpr int HEAP_GROWTH_STEP = 32 * 1024 * 1024;
inline constexpr int HEAP_TRIM_THRESHOLD = 128 * 1024 * 1024;
inline constexpr int HEAP_OWN_MAPPING_FROM = 4 * 1024 * 1024;
// Failed log-ins of one peer address are remembered this long after the last one.
inline constexpr std::chrono::minutes LOGIN_FAILURE_MEMORY{15};
// The most peer addresses remembered; past it the oldest are forgotten.
inline constexpr std::size_t LOGIN_FAILURE_PEERS = 4096;
// The delay before the reply to the n-th failed log-in of a peer (the last one for every later).
inline constexpr std::chrono::milliseconds LOGIN_FAILURE_DELAYS[] = {
    std::chrono::milliseconds(250), std::chrono::milliseconds(500), std::chrono::milliseconds(1000),
    std::chrono::milliseconds(2000), std::chrono::milliseconds(4000), std::chrono::milliseconds(8000)};

class PasswordCheckPool final {
public:
    // workers 0: one per core, at least one. Destroying the pool drops the checks not yet done;
    // their done handlers never run, and ends the check processes.
    explicit PasswordCheckPool(unsigned workers = 0);
    ~PasswordCheckPool();

    // Runs check on a worker with a check process of its own; done(its result) runs later on this
    // pool's thread, from the event loop (never inside this call). The result is nothing when the
    // check could not be made (its process ended or did not answer).
    void submit(std::function<std::optional<bool>(PasswordHasher&)> check,
                std::function<void(std::optional<bool> matched)> done);

    unsigned workerCount() const { return m_workers.workerCount(); }
    // The check processes' ids (0 for one that failed and is made again at its next check); for
    // tests. Only while no check runs.
    std::vector<pid_t> processIds() const;

    // Notes a failed log-in from the peer; returns the delay before its reply.
    std::chrono::milliseconds noteFailure(const std::string& peer,
                                          std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    // A successful log-in from the peer forgets its failures.
    void noteSuccess(const std::string& peer);

private:
    struct Failures {
        std::size_t count = 0;
        std::chrono::steady_clock::time_point last;
    };

    std::unique_ptr<PasswordCheckProcess> takeProcess();
    void giveBack(std::unique_ptr<PasswordCheckProcess> process);

    // One check process per worker; a worker takes one for each check and gives it back.
    mutable std::mutex m_processesMutex;
    std::vector<std::unique_ptr<PasswordCheckProcess>> m_idle;
    // Declared after the processes: its workers stop before the processes go.
    platform::sync::WorkerPool m_workers;
    // Only on the pool's own thread.
    std::map<std::string, Failures> m_failures;
};

} // namespace mail
