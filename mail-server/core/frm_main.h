#pragma once
// The server's main window: it starts the POP3 and SMTP listeners, gives every accepted
// connection its own session in a slot, shows the event log, sweeps idle sessions away, hands the
// dial settings to the scheduler, and runs the orderly shutdown when it closes.

#include "hyperlink-label/navlabel.h"
#include "mail-server/core/server_context.h"
#include "platform/com/control_host.h"
#include "platform/net/winsock.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "platform/ui/messages.h"

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mail {

struct MailForms;
class frmPOP3Server;
class frmSMTPServer;

inline constexpr int SWEEP_INTERVAL_MS = 65535;
// Idle times after which the sweep closes a session (RFC 1939 section 3, RFC 5321 4.5.3.2.7).
inline constexpr std::chrono::seconds POP3_IDLE_LIMIT{600};
inline constexpr std::chrono::seconds SMTP_IDLE_LIMIT{300};
// The event log keeps its newest lines within this many characters.
inline constexpr std::size_t EVENT_LOG_LIMIT = 65535;
inline constexpr int EVENT_LOG_DELAY_MS = 250;
// Lines noted before the box is next shown past which they join the log at once.
inline constexpr std::size_t EVENT_LOG_PENDING_LIMIT = 1000;
// At shutdown, the longest the server waits for the messages whose commit has begun, so that
// their senders are told they are stored before the sessions close.
inline constexpr std::chrono::seconds SHUTDOWN_COMMIT_WAIT{15};
inline constexpr const char* NO_LISTENER_TEXT = "Neither POP3 nor SMTP can listen; the server stops";
inline constexpr const char* SUPPORT_LINK_TITLE = "Need Support? Click HERE";
inline constexpr const char* SUPPORT_LINK_MISSING_TEXT = "The support link cannot be shown: ";

// Says in the event log (and, head-less, on standard error) that the support link of a window
// could not be made and why; the window works without it.
void noteMissingSupportLink(ServerContext& ctx, const platform::com::ControlHost& link);

inline constexpr const char* POP3_BUSY_REPLY = "-ERR Server busy, too many connections; try again later\r\n";
inline constexpr const char* SMTP_BUSY_REPLY = "421 Service not available, too many connections; try again later\r\n";

class frmMain final : public platform::ui::Form {
public:
    explicit frmMain(MailForms& forms);
    ~frmMain() override;

    // Where the listeners listen; set before the window loads. Port 0 takes any free port (read
    // it back from Winsock1/Winsock2.LocalPort()); an empty address means every interface.
    int Pop3Port = 110;
    int SmtpPort = 25;
    std::string ListenAddress;
    // Each event-log line also goes to standard output: on a head-less server nobody sees the
    // window, so the log is read there.
    bool EchoEvents = false;
    // Lines the start-up has for the event log (settings it had to replace), written after
    // "Server Started ".
    std::vector<std::string> StartupNotes;
    // The clock of the idle sweep (tests move it on).
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };

    // Writes one line on top of the event log: the time of day, " > ", the text. The box shows
    // new lines within EVENT_LOG_DELAY_MS (so a busy server does not redraw it for every
    // message); standard output, when echoed, gets each line at once.
    void NoteThisEvent(const std::string& text);
    // Shows lines not yet in the box now.
    void ShowEventLog();
    // The sweep of the timer tmrSplash: unloads sessions idle past their limit.
    void tmrSplash_Timer();

    platform::ui::Image Image2{*this};
    platform::ui::TextBox Text1{*this, platform::ui::TextLines::Multi, platform::ui::ScrollBars::Both};
    platform::com::ControlHost Navlabel1{*this,
                                         navlabel::NAVLABEL_CLSID,
                                         "Navlabel1",
                                         platform::com::PropertyBag{{"title", SUPPORT_LINK_TITLE}},
                                         120,
                                         5700,
                                         3270,
                                         300};
    platform::ui::CommandButton cmdControlPanel{*this};
    platform::ui::CommandButton cmdClearText{*this};
    platform::ui::CommandButton cmdClose{*this};
    platform::ui::Timer tmrSplash{*this};
    platform::ui::Timer tmrEventLog{*this}; // shows new event-log lines in Text1
    platform::net::Winsock Winsock1; // POP3 listener
    platform::net::Winsock Winsock2; // SMTP listener
    platform::ui::Menu mnuPOP{*this, "Menu"};
    platform::ui::Menu mnuDialNow{mnuPOP, "Dial &Now"};
    platform::ui::Menu mnuSep1{mnuPOP, "-"};
    platform::ui::Menu mnuDisconnect{mnuPOP, "&Disconnect"};
    platform::ui::Menu mnuSep2{mnuPOP, "-"};
    platform::ui::Menu mnuAbout{mnuPOP, "A&bout"};
    platform::ui::Menu mnuSep3{mnuPOP, "-"};
    platform::ui::Menu mnuQuit{mnuPOP, "&Quit"};

    // Entry n is the session of slot n (1..100); entry 0 stays empty.
    std::array<std::unique_ptr<frmPOP3Server>, MAX_SESSIONS + 1> Pop3Sessions;
    std::array<std::unique_ptr<frmSMTPServer>, MAX_SESSIONS + 1> SmtpSessions;

protected:
    void Form_Load() override;
    void Form_Unload(int& Cancel) override;

private:
    void StartServer();
    void startListener(platform::net::Winsock& listener, int port, const char* kind);
    void Winsock1_ConnectionRequest(long requestId);
    void Winsock2_ConnectionRequest(long requestId);
    void Winsock_Error(long number);
    // Gives the connection the lowest free slot's new session, or says busy and closes it.
    template <typename Session>
    void acceptSession(SessionSlots& slots, std::array<std::unique_ptr<Session>, MAX_SESSIONS + 1>& sessions,
                       long requestId, const char* busyReply);
    void cmdControlPanel_Click();
    void cmdClearText_Click();
    void cmdClose_Click();
    void mnuDialNow_Click();
    void mnuDisconnect_Click();
    void mnuAbout_Click();
    void mnuQuit_Click();
    // Destroys sessions that have unloaded (posted from their unload, run later).
    void reapSessions();
    // Lets the group commits that have begun end and answer their messages (bounded).
    void finishBegunCommits();
    void loadFailed(const platform::Error& error);
    void clearEventLog();

    MailForms& m_forms;
    ServerContext& m_ctx;
    platform::ui::MessageReceiver m_reaper;
    // Puts the lines noted since the box was last shown on top of m_eventLog.
    void takeNewEvents();

    std::string m_eventLog; // the log as Text1 shows it once tmrEventLog has run
    std::vector<std::string> m_newEvents; // lines noted since, oldest first
    std::string m_unshownEvents; // the top of m_eventLog that Text1 does not show yet
    // Unloaded sessions whose slot was taken again before they were destroyed.
    std::vector<std::unique_ptr<platform::ui::Form>> m_retired;
};

} // namespace mail
