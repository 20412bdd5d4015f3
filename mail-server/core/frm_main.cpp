/*
 * Runs the mail server from load to unload, all through the window's event loop. Loading installs
 * the log sink, clears the stored shutdown flag, compacts if the flag was already false, and only
 * then opens the two listeners. Each accepted connection takes a slot number that also indexes its
 * session array; an unloaded session is destroyed later, through a posted message. Log lines pass
 * from a pending vector into two strings, the whole log and the part the text box still lacks.
 * Unloading closes the listeners, waits for begun commits, stores the flag, and closes the
 * databases before the sessions.
 */
#include "mail-server/core/frm_main.h"

#include "mail-server/administration/frm_about.h"
#include "mail-server/administration/frm_admin.h"
#include "mail-server/administration/frm_login.h"
#include "mail-server/core/compaction.h"
#include "mail-server/core/distribution.h"
#include "mail-server/core/frm_pop3_server.h"
#include "mail-server/core/frm_smtp_server.h"
#include "mail-server/core/mail_forms.h"
#include "mail-server/core/mail_main.h"
#include "mail-server/core/message_commits.h"
#include "mail-server/core/password_checks.h"
#include "mail-server/core/server_context.h"
#include "mail-server/link/frm_app_timer.h"
#include "mail-server/link/frm_isp_client.h"
#include "mail-server/link/frm_ras_dial.h"
#include "platform/core/text.h"
#include "platform/data/database.h"
#include "platform/shell/shell.h"
#include "platform/ui/application.h"
#include "platform/ui/window_icon.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>

