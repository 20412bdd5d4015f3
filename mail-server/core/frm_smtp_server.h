#pragma once
// The hidden window of one SMTP connection: it accepts the connection announced to the main
// window's listener, feeds the received lines into the SMTP state machine and sends its replies.
// It unloads itself after the reply to QUIT, when the client goes away and on a socket error; its
// unload closes the socket, gives the slot back and then calls onUnloaded, after which the owner
// destroys the object later (never inside onUnloaded).

#include "mail-server/core/server_context.h"
#include "mail-server/core/session_connection.h"
#include "platform/ui/form.h"

#include <chrono>
#include <functional>
#include <memory>

namespace mail {

class SmtpServerSession;
class SmtpStoreBackend;

class frmSMTPServer final : public platform::ui::Form {
public:
    explicit frmSMTPServer(ServerContext& ctx);
    ~frmSMTPServer() override;

    long MyRequestId = 0; // the connection to accept at load
    int MyIndex = 0;      // the slot in ctx.smtpSlots
    std::function<void(int slot)> onUnloaded;

    // The server stops: the client is told so with 421 (RFC 5321 3.8), then the session unloads.
    void ServerShutdown();

    // When bytes last arrived (or the load), for the owner's sweep of idle sessions.
    std::chrono::steady_clock::time_point lastActivity() const { return Winsock1.lastActivity(); }

protected:
    void Form_Load() override;
    void Form_Unload(int& Cancel) override;

private:
    ServerContext& m_ctx;
    std::unique_ptr<SmtpStoreBackend> m_backend;
    std::unique_ptr<SmtpServerSession> m_session;
    SessionConnection Winsock1;
};

} // namespace mail
