/*
 * Joins one SMTP socket to the protocol state machine. Form_Load accepts the connection, takes a
 * slot, builds the session from the server-wide settings and sends its greeting. After that
 * Winsock1 passes received lines to m_session and gets the replies back as the handler's result,
 * or later through resume(). m_session exists only once accept and admit have both succeeded, so
 * the shutdown and unload paths test it first.
 */
#include "mail-server/core/frm_smtp_server.h"

#include "mail-server/core/message_bodies.h"
#include "mail-server/core/smtp_server_protocol.h"
#include "mail-server/core/store_backends.h"
#include "platform/core/text.h"
#include "platform/net/networks.h"

#include <algorithm>
#include <utility>

namespace mail {

namespace {

SmtpServerSettings sessionSettings(const ServerContext& ctx) {
    SmtpServerSettings settings;
    settings.hostName = ctx.installation.hostName.empty() ? platform::net::localHostName() : ctx.installation.hostName;
    settings.banner = ctx.serverBanner.empty() ? SERVER_BANNER : ctx.serverBanner;
    settings.autoResponderSetAddress = platform::toLowerAscii(ctx.installation.autoResponderSetAddress);
    settings.autoResponderRemoveAddress = platform::toLowerAscii(ctx.installation.autoResponderRemoveAddress);
    // A configured 0 or negative number keeps the default of SmtpServerSettings. The test also
    // guards the cast: a negative number turned into size_t would become a huge limit.
    if (ctx.installation.maxMessageSize > 0) {
        settings.maxMessageSize = static_cast<std::size_t>(ctx.installation.maxMessageSize);
    }
    // Advertised and enforced (552) is what the server can really take, never more: a message
    // the memory could not hold would otherwise get 452 after its text, and its sender would try
    // again for days.
    settings.maxMessageSize = std::min(settings.maxMessageSize, largestHeldMessage(ctx.messageMemoryLimit));
    return settings;
}

} // namespace

frmSMTPServer::frmSMTPServer(ServerContext& ctx)
    : m_ctx(ctx), m_backend(std::make_unique<SmtpStoreBackend>(ctx)),
      Winsock1(*this, ctx, "SMTPServerWinsock1", "SMTP Server Error: ", SMTP_MAX_TEXT_LINE, platform::net::LineEnd::CrLf,
               {[this](const platform::net::LineView& line) {
                    // m_session is used without a test, so no line may be delivered before
                    // Form_Load has created it.
                    return line.tooLong ? m_session->onLineTooLong() : m_session->onLine(line.text);
                },
                [this] { Unload(); }}) {}

// Defined here, where the session and backend types are complete; the header only declares them,
// and unique_ptr needs the full type to delete its object.
frmSMTPServer::~frmSMTPServer() = default;

void frmSMTPServer::Form_Load() {
    if (!Winsock1.accept(MyRequestId)) {
        Unload();
        return;
    }
    if (!Winsock1.admit(m_ctx.smtpSlots, MyIndex, "421 Too many connections from your address\r\n")) {
        return;
    }
    auto settings = sessionSettings(m_ctx);
    settings.eventLog = [this](const std::string& line) { m_ctx.NoteThisEvent(line); };
    settings.failed = [this] { Winsock1.noteFailure(); };
    settings.holdMemory = [this](long long delta) { return m_ctx.holdMessageMemory(delta); };
    // A large message's text goes to its file as it arrives.
    settings.textSinkFrom = BODY_FILE_THRESHOLD;
    m_session = std::make_unique<SmtpServerSession>(*m_backend, std::move(settings), Winsock1.peerAddress(),
                                                    [] { return std::chrono::system_clock::now(); });
    m_session->setLateOutput([this](SessionOutput out) { Winsock1.resume(std::move(out)); });
    // The callback uses m_session untested, so the limit is set only after the session exists.
    Winsock1.setTimeLimit(m_ctx.smtpMailTimeLimit, [this] { return m_session->onTimeLimit(); });
    Winsock1.send(m_session->start());
}

// The reply is sent before Unload, because Form_Unload closes the socket. A connection without a
// session has nothing to say and is only unloaded.
void frmSMTPServer::ServerShutdown() {
    if (m_session) {
        Winsock1.send(m_session->onShutdown());
    }
    Unload();
}

void frmSMTPServer::Form_Unload(int&) {
    Winsock1.close();
    if (m_session) {
        m_session->onDisconnect(); // an unfinished transaction stores nothing
    }
    // The slot is given back before onUnloaded runs, so the owner hears of the end when socket,
    // session and slot are all done with.
    m_ctx.smtpSlots.release(MyIndex);
    if (onUnloaded) {
        onUnloaded(MyIndex);
    }
}

} // namespace mail
