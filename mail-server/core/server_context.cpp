#include "mail-server/core/server_context.h"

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

void ServerContext::NoteThisEvent(const std::string& text) {
    lastEventText = text;
    if (eventSink) {
        eventSink(text);
    }
}

} // namespace mail