namespace mail {

using namespace platform::data;
namespace ui = platform::ui;
namespace net = platform::net;

namespace {

constexpr unsigned WM_REAP_SESSIONS = ui::WM_USER + 1;
constexpr long ERROR_UNLOADED_WHILE_LOADING = 364;
constexpr const char* HELP_FILE = "tarvexmail.hlp";
constexpr const char* SERVER_PICTURE = "server_picture.png";

// The formatted text must fit in 63 characters plus the terminator. The longest format used here,
// date and time together, gives 19.
std::string localTime(const char* format) {
    const std::time_t t = std::time(nullptr);
    std::tm parts{};
    localtime_r(&t, &parts);
    char text[64] = {};
    std::strftime(text, sizeof text, format, &parts);
    return text;
}

// Keeps the newest lines of the log within limit characters, cutting at a line end.
std::string keepNewest(std::string log, std::size_t limit) {
    if (log.size() <= limit) {
        return log;
    }
    // The newest lines are at the front, so the tail is cut. Searching back from limit - 2 makes
    // the line end found finish within the limit: with limit 10 and "aaaa\r\nbbbb\r\n" (12
    // characters) the search from 8 finds the break at 4 and keeps 6. The subtraction is unsigned,
    // so limit must be at least 2.
    const std::size_t cut = log.rfind("\r\n", limit - 2);
    // With no line end inside the limit the result is empty, so half a line is never kept.
    log.resize(cut == std::string::npos ? 0 : cut + 2);
    return log;
}

// The Options row's NormalShutdown flag: reads it, and when it is set clears it for this run.
// Returns the flag as it was.
platform::Result<bool> takeNormalShutdown(Database& db) {
    auto rs = db.openRecordset("Options", RecordsetType::Table);
    if (!rs) {
        return rs.error();
    }
    if (rs->eof()) {
        return platform::Error{jet::NO_CURRENT_RECORD, "No current record."};
    }
    auto flag = rs->field("NormalShutdown");
    if (!flag) {
        return flag.error();
    }
    // A null flag counts as an orderly end. A flag that is already false needs no write.
    const bool wasNormal = flag->isNull() || flag->toBool();
    if (wasNormal) {
        // The flag stays false for the whole run and only an orderly unload sets it again, so a
        // run that is killed leaves false behind for the next start to find.
        if (auto s = rs->edit(); !s) {
            return s.error();
        }
        if (auto s = rs->setField("NormalShutdown", Variant(false)); !s) {
            return s.error();
        }
        if (auto s = rs->update(); !s) {
            return s.error();
        }
    }
    return wasNormal;
}

// Counterpart of takeNormalShutdown, called while the window unloads. A missing Options row is no
// error here, as there is nothing to mark, whereas the same lack at load makes the load fail.
platform::Status setNormalShutdown(Database& db) {
    auto rs = db.openRecordset("Options", RecordsetType::Table);
    if (!rs) {
        return rs.error();
    }
    if (rs->eof()) {
        return {};
    }
    if (auto s = rs->edit(); !s) {
        return s;
    }
    if (auto s = rs->setField("NormalShutdown", Variant(true)); !s) {
        return s;
    }
    return rs->update();
}

} // namespace

void noteMissingSupportLink(ServerContext& ctx, const platform::com::ControlHost& link) {
    std::string why = link.status() ? "the control was not made" : link.status().error().message;
    // Trailing dots and spaces go because the sentence continues: "Class not registered. " has to
    // become "Class not registered" before "; register the suite's controls" follows it.
    while (!why.empty() && (why.back() == '.' || why.back() == ' ')) {
        why.pop_back();
    }
    const std::string text = SUPPORT_LINK_MISSING_TEXT + why + "; register the suite's controls with scripts/register-controls";
    ctx.NoteThisEvent(text);
    if (ctx.headless) {
        std::fprintf(stderr, "tarvexmail: %s\n", text.c_str());
    }
}

frmMain::frmMain(MailForms& forms)
    : m_forms(forms), m_ctx(forms.ctx), m_reaper([this](unsigned message, std::uintptr_t, std::intptr_t) {
          if (message == WM_REAP_SESSIONS) {
              reapSessions();
          }
      }) {
    setCaption(PROGRAM_TITLE);
    (void)ui::setWindowIcon(*this, "tarvexmail_mark.svg");
    setMaxButton(false);
    // The layout stacks without overlap: the picture ends at 3600, the text box at 5655, the
    // support link declared in the header runs from 5700 to 6000, and the buttons start at 6060.
    // Across, each button is 1575 wide with 180 between them (120 to 1695, then 1875).
    setSize(5385, 6825);

    Image2.Move(0, 0, 5385, 3600);
    (void)Image2.setPicture(SERVER_PICTURE);
    Text1.Move(0, 3600, 5385, 2055);
    Text1.setLocked(true);
    cmdControlPanel.Move(120, 6060, 1575, 375);
    cmdControlPanel.setCaption("Control Panel");
    cmdClearText.Move(1875, 6060, 1575, 375);
    cmdClearText.setCaption("Clear Text");
    cmdClose.Move(3630, 6060, 1575, 375);
    cmdClose.setCaption("Close");
    tmrSplash.setInterval(SWEEP_INTERVAL_MS);
    // Both timers start disabled. The sweep is switched on as the last step of a successful load,
    // the log timer by the first line noted.
    tmrSplash.setEnabled(false);
    tmrEventLog.setInterval(EVENT_LOG_DELAY_MS);
    tmrEventLog.setEnabled(false);
    tmrEventLog.onTimer = [this] { ShowEventLog(); };

    cmdControlPanel.onClick = [this] { cmdControlPanel_Click(); };
    cmdClearText.onClick = [this] { cmdClearText_Click(); };
    cmdClose.onClick = [this] { cmdClose_Click(); };
    tmrSplash.onTimer = [this] { tmrSplash_Timer(); };
    mnuDialNow.onClick = [this] { mnuDialNow_Click(); };
    mnuDisconnect.onClick = [this] { mnuDisconnect_Click(); };
    mnuAbout.onClick = [this] { mnuAbout_Click(); };
    mnuQuit.onClick = [this] { mnuQuit_Click(); };
    Winsock1.onConnectionRequest = [this](long id) { Winsock1_ConnectionRequest(id); };
    Winsock2.onConnectionRequest = [this](long id) { Winsock2_ConnectionRequest(id); };
    Winsock1.onError = [this](long number, const std::string&) { Winsock_Error(number); };
    Winsock2.onError = [this](long number, const std::string&) { Winsock_Error(number); };
}

// The sink captures this window, while the context is only held by reference and can outlive it.
// Left in place, the sink would lead a later event into a destroyed object.
frmMain::~frmMain() {
    if (m_ctx.eventSink) {
        m_ctx.eventSink = nullptr;
    }
}

void frmMain::Form_Load() {
    // What the start-up noted before the log existed follows "Server Started".
    std::vector<std::string> earlier = std::move(m_ctx.pendingEvents);
    // A moved-from vector has unspecified content, so it is emptied explicitly before new events
    // can be added.
    m_ctx.pendingEvents.clear();
    m_ctx.eventSink = [this](const std::string& text) { NoteThisEvent(text); };
    m_ctx.pop3Slots.fill();
    m_ctx.smtpSlots.fill();
    // Emptied before the compaction, so that what the compaction reports stays in the log.
    clearEventLog();

    // Comes before the listeners open, so that a compaction has the database to itself as far as
    // mail sessions go.
    auto normal = takeNormalShutdown(m_ctx.dbs.mailDb);
    if (!normal) {
        loadFailed(normal.error());
        return;
    }
    if (!*normal) {
        // The services listen only after it, so the log says why they are not there yet.
        m_ctx.NoteThisEvent("The last run did not end in order: compacting the mail database first");
        const auto started = std::chrono::steady_clock::now();
        (void)CompactMailDatabase(m_ctx); // reports its own outcome in the event log
        // The duration is kept in whole milliseconds and printed with one decimal, so 2345 ms
        // reads "2.3 s".
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(took.count()) / 1000.0);
        m_ctx.NoteThisEvent(std::string("The compaction at start took ") + seconds + " s");
    }

