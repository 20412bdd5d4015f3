#pragma once
// The connection side shared by the SMTP and POP3 session windows: the session's own socket, the
// splitting of what arrives into lines, the sending of replies and the closing after the last one.
// The window gives it the line handler and is told when the conversation is over.

#include "mail-server/core/server_context.h"
#include "mail-server/core/session_output.h"
#include "platform/net/line_splitter.h"
#include "platform/net/winsock.h"
#include "platform/ui/controls.h"
#include "platform/ui/messages.h"

#include <chrono>
#include <functional>
#include <string>

namespace mail {

// The longest a connection answers waiting lines in one turn of the event loop; past it the other
// connections' events run before it goes on.
inline constexpr std::chrono::milliseconds TURN_BUDGET{5};
// Unsent output past which the connection answers no more lines and reads nothing until it drains.
inline constexpr long OUTPUT_HIGH_WATER = 256 * 1024;
// Received bytes not yet answered past which the connection reads nothing more for a while.
inline constexpr std::size_t INPUT_HIGH_WATER = 256 * 1024;

class SessionConnection final {
public:
    struct Handlers {
        // One received line (or the cut start of an over-long one); returns what to send. The
        // text lies in the connection's buffer and is valid only during the call.
        std::function<SessionOutput(const platform::net::LineView& line)> line;
        // The conversation is over (after the last reply, or lost): the window unloads.
        std::function<void()> ended;
    };

    // objectTag: the error hook's tag of the socket ("SMTPServerWinsock1"); errorPrefix: the start
    // of the event-log line of a socket error ("SMTP Server Error: ").
    // form: the session window, which carries the timer of delayed replies.
    SessionConnection(platform::ui::Form& form, ServerContext& ctx, std::string objectTag, std::string errorPrefix,
                      std::size_t maxLine, platform::net::LineEnd lineEnd, Handlers handlers);

    // Accepts the connection; false (and nothing sent) when it is no longer there.
    bool accept(long requestId);
    std::string peerAddress() const { return m_socket.RemoteHostIP(); }
    // Counts the connection, in its slot of slots, among its address's until it closes. When the
    // address holds too many already, sends busyReply, ends the conversation and returns false.
    bool admit(SessionSlots& slots, int slot, std::string_view busyReply);
    // After limit from now, sends what closing returns (nothing: the session goes on), once.
    void setTimeLimit(std::chrono::milliseconds limit, std::function<SessionOutput()> closing);
    // The client failed (a log-in, or too many errors, or too slow): its address loses the
    // slots kept for addresses without recent failures for a while.
    void noteFailure();
    // Sends the texts (after their delay) and then the stream as the connection drains; closes
    // after them when asked; a paused output stops the answering of lines until resume. False
    // when the conversation has ended.
    bool send(SessionOutput output);
    // The late answer of a paused output: sent as send would, then the waiting lines go on.
    void resume(SessionOutput output);
    // Ends the connection (what was sent still goes out first).
    void close();
    // When the client last completed a line or took output: the idle sweep's measure, so that a
    // slow reader of a long message stays and a client trickling bytes without lines does not.
    std::chrono::steady_clock::time_point lastActivity() const { return m_lastActivity; }

private:
    void dataArrival();
    void sendComplete();
    // Answers waiting lines for at most TURN_BUDGET before it yields to the event loop.
    void answerLines();
    // Sends pieces of the stream while the unsent output stays below OUTPUT_HIGH_WATER.
    void pumpStream();
    void streamWoke();
    bool blocked() const;
    void updateReceiving();
    void continueLater();
    void delayElapsed();
    void end();

    ServerContext& m_ctx;
    std::string m_objectTag;
    std::string m_errorPrefix;
    Handlers m_handlers;
    platform::net::Winsock m_socket;
    platform::net::LineSplitter m_lines;
    platform::ui::Timer m_delay;
    platform::ui::Timer m_timeLimit;
    platform::ui::MessageReceiver m_continuation;
    SessionOutput m_held;         // the output waiting for its delay
    std::shared_ptr<OutputStream> m_stream; // the long text being sent
    bool m_streamWaits = false;             // it answered Later and has not woken yet
    bool m_closeAfterStream = false;
    SessionSlots* m_slots = nullptr; // where this connection was admitted
    int m_slot = 0;                  // in this slot
    bool m_counted = false;          // it is counted there, until it closes
    std::string m_peer;
    bool m_waiting = false;       // for a delay or a late answer: no line is answered
    bool m_continuing = false;    // a continuation is posted
    bool m_ended = false;
    std::chrono::steady_clock::time_point m_lastActivity = std::chrono::steady_clock::now();
};

} // namespace mail
