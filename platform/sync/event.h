#pragma once
// Events for threads of one process, as worker threads wait on them: set, reset, and a wait
// bounded in time. An auto-reset event lets one waiter through per Set and clears itself; a
// manual-reset event stays set until Reset.

#include <condition_variable>
#include <mutex>

namespace platform::sync {

enum class EventReset { Auto, Manual };

class Event final {
public:
    explicit Event(EventReset reset = EventReset::Auto, bool initiallySet = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;
    // True when the event was (or became) set within timeoutMs (0: look once; negative: wait
    // without end). An auto-reset event is cleared by the wait that sees it.
    bool Wait(int timeoutMs);

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    const EventReset m_reset;
    bool m_set;
};

} // namespace platform::sync
