/*
 * Keeps the session slots and decides which peers may use them, passes events to a sink or a
 * bounded queue, and counts the memory messages hold. A slot is first taken, then admitted, which
 * counts it for its peer if the limits allow. Noted failures matter to admit only when few slots
 * are left.
 */
#include "mail-server/core/server_context.h"

#include "platform/core/memory.h"

#include <algorithm>
#include <utility>

namespace mail {

void SessionSlots::fill() { m_slots.fill(Slot{}); }

// Slots are numbered from 1, so 0 can mean that none is free.
int SessionSlots::firstFree() const {
    for (int n = 1; n <= MAX_SESSIONS; ++n) {
        if (!m_slots[n].taken) {
            return n;
        }
    }
    return 0;
}

bool SessionSlots::inUse(int slot) const { return slot >= 1 && slot <= MAX_SESSIONS && m_slots[slot].taken; }

void SessionSlots::take(int slot) {
    if (slot >= 1 && slot <= MAX_SESSIONS) {
        // Taken but not yet counted: the slot weighs on no limit until admit accepts it.
        m_slots[slot] = Slot{true, false, {}};
    }
}

void SessionSlots::release(int slot) {
    if (slot >= 1 && slot <= MAX_SESSIONS) {
        m_slots[slot] = Slot{};
    }
}

int SessionSlots::held() const {
    return static_cast<int>(std::count_if(m_slots.begin(), m_slots.end(), [](const Slot& s) { return s.counted; }));
}

int SessionSlots::heldBy(const std::string& peer) const {
    return static_cast<int>(
        std::count_if(m_slots.begin(), m_slots.end(), [&peer](const Slot& s) { return s.counted && s.peer == peer; }));
}

// Counts a taken slot once; a second call for it returns false. With reserved at 4 and 4 slots
// free, a peer that already has a session or failed recently is refused, while a newcomer may
// pass.
bool SessionSlots::admit(int slot, const std::string& peer, TimePoint now) {
    if (!inUse(slot) || m_slots[slot].counted) {
        return false;
    }
    const int held = this->held();
    const int count = heldBy(peer);
    const int free = MAX_SESSIONS - held;
    if (free <= 0) {
        return false;
    }
    if (free <= m_limits.reserved && (count > 0 || failedRecently(peer, now))) {
        return false;
    }
    // With perPeer 8 and perPeerWhenBusy 3, a peer may have 8 sessions until held reaches
    // busyFrom, then 3.
    const int limit = held >= m_limits.busyFrom ? std::min(m_limits.perPeer, m_limits.perPeerWhenBusy)
                                                : m_limits.perPeer;
    if (count >= limit) {
        return false;
    }
    m_slots[slot].counted = true;
    m_slots[slot].peer = peer;
    return true;
}

// The slot stays taken until release, but no longer counts against its peer or the total.
void SessionSlots::dismiss(int slot) {
    if (inUse(slot)) {
        m_slots[slot].counted = false;
    }
}

void SessionSlots::noteFailure(const std::string& peer, TimePoint now) {
    // Only a new peer can grow the map. When it is full, expired entries go first, and the oldest
    // one if that freed nothing.
    if (m_failures.size() >= PEER_FAILURE_ADDRESSES && m_failures.find(peer) == m_failures.end()) {
        std::erase_if(m_failures, [now](const auto& entry) { return now - entry.second > PEER_FAILURE_MEMORY; });
        if (m_failures.size() >= PEER_FAILURE_ADDRESSES) {
            m_failures.erase(std::min_element(m_failures.begin(), m_failures.end(),
                                              [](const auto& a, const auto& b) { return a.second < b.second; }));
        }
    }
    m_failures[peer] = now;
}

bool SessionSlots::failedRecently(const std::string& peer, TimePoint now) const {
    const auto found = m_failures.find(peer);
    return found != m_failures.end() && now - found->second <= PEER_FAILURE_MEMORY;
}

void ServerContext::NoteThisEvent(const std::string& text) {
    lastEventText = text;
    if (eventSink) {
        eventSink(text);
        return;
    }
    // Without a sink the oldest waiting event makes room for the new one.
    if (pendingEvents.size() >= MAX_PENDING_EVENTS) {
        pendingEvents.erase(pendingEvents.begin());
    }
    pendingEvents.push_back(text);
}

// A refused hold changes nothing; a negative delta gives memory back and is never refused.
bool ServerContext::holdMessageMemory(long long delta) {
    if (delta > 0 && messageMemory + delta > messageMemoryLimit) {
        return false;
    }
    messageMemory += delta;
    messageBurst = std::max(messageBurst, messageMemory);
    // The peak is cleared only when the total is back at zero, so holds of 30 and 20 given back
    // together are judged as a burst of 50.
    if (messageMemory <= 0 && std::exchange(messageBurst, 0) >= MESSAGE_MEMORY_BURST) {
        // A burst of large messages has ended: the heap (and the workers' heaps) would keep what
        // they took.
        platform::returnFreeMemory();
    }
    return true;
}

} // namespace mail
