#pragma once
// The provider session: a hidden window that the link window loads once the link to the provider
// is up. It sends the outbox to the provider's SMTP server and fetches every provider POP3
// account into the mailbox table as mail not yet distributed, as the SendReceive setting asks
// (1 send, then fetch; 2 send only; 3 fetch only). Its unload ends the dial cycle: the fetched
// mail is distributed, the link window is unloaded (hang-up) and the dial scheduler runs again.
// Each provider connection has a connect and an inactivity time-out; a silent or failing server
// ends that connection with a line in the event log and the next account goes on.

#include "mail-server/link/pop3_fetch_client.h"
#include "mail-server/link/smtp_send_client.h"
#include "platform/net/line_splitter.h"
#include "platform/net/winsock.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mail {

struct MailForms;
class ProviderMailStore;

inline constexpr int POP3_PORT = 110;
inline constexpr int SMTP_PORT = 25;
inline constexpr int PROVIDER_CONNECT_TIMEOUT_MS = 60000;
// RFC 5321 4.5.3.2 asks for minutes per reply; the same serves POP3.
inline constexpr int PROVIDER_INACTIVITY_TIMEOUT_MS = 300000;

struct ListenerAddress;

// True when server ("host" or "host:port", port defaultPort when none is given) names the
// listener of this machine: sending the outbox there would put every message back into it.
bool isOwnListener(const ListenerAddress& listener, std::string_view server, int defaultPort);

class frmISPClient final : public platform::ui::Form {
public:
    explicit frmISPClient(MailForms& forms);
    ~frmISPClient() override;

    // Starts the fetch of every provider POP3 account.
    void GetAllMailsFromISP();
    // Starts the send of the outbox.
    void SendAllMailsToISP();

    // Time-outs of the provider connections, in milliseconds.
    int ConnectTimeout = PROVIDER_CONNECT_TIMEOUT_MS;
    int InactivityTimeout = PROVIDER_INACTIVITY_TIMEOUT_MS;

    platform::net::Winsock Winsock1; // POP3
    platform::net::Winsock Winsock2; // SMTP

protected:
    void Form_Load() override;
    void Form_Unload(int& Cancel) override;

private:
    struct Account {
        std::string address;
        std::string userName;
        std::string password;
    };

    void note(const std::string& text);
    void networkError(long number);
    void endSession();
    void sendDone();
    void connectAccount();
    void nextAccount();
    void Winsock1_DataArrival();
    void Winsock2_DataArrival();
    void pop3ConnectionLost(const std::string& description);
    void smtpConnectionLost(const std::string& description);
    std::vector<OutboxEntry> readOutbox();
    std::string heloName() const;
    // How the event log names the provider's SMTP server and the POP3 account fetched now.
    std::string smtpServerName() const;
    std::string pop3AccountName() const;

    MailForms& m_forms;
    platform::ui::Timer tmrEnd{*this}; // ends the session from the event loop, outside any socket event
    std::unique_ptr<ProviderMailStore> m_store;
    std::unique_ptr<Pop3FetchClient> m_pop3;
    std::unique_ptr<SmtpSendClient> m_smtp;
    std::optional<platform::net::LineSplitter> m_pop3Lines;
    std::optional<platform::net::LineSplitter> m_smtpLines;
    std::vector<Account> m_accounts;
    std::size_t m_accountIndex = 0;
    bool m_sending = false;
    bool m_fetching = false;
};

} // namespace mail
