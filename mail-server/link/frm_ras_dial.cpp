/*
 * Brings up the provider link as a chain of event handlers: each step starts a dial, a connection
 * or a timer and returns, and the matching event picks the next step. Loading starts either the
 * dial or the network check. A connected dial and a successful check both end in handOver, while
 * failed dials go round through the retry timer until DialAttempt passes the limit. Unloading
 * stops whatever is still pending and restarts the scheduler.
 */
#include "mail-server/link/frm_ras_dial.h"

#include "mail-server/core/mail_database.h"
#include "mail-server/core/mail_forms.h"
#include "mail-server/core/server_context.h"
#include "mail-server/link/frm_app_timer.h"
#include "mail-server/link/frm_isp_client.h"
#include "mail-server/link/link_settings.h"
#include "platform/core/text.h"
#include "platform/data/variant.h"

#include <algorithm>

namespace mail {

frmRASDial::frmRASDial(MailForms& forms) : m_forms(forms) {
    Timer1.setInterval(HAND_OVER_DELAY_MS);
    // Both timers start disabled; only the result of a dial arms one of them.
    Timer1.setEnabled(false);
    Timer1.onTimer = [this] { Timer1_Timer(); };
    tmrRetry.setInterval(RETRY_PAUSE_MS);
    tmrRetry.setEnabled(false);
    tmrRetry.onTimer = [this] { tmrRetry_Timer(); };
    Winsock1.onConnect = [this] { Winsock1_Connect(); };
    Winsock1.onError = [this](long number, const std::string& description) { Winsock1_Error(number, description); };
    RasDial1.onDialComplete = [this](long result) { RasDial1_DialComplete(result); };
    // Loading the session while it is loaded does nothing.
    onHandOver = [this] { m_forms.ispClient->Load(); };
}

void frmRASDial::Form_Load() {
    ServerContext& ctx = m_forms.ctx;
    ctx.NoteThisEvent("Check Dial Time... OK " + platform::data::formatOleDate(platform::data::oleNow()));
    // Each load starts counting afresh, so it gets the full number of retries.
    DialAttempt = 0;
    // Case and surrounding spaces do not matter: " Proxy " also selects the network check.
    if (platform::toLowerAscii(platform::trim(ctx.settings.DunName)) == "proxy") {
        ctx.NoteThisEvent("Connecting to ISP through LAN");
        ConnectThruLan();
        return;
    }
    dialAttempt();
}

void frmRASDial::dialAttempt() {
    ServerContext& ctx = m_forms.ctx;
    ctx.NoteThisEvent(DialAttempt == 0 ? std::string("Dialing ISP - Attempt 1")
                                       : "Dialing ISP - Retry " + std::to_string(DialAttempt));
    // RasDial1_DialComplete judges success by the connection state, so a link left from an earlier
    // attempt must be dropped first or it could pass for a new one.
    RasDial1.HangUp();
    RasDial1.EntryName = ctx.settings.DunName;
    RasDial1.UserName = ctx.settings.DunUserName;
    // Stored protected (an older plain value reads as it is).
    auto password = providerSecret(ctx.settings.DunPassword);
    if (!password) {
        LogError(password.error().code, "The stored dial-up password cannot be read", "frmRASDial", "Load");
        RasDial1_DialComplete(password.error().code);
        return;
    }
    RasDial1.Password = *password;
    auto started = RasDial1.Dial();
    if (!started) {
        // A dial that cannot even start counts as a failed attempt.
        LogError(started.error().code, started.error().message, "frmRASDial", "Load");
        RasDial1_DialComplete(started.error().code);
    }
}

// Also called directly by dialAttempt when a dial cannot start, so those failures use the same
// retry count. Apart from the busy port, the result code is not examined: the connection state
// decides.
void frmRASDial::RasDial1_DialComplete(long result) {
    if (result == platform::dialup::errors::PORT_ALREADY_OPEN) {
        m_forms.ctx.NoteThisEvent("Port Busy.");
        RasDial1.HangUp();
        ConnectThruLan();
        return;
    }
    if (RasDial1.ConnectState() == platform::dialup::states::CONNECTED) {
        Timer1.setEnabled(true);
        return;
    }
    ++DialAttempt;
    RasDial1.HangUp();
    // Keeps the interval at 1 or more even if RetryPauseMs is 0 or negative.
    tmrRetry.setInterval(std::max(1, RetryPauseMs));
    tmrRetry.setEnabled(true);
}

void frmRASDial::tmrRetry_Timer() {
    // Disabled first so that it fires once per failed attempt.
    tmrRetry.setEnabled(false);
    // A negative retry count is taken as none: one attempt, then the network check.
    if (DialAttempt > std::max(0, m_forms.ctx.settings.DunMaxRetries)) {
        ConnectThruLan();
    } else {
        dialAttempt();
    }
}

void frmRASDial::Timer1_Timer() {
    Timer1.setEnabled(false);
    handOver();
}

void frmRASDial::ConnectThruLan() {
    Winsock1.Close();
    Winsock1.SetConnectTimeout(LAN_CHECK_TIMEOUT_MS);
    auto started = Winsock1.Connect(m_forms.ctx.settings.SmtpServer, LAN_CHECK_PORT);
    // Covers only a connection that cannot start. Later failures arrive in Winsock1_Error.
    if (!started) {
        LogError(started.error().code, started.error().message, "frmRASDial", "ConnectThruLan");
        Unload();
    }
}

void frmRASDial::Winsock1_Connect() {
    // The connection was only a probe, so it is closed before any data is exchanged.
    Winsock1.Close();
    m_forms.ctx.NoteThisEvent("Connected to Internet Through Lan...");
    handOver();
}

void frmRASDial::Winsock1_Error(long number, const std::string& description) {
    LogError(number, description, "frmRASDialWinsock1", "Error");
    Winsock1.Close();
    m_forms.ctx.NoteThisEvent("Err: " + description);
    if (number == platform::net::errors::NETWORK_RESET && onNetworkReset) {
        onNetworkReset();
    }
    restartScheduler();
    Unload();
}

// Meeting point of the dialled and the network route. An empty onHandOver is allowed and does
// nothing.
void frmRASDial::handOver() {
    if (onHandOver) {
        onHandOver();
    }
}

void frmRASDial::Form_Unload(int& Cancel) {
    (void)Cancel;
    // The timers are stopped so that no pending retry or hand-over fires after the link is closed.
    tmrRetry.setEnabled(false);
    Timer1.setEnabled(false);
    RasDial1.HangUp();
    Winsock1.Close();
    restartScheduler();
}

void frmRASDial::restartScheduler() { m_forms.appTimer->RestartScheduler(); }

} // namespace mail
