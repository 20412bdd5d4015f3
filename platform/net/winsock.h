#pragma once
// The event-driven TCP socket control of the suite's servers and clients: one object listens,
// hands each incoming connection out as a request id, and another object accepts that request
// on its own; or it connects to a host. Events arrive in the program's event loop, one at a time,
// on the thread that owns the object. Data is bytes in a std::string, never re-encoded.
// What the bytes mean (lines, commands) is left to the protocol code. A connection, accepted or
// made, sends small pieces at once (no Nagle delay: TCP_NODELAY) and acknowledges what it receives
// at once (no delayed acknowledgement: TCP_QUICKACK), so a reply never waits on a timer.

#include "platform/core/result.h"
#include "platform/net/socket_errors.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform::net {

// The control's states, numbered as the programs read them.
enum class SocketState : int {
    Closed = 0,
    Open = 1,
    Listening = 2,
    ConnectionPending = 3,
    ResolvingHost = 4,
    HostResolved = 5,
    Connecting = 6,
    Connected = 7,
    Closing = 8, // the peer closed its end; data received before stays readable
    Error = 9,   // an error ended the connection; Close() returns to Closed
};

// How long an announced connection waits for Accept before it is closed.
constexpr int DEFAULT_REQUEST_TIMEOUT_MS = 10000;
// While receiving is paused, at most this many received bytes wait inside the control; past it
// the peer is held back by TCP's flow control.
constexpr long RECEIVE_PAUSE_BUFFER = 64 * 1024;
// At most this many received bytes are taken from the system at once, so a fast peer's data waits
// in the system's buffers rather than in the program's memory until it is read.
constexpr long RECEIVE_READ_LIMIT = 256 * 1024;

class Winsock final {
public:
    Winsock();
    // Safe from inside one of this object's own event handlers: the socket work is stopped at
    // once and the rest is freed when control is back in the event loop.
    ~Winsock();
    Winsock(const Winsock&) = delete;
    Winsock& operator=(const Winsock&) = delete;

    // Events. Each is optional; an event without a handler is dropped (a connection request
    // without a handler is closed). Handlers may call any method, delete this object included.
    std::function<void(long requestId)> onConnectionRequest;
    std::function<void(long bytesTotal)> onDataArrival; // bytesTotal = BytesReceived()
    std::function<void()> onConnect;
    std::function<void()> onClose; // the peer closed its end (state Closing)
    std::function<void(long number, const std::string& description)> onError;
    std::function<void()> onSendComplete; // everything passed to SendData has been written

    // The port to listen on (0 = any free port); while listening or connected, the port in use.
    int LocalPort() const;
    void SetLocalPort(int port);
    // The address Listen binds: empty (the default) means every interface.
    void SetListenAddress(std::string address);
    // How long a connection announced by onConnectionRequest waits for Accept.
    void SetRequestTimeout(int ms);
    // Time-outs in milliseconds, 0 = none. The connect time-out runs from Connect until the
    // connection is up (name look-up included); the inactivity time-out from the last byte sent
    // or received, and from the call itself when set on an open connection (so a peer that never
    // sends is timed out as well). On expiry: onError(TIMED_OUT) and the connection is dropped.
    // Replies are acknowledged at once (TCP_QUICKACK), so a peer answering in several writes is
    // not held up by delayed acknowledgements.
    void SetConnectTimeout(int ms);
    void SetInactivityTimeout(int ms);

    // Starts listening on LocalPort. ADDRESS_IN_USE when the port is taken.
    Status Listen();
    // Takes over the connection announced with requestId (by any listener of this thread).
    Status Accept(long requestId);
    // Starts a connection; the outcome arrives as onConnect or onError. The host is a name or
    // an address; "host:port" or "[v6-address]:port" overrides port.
    Status Connect(std::string_view host, int port);
    // Queues bytes for the peer. NOT_CONNECTED unless connected.
    Status SendData(std::string_view bytes);
    // Everything received and not yet taken; empties the receive buffer.
    std::string GetData();
    long BytesReceived() const;
    // Bytes passed to SendData that have not yet gone to the network.
    long BytesToSend() const;
    // Pauses the reading of what the peer sends (no onDataArrival meanwhile), or resumes it;
    // bytes that came in the pause are announced after the resume. Servers use it to stop a
    // client that sends faster than they answer.
    void SetReceivePaused(bool paused);
    // Ends listening or the connection. Bytes already passed to SendData still go out before the
    // connection's end reaches the peer (so a last reply followed by Close arrives whole);
    // received bytes not yet taken are dropped. No event follows.
    void Close();

    SocketState State() const;
    std::string RemoteHostIP() const;
    int RemotePort() const;
    // The local address of the connection; otherwise this machine's first IPv4 address.
    std::string LocalIP() const;

    class Impl;

private:
    Impl* m_impl; // freed later when deleted from inside its own event
};

} // namespace platform::net
