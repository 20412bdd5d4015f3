/*
 * Runs one client's conversation over a socket: arriving bytes become lines, each line goes to the
 * handler, and the returned output is sent at once, after a delay, or piece by piece from a
 * stream. While a delay, a paused answer, a stream or too much unsent output is outstanding,
 * blocked() stops further lines, and updateReceiving() stops reading from the socket. Timer,
 * stream and socket events lift the block and answer the waiting lines through a posted message.
 * Every ending goes through end(), which closes the connection and tells the owner.
 */
#include "mail-server/core/session_connection.h"

#include "platform/net/socket_errors.h"

#include <utility>

namespace mail {

using platform::net::SocketState;

namespace {

// Posted by the connection to itself to go on answering lines in a later turn of the message loop.
constexpr unsigned WM_CONTINUE_LINES = platform::ui::WM_USER + 1;

} // namespace

SessionConnection::SessionConnection(platform::ui::Form& form, ServerContext& ctx, std::string objectTag,
                                     std::string errorPrefix, std::size_t maxLine, platform::net::LineEnd lineEnd,
                                     Handlers handlers)
    : m_ctx(ctx), m_objectTag(std::move(objectTag)), m_errorPrefix(std::move(errorPrefix)),
      m_handlers(std::move(handlers)), m_lines(maxLine, lineEnd), m_delay(form), m_timeLimit(form),
      m_continuation([this](unsigned message, std::uintptr_t, std::intptr_t) {
          if (message == WM_CONTINUE_LINES) {
              // Cleared before answering, so that answerLines can post the next continuation when
              // its time runs out again.
              m_continuing = false;
              answerLines();
              updateReceiving();
          }
      }) {
    m_delay.setEnabled(false);
    m_delay.onTimer = [this] { delayElapsed(); };
    m_timeLimit.setEnabled(false);
    m_socket.onDataArrival = [this](long) { dataArrival(); };
    m_socket.onSendComplete = [this] { sendComplete(); };
    m_socket.onClose = [this] { end(); };
    m_socket.onError = [this](long number, const std::string& description) {
        if (number == platform::net::errors::CONNECTION_RESET) {
            // A client that connects and closes at once (a port check, a client giving up) did
            // nothing wrong, and neither did the server: a lost connection, not an error.
            const std::string service = m_errorPrefix.substr(0, m_errorPrefix.find(" Error"));
            // The service name is the prefix up to " Error", or the whole prefix without it. The
            // peer is known only from admit onwards, so an earlier loss is noted without an
            // address.
            m_ctx.NoteThisEvent(service + ": connection" + (m_peer.empty() ? "" : " from " + m_peer) +
                                " lost (" + description + ")");
        } else {
            LogError(number, description, m_objectTag, "Error");
            m_ctx.NoteThisEvent(m_errorPrefix + description);
        }
        end();
    };
}

// True only when the socket is connected after the accept. The activity clock starts here, before
// the first line.
bool SessionConnection::accept(long requestId) {
    m_lastActivity = std::chrono::steady_clock::now();
    m_socket.SetLocalPort(0);
    if (auto s = m_socket.Accept(requestId); !s) {
        LogError(s.error().code, s.error().message, m_objectTag, "Accept");
        return false;
    }
    return m_socket.State() == SocketState::Connected;
}

// False means the connection has ended and the caller must stop. True does not mean everything
// went out: the output may be held back or still streaming, which blocked() tells.
bool SessionConnection::send(SessionOutput output) {
    if (m_ended) {
        return false;
    }
    if (output.delay.count() > 0) {
        m_held = std::move(output);
        m_waiting = true;
        m_delay.setInterval(static_cast<int>(m_held.delay.count()));
        // Zeroed after the interval is set: the held output comes back through send when the timer
        // fires, and would otherwise be delayed again without end.
        m_held.delay = std::chrono::milliseconds(0);
        m_delay.setEnabled(true);
        updateReceiving();
        return true;
    }
    for (const auto& text : output.send) {
        if (auto s = m_socket.SendData(text); !s) {
            end();
            return false;
        }
    }
    // Texts of the same output have gone out before the stream starts. Closing is put off until
    // its last piece, so closeAfterSend is remembered here.
    if (output.stream) {
        m_stream = std::move(output.stream);
        m_streamWaits = false;
        m_stream->wake = [this] { streamWoke(); };
        m_closeAfterStream = output.closeAfterSend;
        pumpStream();
        return !m_ended;
    }
    if (output.closeAfterSend) {
        end();
        return false;
    }
    // A paused output keeps later lines waiting until resume brings the rest of the answer.
    m_waiting = output.paused;
    return true;
}

void SessionConnection::resume(SessionOutput output) {
    // Cleared here because send leaves the flag alone when the output carries a stream; the
    // conversation would stay blocked after that stream's end.
    m_waiting = false;
    if (send(std::move(output)) && !blocked()) {
        continueLater();
    }
    updateReceiving();
}

void SessionConnection::delayElapsed() {
    m_delay.setEnabled(false);
    resume(std::move(m_held));
}

// Feeds the socket until the unsent output passes OUTPUT_HIGH_WATER, so a large message is not
// queued whole for a slow client. sendComplete calls again when there is room, streamWoke when the
// stream has more.
void SessionConnection::pumpStream() {
    while (m_stream && !m_streamWaits && !m_ended && m_socket.BytesToSend() <= OUTPUT_HIGH_WATER) {
        std::string piece;
        const OutputStream::Step step = m_stream->next(piece);
        if (step == OutputStream::Step::Failed) {
            // Never the end line after a part: the client sees the reply cut off.
            end();
            return;
        }
        // The piece is sent before the step is examined, so text that comes together with Later or
        // Last is not lost.
        if (!piece.empty() && !m_socket.SendData(piece)) {
            end();
            return;
        }
        if (step == OutputStream::Step::Later) {
            m_streamWaits = true;
        } else if (step == OutputStream::Step::Last) {
            m_stream->wake = nullptr;
            m_stream = nullptr;
            if (m_closeAfterStream) {
                end();
                return;
            }
        }
    }
}

void SessionConnection::streamWoke() {
    // Cleared first, or pumpStream would return without asking the stream for anything.
    m_streamWaits = false;
    pumpStream();
    if (!blocked() && m_lines.pending() > 0) {
        continueLater();
    }
    updateReceiving();
}

void SessionConnection::sendComplete() {
    // The client takes what it is sent: progress, even while it sends nothing.
    m_lastActivity = std::chrono::steady_clock::now();
    pumpStream();
    if (!blocked() && m_lines.pending() > 0) {
        continueLater();
    }
    updateReceiving();
}

void SessionConnection::dataArrival() {
    m_lines.feed(m_socket.GetData());
    // With a continuation already posted the bytes only wait in m_lines; answering here would let
    // a busy client get around the turn budget.
    if (!m_continuing) {
        answerLines();
    }
    updateReceiving();
}

bool SessionConnection::blocked() const {
    return m_ended || m_waiting || m_stream || m_socket.BytesToSend() > OUTPUT_HIGH_WATER;
}

// Reading also stops when too much input is pending. That condition is absent from blocked(),
// since answering lines is what brings the backlog down.
void SessionConnection::updateReceiving() {
    if (!m_ended) {
        m_socket.SetReceivePaused(m_waiting || m_stream || m_socket.BytesToSend() > OUTPUT_HIGH_WATER ||
                                  m_lines.pending() > INPUT_HIGH_WATER);
    }
}

void SessionConnection::answerLines() {
    // Pipelined lines are answered one after the other; a reply that ends the conversation
    // drops whatever followed it.
    // Lines without an answer (message text, many short lines) are taken several between two
    // readings of the clock; after a line that was answered (it may have stored a message or
    // looked something up) the clock is read again before the next.
    constexpr unsigned QUIET_LINES_PER_CLOCK_READ = 16;
    const auto start = std::chrono::steady_clock::now();
    auto now = start;
    unsigned quietLines = 0;
    while (!blocked()) {
        // An answered line sets the counter straight to 16, so the clock is read before the next
        // line; quiet lines reach it one by one.
        if (quietLines >= QUIET_LINES_PER_CLOCK_READ) {
            quietLines = 0;
            now = std::chrono::steady_clock::now();
            if (now - start > TURN_BUDGET) {
                continueLater();
                return;
            }
        }
        auto line = m_lines.nextView();
        if (!line) {
            return;
        }
        // Only whole lines count as the client's activity, not bytes trickling in.
        m_lastActivity = now;
        SessionOutput output = m_handlers.line(*line);
        // Quiet means that the handler asked for nothing at all: no text, stream, pause, close or
        // delay.
        const bool quiet = output.send.empty() && !output.stream && !output.paused && !output.closeAfterSend &&
                           output.delay.count() == 0;
        quietLines = quiet ? quietLines + 1 : QUIET_LINES_PER_CLOCK_READ;
        if (!send(std::move(output))) {
            return;
        }
    }
}

void SessionConnection::continueLater() {
    // At most one continuation is outstanding, however many events ask for it.
    if (!m_continuing && !m_ended) {
        m_continuing = true;
        m_continuation.PostMessage(WM_CONTINUE_LINES);
    }
}

// A refused client gets the busy reply and is closed. m_slots stays unset then, so a later
// noteFailure does nothing for it.
bool SessionConnection::admit(SessionSlots& slots, int slot, std::string_view busyReply) {
    m_peer = peerAddress();
    if (!slots.admit(slot, m_peer)) {
        SessionOutput busy;
        busy.send.emplace_back(busyReply);
        busy.closeAfterSend = true;
        send(std::move(busy));
        return false;
    }
    m_slots = &slots;
    m_slot = slot;
    m_counted = true;
    return true;
}

// The limit fires once. If closing returns no text, nothing is sent and the connection goes on
// without a limit; whether a sent reply also closes is up to its closeAfterSend.
void SessionConnection::setTimeLimit(std::chrono::milliseconds limit, std::function<SessionOutput()> closing) {
    m_timeLimit.setInterval(static_cast<int>(limit.count()));
    m_timeLimit.onTimer = [this, closing = std::move(closing)] {
        m_timeLimit.setEnabled(false);
        if (SessionOutput out = closing(); !out.send.empty()) {
            send(std::move(out));
        }
    };
    m_timeLimit.setEnabled(true);
}

void SessionConnection::noteFailure() {
    if (m_slots) {
        m_slots->noteFailure(m_peer);
    }
}

void SessionConnection::close() {
    // The exchange makes a repeated close dismiss the session only once. The slot itself stays
    // taken; only the address's count is given back.
    if (std::exchange(m_counted, false)) {
        m_slots->dismiss(m_slot);
    }
    m_delay.setEnabled(false);
    m_timeLimit.setEnabled(false);
    if (m_stream) {
        m_stream->wake = nullptr; // a stream still reading must not call into a closed connection
        m_stream = nullptr;
    }
    if (m_socket.State() != SocketState::Closed) {
        m_socket.Close();
    }
}

void SessionConnection::end() {
    if (m_ended) {
        return;
    }
    // Set before closing, so that an event raised by the close finds the connection ended and does
    // not run this again. The owner is told last, when timers, stream and socket are already shut
    // down.
    m_ended = true;
    close();
    if (m_handlers.ended) {
        m_handlers.ended();
    }
}

} // namespace mail