    if (auto* link = Navlabel1.object()) {
        (void)link->PutProperty(navlabel::DISPID_URL, m_ctx.installation.supportUrl);
    } else {
        noteMissingSupportLink(m_ctx, Navlabel1);
    }

    m_ctx.serverBanner = SERVER_BANNER;
    StartServer();
    // One working listener is enough to go on; startListener has already logged the reason for the
    // other. Unload comes before EndProgram so that the orderly shutdown still runs and stores its
    // flag.
    if (Winsock1.State() != net::SocketState::Listening && Winsock2.State() != net::SocketState::Listening) {
        // A server with no service is no server: it ends with an error, as other mail servers do.
        m_ctx.NoteThisEvent(NO_LISTENER_TEXT);
        Unload();
        EndProgram(1);
        return;
    }
    // New lines go on top, so whatever is noted after this one stands above it in the box, and a
    // listener failure noted by StartServer stands below it.
    m_ctx.NoteThisEvent("Server Started " + localTime("%Y-%m-%d %H:%M:%S"));
    for (const auto& note : StartupNotes) {
        m_ctx.NoteThisEvent(note);
    }
    for (const auto& line : earlier) {
        m_ctx.NoteThisEvent(line);
    }
    StartupNotes.clear();
    platform::shell::setHelpFile((std::filesystem::path(m_ctx.dbs.folder) / HELP_FILE).string());

    m_forms.rasDial->onNetworkReset = [this] { cmdClearText_Click(); };
    m_forms.appTimer->Interval = m_ctx.settings.DialInterval;
    m_forms.appTimer->ScheduleType = m_ctx.settings.DunScheduleType;
    m_forms.appTimer->Load();

    // The mode is set before the panel unloads, because in mode 0 closing the panel ends the whole
    // program, while in mode 1 only the panel goes.
    m_forms.admin->CallMode = 1;
    m_forms.admin->Unload();

    tmrSplash.setEnabled(true);
}

void frmMain::loadFailed(const platform::Error& error) {
    // With this code the window has already gone while it was loading, so there is nothing to log
    // and no second Unload to make.
    if (error.code == ERROR_UNLOADED_WHILE_LOADING) {
        return;
    }
    LogError(error.code, error.message, "Main", "Load");
    m_ctx.NoteThisEvent("Runtime Error- " + error.message);
    Unload();
}

void frmMain::StartServer() {
    startListener(Winsock1, Pop3Port, "POP3");
    if (Winsock1.State() == net::SocketState::Listening && !m_ctx.passwordChecks) {
        // Made now, not by the first log-in: making its threads and processes then would hold up
        // the sessions of a storm of log-ins.
        m_ctx.passwordChecks = std::make_shared<PasswordCheckPool>();
    }
    startListener(Winsock2, SmtpPort, "SMTP");
    // The port is read back from the socket because a configured port 0 is replaced by a free one
    // on listening. A stored 0 therefore means that SMTP is not listening.
    m_ctx.smtpListener = {ListenAddress, Winsock2.State() == net::SocketState::Listening ? Winsock2.LocalPort() : 0};
}

void frmMain::startListener(net::Winsock& listener, int port, const char* kind) {
    listener.SetLocalPort(port);
    listener.SetListenAddress(ListenAddress);
    // A failure is logged and not returned. Form_Load judges the outcome from the states of the
    // two sockets, which lets one service run without the other.
    if (auto started = listener.Listen(); !started) {
        LogError(started.error().code, started.error().message, "Main", "StartServer");
        m_ctx.NoteThisEvent(std::string("The ") + kind + " service cannot listen on port " + std::to_string(port) +
                            ": " + started.error().message);
    }
}

