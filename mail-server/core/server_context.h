#pragma once
// The state of the running mail server that its parts share: the open databases, the settings
// read at start, the banner, the event log's sink and the session slot tables. One object per
// program, made by the start-up and handed to every part that needs it.

#include "mail-server/core/mail_database.h"
#include "mail-server/core/server_settings.h"
#include "platform/files/atomic_file.h"

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform::sync {
class WorkerPool;
}

namespace mail {

inline constexpr int MAX_SESSIONS = 100;
inline constexpr std::size_t MAX_PENDING_EVENTS = 1000;
// The most message text all SMTP sessions together hold in memory while receiving; past it a
// message gets 452 and the client tries again later.
inline constexpr long long MAX_MESSAGE_MEMORY = 256LL * 1024 * 1024;
// When the message text in transit falls back to nothing after a burst of this much (held at
// once, or written to files meanwhile), the server gives the freed memory back to the system.
inline constexpr long long MESSAGE_MEMORY_BURST = 16LL * 1024 * 1024;
inline constexpr const char* SERVER_BANNER = "Tarvex Mail Server Ver 1.0";

class PasswordCheckPool;
class MessageCommits;
class MessageReads;

// How the slots of one service are shared between client addresses, so that a few addresses
// cannot take them all: each address holds at most MAX_CONNECTIONS_PER_PEER sessions, fewer
// (MAX_CONNECTIONS_PER_PEER_WHEN_BUSY) once BUSY_SESSIONS are in use, and the last
// RESERVED_SESSIONS slots go only to an address that holds none yet and has no recent failure (a
// failed log-in, a session closed for its errors or for taking too long to log in). Loopback
// addresses are counted like any other: each 127.x.y.z is an address of its own.
inline constexpr int MAX_CONNECTIONS_PER_PEER = 10;
inline constexpr int MAX_CONNECTIONS_PER_PEER_WHEN_BUSY = 3;
inline constexpr int BUSY_SESSIONS = MAX_SESSIONS / 2;
inline constexpr int RESERVED_SESSIONS = MAX_SESSIONS / 5;
// A failure of an address counts this long; at most this many addresses are remembered.
inline constexpr std::chrono::minutes PEER_FAILURE_MEMORY{15};
inline constexpr std::size_t PEER_FAILURE_ADDRESSES = 4096;

struct AdmissionLimits {
    int perPeer = MAX_CONNECTIONS_PER_PEER;
    int perPeerWhenBusy = MAX_CONNECTIONS_PER_PEER_WHEN_BUSY;
    int busyFrom = BUSY_SESSIONS;
    int reserved = RESERVED_SESSIONS;
};

// The sessions of one service: slots 1..MAX_SESSIONS, each free or taken by a session, and the
// client address a taken slot's session is counted for once admitted (the rules above), with the
// addresses' recent failures. Every count (slots in use, sessions admitted, an address's sessions)
// is read from the one slot table, so none can drift from another.
class SessionSlots final {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    SessionSlots() = default;
    explicit SessionSlots(AdmissionLimits limits) : m_limits(limits) {}
    void setLimits(AdmissionLimits limits) { m_limits = limits; }
    const AdmissionLimits& limits() const { return m_limits; }

    // Frees every slot.
    void fill();
    // The lowest free slot, or 0 when every slot is in use.
    int firstFree() const;
    bool inUse(int slot) const;
    void take(int slot);
    // Frees the slot; its session no longer counts for its address.
    void release(int slot);

    // Counts the session of a taken slot as one of the peer's; false (nothing counted) when the
    // rules above refuse it.
    bool admit(int slot, const std::string& peer, TimePoint now = std::chrono::steady_clock::now());
    // The session's connection closed: it no longer counts for its address, while its slot stays
    // taken until release.
    void dismiss(int slot);
    // The peer failed to log in, or a session of it was closed for its errors or its slowness.
    void noteFailure(const std::string& peer, TimePoint now = std::chrono::steady_clock::now());
    bool failedRecently(const std::string& peer, TimePoint now = std::chrono::steady_clock::now()) const;
    // Sessions admitted now, of every address.
    int held() const;

private:
    struct Slot {
        bool taken = false;
        bool counted = false; // admitted, for peer, until dismissed or released
        std::string peer;
    };
    // How many admitted sessions peer holds.
    int heldBy(const std::string& peer) const;

    std::array<Slot, MAX_SESSIONS + 1> m_slots{};
    AdmissionLimits m_limits;
    std::map<std::string, TimePoint> m_failures; // the last failure of each address
};

// How long a session may take to log in (POP3) or to name its first sender (SMTP) before it is
// closed, counted from its acceptance; honest clients need milliseconds.
inline constexpr std::chrono::seconds POP3_LOGIN_TIME_LIMIT{60};
inline constexpr std::chrono::seconds SMTP_MAIL_TIME_LIMIT{120};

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
    // Octets of message text of the burst since messageMemory was last nothing: the most held at
    // once, and what went to files meanwhile.
    long long messageBurst = 0;
    std::chrono::milliseconds pop3LoginTimeLimit{POP3_LOGIN_TIME_LIMIT};
    std::chrono::milliseconds smtpMailTimeLimit{SMTP_MAIL_TIME_LIMIT};
    // Mailboxes that a POP3 session holds; a second session is refused while one holds it.
    std::set<std::string> heldMailboxes;
    // The lock on the data folder, held while the server runs so that no second server (whatever
    // its environment) opens the same databases.
    std::optional<platform::files::FileLock> folderLock;
    // The workers of the POP3 password checks, made when the POP3 service starts (or by the first
    // check).
    std::shared_ptr<PasswordCheckPool> passwordChecks;
    // The workers that seal large received messages into their files, made by the first such
    // message.
    std::shared_ptr<platform::sync::WorkerPool> bodyWrites;
    // The workers that read and open large messages' files for POP3, chunk by chunk, made by the
    // first such retrieval.
    std::shared_ptr<platform::sync::WorkerPool> bodyReads;
    // The group commit of received messages, made by the first SMTP message.
    std::shared_ptr<MessageCommits> messageCommits;
    // The workers and connections that read retrieved messages' rows, made by the first RETR or TOP.
    std::shared_ptr<MessageReads> messageReads;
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
    // Counts delta more octets (fewer when negative) of message text held by the SMTP sessions;
    // false, and nothing counted, when that would pass messageMemoryLimit. Once it falls back to
    // nothing after a burst of MESSAGE_MEMORY_BURST, the heap's free pages go back to the system.
    bool holdMessageMemory(long long delta);
    // Octets of message text that went to files instead of memory, for the size of the burst.
    void noteMessageTextToFile(long long octets) { messageBurst += octets; }
};

} // namespace mail
