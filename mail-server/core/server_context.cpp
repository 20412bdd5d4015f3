#include "mail-server/core/server_context.h"

#include "platform/net/networks.h"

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

PeerConnections::PeerConnections()
    : m_exempt([](const std::string& peer) { return platform::net::isLoopbackAddress(peer); }) {}

bool PeerConnections::take(const std::string& peer) {
    if (m_exempt && m_exempt(peer)) {
        return true;
    }
    int& count = m_counts[peer];
    if (count >= m_limit) {
        if (count == 0) {
            m_counts.erase(peer);
        }
        return false;
    }
    ++count;
    return true;
}

void PeerConnections::release(const std::string& peer) {
    const auto found = m_counts.find(peer);
    if (found != m_counts.end() && --found->second <= 0) {
        m_counts.erase(found);
    }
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

} // namespace mail
