#pragma once
// The state of the running mail server that its parts share: the open databases, the settings
// read at start, the banner, the event log's sink and the session slot tables. One object per
// program, made by the start-up and handed to every part that needs it.

#include "mail-server/core/mail_database.h"
#include "mail-server/core/server_settings.h"

#include <array>
#include <functional>
#include <set>
#include <string>

namespace mail {

inline constexpr int MAX_SESSIONS = 100;
inline constexpr const char* SERVER_BANNER = "Tarvex Mail Server Ver 1.0";

// Slots 1..MAX_SESSIONS of one kind of session. Entry n holds n while slot n is free, 0 while a
// session occupies it.
class SessionSlots final {
public:
    SessionSlots() { fill(); }
    void fill();
    // The lowest free slot, or 0 when every slot is in use.
    int firstFree() const;
    bool inUse(int slot) const;
    void take(int slot);
    void release(int slot);

private:
    std::array<int, MAX_SESSIONS + 1> m_entries{};
};

struct ServerContext {
    MailDatabases dbs;
    ServerSettings settings;
    InstallationSettings installation;
    std::string serverBanner;
    std::string lastEventText;
    SessionSlots pop3Slots;
    SessionSlots smtpSlots;
    // Mailboxes that a POP3 session holds; a second session is refused while one holds it.
    std::set<std::string> heldMailboxes;
    // True while a distribution pass runs, so that none starts inside another.
    bool distributing = false;
    // True while the provider session (fetch and send) runs; the administration deletes no
    // mailbox or outbox row and restores no database meanwhile.
    bool providerSession = false;
    // Where event-log lines go; the main window sets it. Without it lines are dropped.
    std::function<void(const std::string&)> eventSink;

    // Puts text into LastEventText and writes it to the event log.
    void NoteThisEvent(const std::string& text);
};

} // namespace mail
