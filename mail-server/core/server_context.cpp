#include "mail-server/core/server_context.h"

#include "platform/core/memory.h"

#include <algorithm>
#include <utility>

namespace mail {

void SessionSlots::fill() {
    for (int n = 0; n <= MAX_SESSIONS; ++n) {
        m_entries[n] = n;
    }
}

int SessionSlots::firstFree() const {
    for (int n = 1; n <= MAX_SESSIONS; ++n) {
        if (m_entries[n] != 0) {
            return n;
        }
    }
    return 0;
}

bool SessionSlots::inUse(int slot) const { return slot >= 1 && slot <= MAX_SESSIONS && m_entries[slot] == 0; }

void SessionSlots::take(int slot) {
    if (slot >= 1 && slot <= MAX_SESSIONS) {
        m_entries[slot] = 0;
    }
}

void SessionSlots::release(int slot) {
    if (slot >= 1 && slot <= MAX_SESSIONS) {
        m_entries[slot] = slot;
    }
}

bool PeerConnections::take(const std::string& peer, TimePoint now) {
    const auto found = m_counts.find(peer);
    const int count = found == m_counts.end() ? 0 : found->second;
    const int free = MAX_SESSIONS - m_held;
    if (free <= 0) {
        return false;
    }
    if (free <= m_limits.reserved && (count > 0 || failedRecently(peer, now))) {
        return false;
    }
    const int limit = m_held >= m_limits.busyFrom ? std::min(m_limits.perPeer, m_limits.perPeerWhenBusy)
                                                   : m_limits.perPeer;
    if (count >= limit) {
        return false;
    }
    ++m_counts[peer];
    ++m_held;
    return true;
}

void PeerConnections::release(const std::string& peer) {
    const auto found = m_counts.find(peer);
    if (found == m_counts.end()) {
        return;
    }
    --m_held;
    if (--found->second <= 0) {
        m_counts.erase(found);
    }
}

void PeerConnections::noteFailure(const std::string& peer, TimePoint now) {
    if (m_failures.size() >= PEER_FAILURE_ADDRESSES && m_failures.find(peer) == m_failures.end()) {
        std::erase_if(m_failures, [now](const auto& entry) { return now - entry.second > PEER_FAILURE_MEMORY; });
        if (m_failures.size() >= PEER_FAILURE_ADDRESSES) {
            m_failures.erase(std::min_element(m_failures.begin(), m_failures.end(),
                                              [](const auto& a, const auto& b) { return a.second < b.second; }));
        }
    }
    m_failures[peer] = now;
}

bool PeerConnections::failedRecently(const std::string& peer, TimePoint now) const {
    const auto found = m_failures.find(peer);
    return found != m_failures.end() && now - found->second <= PEER_FAILURE_MEMORY;
}

void ServerContext::NoteThisEvent(const std::string& text) {
    lastEventText = text;
    if (eventSink) {
        eventSink(text);
        return;
    }
    if (pendingEvents.size() >= MAX_PENDING_EVENTS) {
        pendingEvents.erase(pendingEvents.begin());
    }
    pendingEvents.push_back(text);
}

bool ServerContext::holdMessageMemory(long long delta) {
    if (delta > 0 && messageMemory + delta > messageMemoryLimit) {
        return false;
    }
    messageMemory += delta;
    messageBurst = std::max(messageBurst, messageMemory);
    if (messageMemory <= 0 && std::exchange(messageBurst, 0) >= MESSAGE_MEMORY_BURST) {
        // A burst of large messages has ended: the heap (and the workers' heaps) would keep what
        // they took.
        platform::returnFreeMemory();
    }
    return true;
}

} // namespace mail