void frmMain::Winsock1_ConnectionRequest(long requestId) {
    acceptSession(m_ctx.pop3Slots, Pop3Sessions, requestId, POP3_BUSY_REPLY);
}

void frmMain::Winsock2_ConnectionRequest(long requestId) {
    acceptSession(m_ctx.smtpSlots, SmtpSessions, requestId, SMTP_BUSY_REPLY);
}

template <typename Session>
void frmMain::acceptSession(SessionSlots& slots, std::array<std::unique_ptr<Session>, MAX_SESSIONS + 1>& sessions,
                            long requestId, const char* busyReply) {
    // Slots run from 1 to MAX_SESSIONS, so 0 can stand for "none free".
    const int n = slots.firstFree();
    if (n == 0) {
        // Told at once rather than left waiting for a slot.
        net::Winsock refusal;
        if (refusal.Accept(requestId)) {
            (void)refusal.SendData(busyReply);
        }
        refusal.Close();
        return;
    }
    // The previous session of this slot has freed it by unloading, but its reap message has not
    // run yet. Overwriting the entry would destroy that session now, perhaps inside its own call
    // chain; moved to m_retired it lives until reapSessions runs.
    if (sessions[n]) {
        m_retired.push_back(std::move(sessions[n])); // unloaded, not yet destroyed
    }
    auto session = std::make_unique<Session>(m_ctx);
    session->MyRequestId = requestId;
    session->MyIndex = n;
    session->onUnloaded = [this](int) { m_reaper.PostMessage(WM_REAP_SESSIONS); };
    // The slot is taken and the session stored before Load, so a session that unloads during its
    // own loading is found in the array by the reap message it posts.
    slots.take(n);
    sessions[n] = std::move(session);
    sessions[n]->Load();
}

// Only a network reset empties the log; other listener errors are ignored here.
void frmMain::Winsock_Error(long number) {
    if (number == net::errors::NETWORK_RESET) {
        clearEventLog();
    }
}

void frmMain::tmrSplash_Timer() {
    // One reading of the clock serves the whole sweep. The limits are exceeded, not just reached,
    // and the timer runs every 65.5 s, so an SMTP session idle since just after a sweep can last
    // about 365 s rather than 300.
    const auto at = now();
    for (int n = 1; n <= MAX_SESSIONS; ++n) {
        if (m_ctx.smtpSlots.inUse(n) && SmtpSessions[n] && at - SmtpSessions[n]->lastActivity() > SMTP_IDLE_LIMIT) {
            SmtpSessions[n]->Unload();
        }
        if (m_ctx.pop3Slots.inUse(n) && Pop3Sessions[n] && at - Pop3Sessions[n]->lastActivity() > POP3_IDLE_LIMIT) {
            Pop3Sessions[n]->Unload();
        }
    }
}

// Several sessions may each have posted a message; the first run clears them all and later runs
// find nothing. The Loaded test spares a new session that has since taken the same slot.
void frmMain::reapSessions() {
    m_retired.clear();
    for (int n = 1; n <= MAX_SESSIONS; ++n) {
        if (Pop3Sessions[n] && !Pop3Sessions[n]->Loaded()) {
            Pop3Sessions[n].reset();
        }
        if (SmtpSessions[n] && !SmtpSessions[n]->Loaded()) {
            SmtpSessions[n].reset();
        }
    }
}

void frmMain::NoteThisEvent(const std::string& text) {
    const std::string line = localTime("%H:%M:%S") + " > " + text;
    m_newEvents.push_back(line);
    // Bounds the pending vector when many lines arrive before the timer can run. This folds them
    // into the strings but leaves the text box alone.
    if (m_newEvents.size() >= EVENT_LOG_PENDING_LIMIT) {
        takeNewEvents();
    }
    // Started once: a busy server still shows its lines within the delay of the first.
    if (!tmrEventLog.Enabled()) {
        tmrEventLog.setEnabled(true);
    }
    if (EchoEvents) {
        std::printf("%s\n", platform::cleanLine(line, EVENT_LOG_LIMIT).c_str());
        // Flushed for each line, since standard output to a pipe or a file is otherwise held back
        // in a buffer.
        std::fflush(stdout);
    }
}

void frmMain::cmdControlPanel_Click() { m_forms.login->Show(); }

void frmMain::takeNewEvents() {
    if (m_newEvents.empty()) {
        return;
    }
    std::string top;
    // Walks backwards because the vector is oldest first and the log newest first: pending a, b
    // gives "b\r\na\r\n" in front of the old text.
    for (auto line = m_newEvents.rbegin(); line != m_newEvents.rend(); ++line) {
        top += *line;
        top += "\r\n";
    }
    m_newEvents.clear();
    m_eventLog = keepNewest(top + m_eventLog, EVENT_LOG_LIMIT);
    m_unshownEvents = keepNewest(top + m_unshownEvents, EVENT_LOG_LIMIT);
}

