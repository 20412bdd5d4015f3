#pragma once
// The state of the running mail server that its parts share: the open databases, the settings
// read at start, the banner, the event log's sink and the session slot tables. One object per
// program, made by the start-up and handed to every part that needs it.

#include "mail-server/core/mail_database.h"
#include "mail-server/core/server_settings.h"
#include "platform/files/atomic_file.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform::ui {
class WorkerPool;
}

namespace mail {

inline constexpr int MAX_SESSIONS = 100;
inline constexpr std::size_t MAX_PENDING_EVENTS = 1000;
// The most message text all SMTP sessions together hold in memory while receiving; past it a
// message gets 452 and the client tries again later.
inline constexpr long long MAX_MESSAGE_MEMORY = 256LL * 1024 * 1024;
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

class PasswordCheckPool;
class MessageCommits;

// Connections one client address may hold of one service (RFC 5321 and POP3 servers commonly
// limit them), so that a single client cannot take every slot.
inline constexpr int MAX_CONNECTIONS_PER_PEER = 10;

// The open connections of one service per client address. Exempt addresses (loopback: the
// machine's own programs) are never counted or refused.
class PeerConnections final {
public:
    // Loopback exempt, MAX_CONNECTIONS_PER_PEER each.
    PeerConnections();
    PeerConnections(std::function<bool(const std::string&)> exempt, int limit)
        : m_exempt(std::move(exempt)), m_limit(limit) {}
    // Counts a new connection of the peer; false (nothing counted) when it holds the limit.
    bool take(const std::string& peer);
    void release(const std::string& peer);

private:
    std::function<bool(const std::string&)> m_exempt;
    int m_limit = MAX_CONNECTIONS_PER_PEER;
    std::map<std::string, int> m_counts;
};

// Where one of this server's services listens: the bound address ("" for every interface) and
// the port (0 while it does not listen).
struct ListenerAddress {
    std::string address;
    int port = 0;
};

struct ServerContext {
    MailDatabases dbs;
    ServerSettings settings;
    InstallationSettings installation;
    std::string serverBanner;
    std::string lastEventText;
    ListenerAddress smtpListener;
    // No display: nobody can use a window, so a start that needs one has failed.
    bool headless = false;
    SessionSlots pop3Slots;
    SessionSlots smtpSlots;
    // Message text the SMTP sessions hold now, in octets (see MAX_MESSAGE_MEMORY).
    long long messageMemory = 0;
    long long messageMemoryLimit = MAX_MESSAGE_MEMORY;
    PeerConnections pop3Peers;
    PeerConnections smtpPeers;
    // Mailboxes that a POP3 session holds; a second session is refused while one holds it.
    std::set<std::string> heldMailboxes;
    // The lock on the data folder, held while the server runs so that no second server (whatever
    // its environment) opens the same databases.
    std::optional<platform::files::FileLock> folderLock;
    // The workers of the POP3 password checks, made by the first check.
    std::shared_ptr<PasswordCheckPool> passwordChecks;
    // The workers that seal large received messages into their files, made by the first such
    // message.
    std::shared_ptr<platform::ui::WorkerPool> bodyWrites;
    // The group commit of received messages, made by the first SMTP message.
    std::shared_ptr<MessageCommits> messageCommits;
    // True while a distribution pass runs, so that none starts inside another.
    bool distributing = false;
    // True while the provider session runs: it holds outbox ids read at its start, so the
    // compaction (which renumbers them) waits, and the administration deletes no mailbox or
    // outbox row and restores no database meanwhile.
    bool providerSession = false;
    // Where event-log lines go; the main window sets it. Lines noted before it is set (the
    // start-up's distribution) wait in pendingEvents, the newest MAX_PENDING_EVENTS of them.
    std::function<void(const std::string&)> eventSink;
    std::vector<std::string> pendingEvents;
    // Called after the compaction reopened MailDb: rows read before from the old connection are
    // closed and their ids may have changed. The administration's windows read theirs again.
    std::function<void()> mailDbReopened;

    // Puts text into LastEventText and writes it to the event log.
    void NoteThisEvent(const std::string& text);
};

} // namespace mail
