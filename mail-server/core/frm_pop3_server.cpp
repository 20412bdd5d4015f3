#include "mail-server/core/frm_pop3_server.h"

#include "mail-server/core/pop3_server_protocol.h"
#include "mail-server/core/store_backends.h"

namespace mail {

frmPOP3Server::frmPOP3Server(ServerContext& ctx)
    : m_ctx(ctx), m_backend(std::make_unique<Pop3StoreBackend>(ctx)),
      // Commands ended by a bare LF are taken too: nothing in POP3 needs a bare LF inside a line.
      Winsock1(*this, ctx, "POP3ServerWinsock1", "POP3 Server Error: ", POP3_MAX_LINE, platform::net::LineEnd::CrLfOrLf,
               {[this](const platform::net::LineView& line) {
                    return line.tooLong ? m_session->onLineTooLong() : m_session->onLine(line.text);
                },
                [this] { Unload(); }}) {}

frmPOP3Server::~frmPOP3Server() = default;

void frmPOP3Server::Form_Load() {
    if (!Winsock1.accept(MyRequestId)) {
        Unload();
        return;
    }
    if (!Winsock1.admit(m_ctx.pop3Slots, MyIndex, "-ERR Too many connections from your address\r\n")) {
        return;
    }
    m_backend->setPeerAddress(Winsock1.peerAddress());
    Pop3ServerSettings settings;
    settings.banner = m_ctx.serverBanner.empty() ? SERVER_BANNER : m_ctx.serverBanner;
    settings.peerAddress = Winsock1.peerAddress();
    settings.eventLog = [this](const std::string& line) { m_ctx.NoteThisEvent(line); };
    settings.failed = [this] { Winsock1.noteFailure(); };
    m_session = std::make_unique<Pop3ServerSession>(*m_backend, settings);
    // The PASS reply comes when the password check is done; other sessions run meanwhile.
    m_session->setLateOutput([this](SessionOutput out) { Winsock1.resume(std::move(out)); });
    Winsock1.setTimeLimit(m_ctx.pop3LoginTimeLimit, [this] { return m_session->onTimeLimit(); });
    Winsock1.send(m_session->start());
}

void frmPOP3Server::Form_Unload(int&) {
    Winsock1.close();
    if (m_session) {
        m_session->onDisconnect(); // gives the mailbox back; marked messages stay
    }
    m_ctx.pop3Slots.release(MyIndex);
    if (onUnloaded) {
        onUnloaded(MyIndex);
    }
}

} // namespace mail
