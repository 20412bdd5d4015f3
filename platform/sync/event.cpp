/*
 * Builds the event from a flag under a mutex and a condition variable: Set raises the flag and
 * wakes waiters, and Wait sleeps until it sees the flag.
 */
#include "platform/sync/event.h"

#include <chrono>

namespace platform::sync {

Event::Event(EventReset reset, bool initiallySet) : m_reset(reset), m_set(initiallySet) {}

void Event::Set() {
    {
        std::lock_guard lock(m_lock);
        m_set = true;
    }
    if (m_reset == EventReset::Auto) {
        m_changed.notify_one();
    } else {
        m_changed.notify_all();
    }
}

void Event::Reset() {
    std::lock_guard lock(m_lock);
    m_set = false;
}

bool Event::IsSet() const {
    std::lock_guard lock(m_lock);
    return m_set;
}

bool Event::Wait(int timeoutMs) {
    std::unique_lock lock(m_lock);
    const auto isSet = [this] { return m_set; };
    bool got;
    if (timeoutMs < 0) {
        m_changed.wait(lock, isSet);
        got = true;
    } else {
        got = m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), isSet);
    }
    // Still under the lock, so no second waiter can see the same Set.
    if (got && m_reset == EventReset::Auto) {
        m_set = false;
    }
    return got;
}

} // namespace platform::sync
