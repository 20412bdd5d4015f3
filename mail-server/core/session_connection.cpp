#include "mail-server/core/session_connection.h"

namespace mail {

using platform::net::SocketState;

namespace {

constexpr unsigned WM_CONTINUE_LINES = platform::ui::WM_USER + 1;

} // namespace

SessionConnection::SessionConnection(platform::ui::Form& form, ServerContext& ctx, std::string objectTag,
                                     std::string errorPrefix, std::size_t maxLine, platform::net::LineEnd lineEnd,
                                     Handlers handlers)
    : m_ctx(ctx), m_objectTag(std::move(objectTag)), m_errorPrefix(std::move(errorPrefix)),
      m_handlers(std::move(handlers)), m_lines(maxLine, lineEnd), m_delay(form),
      m_continuation([this](unsigned message, std::uintptr_t, std::intptr_t) {
          if (message == WM_CONTINUE_LINES) {
              m_continuing = false;
              answerLines();
          }
      }) {
    m_delay.setEnabled(false);
    m_delay.onTimer = [this] { delayElapsed(); };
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

bool SessionConnection::send(SessionOutput output) {
    if (m_ended) {
        return false;
    }
    if (output.delay.count() > 0) {
        m_held = std::move(output);
        m_waiting = true;
        m_delay.setInterval(static_cast<int>(m_held.delay.count()));
        m_held.delay = std::chrono::milliseconds(0);
        m_delay.setEnabled(true);
        return true;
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
    m_waiting = output.paused;
    return true;
}

void SessionConnection::resume(SessionOutput output) {
    if (send(std::move(output)) && !m_waiting) {
        continueLater();
    }
}

void SessionConnection::delayElapsed() {
    m_delay.setEnabled(false);
    resume(std::move(m_held));
}

void SessionConnection::dataArrival() {
    m_lastActivity = std::chrono::steady_clock::now();
    m_lines.feed(m_socket.GetData());
    if (!m_continuing) {
        answerLines();
    }
}

void SessionConnection::answerLines() {
    // Pipelined lines are answered one after the other; a reply that ends the conversation
    // drops whatever followed it.
    for (int answered = 0; !m_ended && !m_waiting; ++answered) {
        if (answered == LINES_PER_TURN) {
            continueLater();
            return;
        }
        auto line = m_lines.next();
        if (!line || !send(m_handlers.line(*line))) {
            return;
        }
    }
}

void SessionConnection::continueLater() {
    if (!m_continuing && !m_ended) {
        m_continuing = true;
        m_continuation.PostMessage(WM_CONTINUE_LINES);
    }
}

void SessionConnection::close() {
    m_delay.setEnabled(false);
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