void frmMain::ShowEventLog() {
    // Switched off first, so that the next noted line finds the timer disabled and starts a new
    // delay.
    tmrEventLog.setEnabled(false);
    takeNewEvents();
    if (m_unshownEvents.empty()) {
        return;
    }
    // Only the new lines are laid out: the whole log again took the event loop 5-10 ms a time.
    Text1.prependText(m_unshownEvents, ui::TextBox::countLines(m_eventLog));
    m_unshownEvents.clear();
    Text1.Refresh();
}

void frmMain::clearEventLog() {
    tmrEventLog.setEnabled(false);
    // The pending and unshown lines must go as well, or the next ShowEventLog would bring back
    // text from before the clearing.
    m_newEvents.clear();
    m_eventLog.clear();
    m_unshownEvents.clear();
    Text1.setText("");
    Text1.Refresh();
}

void frmMain::cmdClearText_Click() { clearEventLog(); }

void frmMain::cmdClose_Click() {
    // Unlike Quit, which only unloads the window, Close also ends the program with code 0.
    Unload();
    EndProgram(0);
}

void frmMain::mnuDialNow_Click() {
    // Interval 0 stops the scheduler while the link is dialled by hand; mnuDisconnect_Click sets
    // it back to 60000 ms, one minute.
    m_forms.appTimer->Timer1.setInterval(0);
    m_forms.rasDial->Load();
}

void frmMain::mnuDisconnect_Click() {
    (void)DistributeMails(m_ctx);
    m_forms.rasDial->Unload();
    m_forms.appTimer->Timer1.setInterval(60000);
    m_forms.appTimer->Timer1.setEnabled(true);
}

void frmMain::mnuAbout_Click() { m_forms.about->Show(); }

void frmMain::mnuQuit_Click() { Unload(); }

void frmMain::finishBegunCommits() {
    MessageCommits* commits = m_ctx.messageCommits.get();
    if (!commits) {
        return;
    }
    // Comes before the wait, so that newly finished messages do not keep prolonging it.
    commits->stopTaking();
    const auto deadline = std::chrono::steady_clock::now() + SHUTDOWN_COMMIT_WAIT;
    while (commits->answering() && std::chrono::steady_clock::now() < deadline) {
        // The answers come through the event loop; sessions send them as they come.
        ui::DoEvents();
        // Sleeps only while answers are still due, which keeps the loop from using a whole
        // processor without delaying its end.
        if (commits->answering()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

void frmMain::Form_Unload(int&) {
    // Waiting for the commits runs events, so the sweep has to be off first or it could unload
    // sessions in the middle of the shutdown.
    tmrSplash.setEnabled(false);
    // No new connection meanwhile; a message whose commit has begun is answered (250 once it is
    // on disk) before its session is told the server stops.
    Winsock1.Close();
    Winsock2.Close();
    finishBegunCommits();
    m_ctx.NoteThisEvent("Server Stopped " + localTime("%Y-%m-%d %H:%M:%S"));
    // Has to run while the mail database is open, hence before CloseDatabases. A failure is logged
    // and the shutdown goes on; the next start then compacts.
    if (auto s = setNormalShutdown(m_ctx.dbs.mailDb); !s) {
        LogError(s.error().code, s.error().message, "Main", "Unload");
    }
    // No administration grid may hold rows of the databases once they close.
    if (auto* panel = m_forms.admin.existing()) {
        panel->unloadAdminWindows();
    }
    CloseDatabases(m_ctx.dbs);
    Winsock1.Close();
    Winsock2.Close();
    // Sessions that have unloaded but are not yet reaped no longer hold their slot and are passed
    // over.
    for (int n = 1; n <= MAX_SESSIONS; ++n) {
        if (m_ctx.smtpSlots.inUse(n) && SmtpSessions[n]) {
            SmtpSessions[n]->ServerShutdown();
        }
        if (m_ctx.pop3Slots.inUse(n) && Pop3Sessions[n]) {
            Pop3Sessions[n]->Unload();
        }
    }
    // Ended for good first, so that unloading the link window cannot restart it.
    m_forms.appTimer->EndScheduler();
    m_forms.rasDial->Unload();
    m_forms.ispClient->Unload();
}

} // namespace mail
