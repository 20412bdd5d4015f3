#include "mail-server/core/session_connection.h"

namespace mail {

using platform::net::SocketState;

SessionConnection::SessionConnection(ServerContext& ctx, std::string objectTag, std::string errorPrefix,
                                     std::size_t maxLine, platform::net::LineEnd lineEnd, Handlers handlers)
    : m_ctx(ctx), m_objectTag(std::move(objectTag)), m_errorPrefix(std::move(errorPrefix)), m_handlers(std::move(handlers)), m_lines(maxLine, lineEnd) {
    m_socket.onDataArrival = [this](long) { dataArrival(); };
    m_socket.onClose = [this] { end(); };
    m_socket.onError = [this](long number, const std::string& description) {
        LogError(number, description, m_objectTag, "Error");
        m_ctx.NoteThisEvent(m_errorPrefix + description);
        end();
    };
}

bool SessionConnection::accept(long requestId) {
    m_lastActivity = std::chrono::steady_clock::now();
    m_socket.SetLocalPort(0);
    if (auto s = m_socket.Accept(requestId); !s) {
        LogError(s.error().code, s.error().message, m_objectTag, "Accept");
        return false;
    }
    return m_socket.State() == SocketState::Connected;
}

bool SessionConnection::send(const SessionOutput& output) {
    if (m_ended) {
        return false;
    }
    for (const auto& text : output.send) {
        if (auto s = m_socket.SendData(text); !s) {
            end();
            return false;
        }
    }
    if (output.closeAfterSend) {
        end();
        return false;
    }
    return true;
}

void SessionConnection::dataArrival() {
    m_lastActivity = std::chrono::steady_clock::now();
    m_lines.feed(m_socket.GetData());
    // Pipelined lines are answered one after the other; a reply that ends the conversation
    // drops whatever followed it.
    while (!m_ended) {
        auto line = m_lines.next();
        if (!line || !send(m_handlers.line(*line))) {
            return;
        }
    }
}

void SessionConnection::close() {
    if (m_socket.State() != SocketState::Closed) {
        m_socket.Close();
    }
}

void SessionConnection::end() {
    if (m_ended) {
        return;
    }
    m_ended = true;
    close();
    if (m_handlers.ended) {
        m_handlers.ended();
    }
}

} // namespace mail
