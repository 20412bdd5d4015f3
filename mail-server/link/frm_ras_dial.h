#pragma once
// The link window: a hidden window that brings the provider link up and starts the provider
// session. A dial-up link dials the phonebook entry DunName, with up to DunMaxRetries retries
// 10 seconds apart; the entry "proxy" means a local-network link, which is only checked by a
// connection to the provider's SMTP host at port 110. A busy port or the last failed attempt
// falls back to that check. Once the link is up the provider session window is loaded; the
// window stays loaded, holding the link, until it is unloaded: that hangs up and restarts the
// dial scheduler. Every step runs in the event loop; nothing waits.

#include "platform/dialup/dialup.h"
#include "platform/net/winsock.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"

#include <functional>
#include <string>

namespace mail {

struct MailForms;

inline constexpr int LAN_CHECK_PORT = 110;
inline constexpr int HAND_OVER_DELAY_MS = 500;
inline constexpr int RETRY_PAUSE_MS = 10000;
inline constexpr int LAN_CHECK_TIMEOUT_MS = 60000;

class frmRASDial final : public platform::ui::Form {
public:
    explicit frmRASDial(MailForms& forms);

    // Number of the current attempt, 0 for the first.
    int DialAttempt = 0;
    // Fires once, HAND_OVER_DELAY_MS after a dial connected, and hands the link over.
    platform::ui::Timer Timer1{*this};
    // The pause between attempts.
    platform::ui::Timer tmrRetry{*this};
    platform::net::Winsock Winsock1;
    platform::dialup::RasDial RasDial1;

    // The pause between attempts; tests shorten it.
    int RetryPauseMs = RETRY_PAUSE_MS;
    // What a link that came up is handed to: the provider session window of the window table,
    // made there when it does not exist yet. Tests of the link alone count hand-overs instead.
    std::function<void()> onHandOver;
    // Raised when the network check fails with a network reset (the main window clears its
    // event log box then).
    std::function<void()> onNetworkReset;

    // The local-network check: connects to SmtpServer at port 110.
    void ConnectThruLan();

protected:
    void Form_Load() override;
    void Form_Unload(int& Cancel) override;

private:
    void dialAttempt();
    void RasDial1_DialComplete(long result);
    void tmrRetry_Timer();
    void Timer1_Timer();
    void Winsock1_Connect();
    void Winsock1_Error(long number, const std::string& description);
    void handOver();
    void restartScheduler();

    MailForms& m_forms;
};

} // namespace mail
