#pragma once
// A blocking TCP or UDP socket for worker threads: every call waits until it is done, its time-out
// passes (errors::TIMED_OUT) or the context's cancel descriptor is signalled
// (errors::INTERRUPTED). Replies are read through a buffer that behaves like reading one byte at
// a time: whatever follows a terminator stays unread for the next call. Beside the per-wait
// time-outs, which restart with every byte, an overall deadline (setDeadline) bounds the whole
// exchange however slowly the peer trickles. One thread uses a socket;
// only its CancelToken is signalled from others. What the bytes mean is left to the caller.

#include "platform/core/result.h"
#include "platform/net/cancel_token.h"
#include "platform/net/name_lookup.h"
#include "platform/net/socket_errors.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::net {

// A numeric address and a port.
struct Endpoint {
    std::string address;
    int port = 0;
};

struct Datagram {
    std::string bytes;
    Endpoint sender;
};

// Why a read ended.
enum class ReadEnd {
    Terminator, // the terminator byte was read (and dropped)
    PeerClosed, // the peer ended its side
    Limit,      // the byte limit was reached
};

struct ReadResult {
    std::string bytes;
    ReadEnd end = ReadEnd::PeerClosed;
};

// Largest UDP datagram (65,535 minus the IPv4 and UDP headers).
constexpr std::size_t MAX_DATAGRAM = 65507;

class BlockingSocket final {
public:
    // cancel (not owned, may be null) must outlive the socket.
    explicit BlockingSocket(const CancelToken* cancel = nullptr);
    ~BlockingSocket();
    BlockingSocket(const BlockingSocket&) = delete;
    BlockingSocket& operator=(const BlockingSocket&) = delete;

    // TCP: looks the host up (a name or an address) and connects to its addresses in turn.
    // timeoutMs (0 = the system's own limit) covers every address tried; the look-up itself is
    // not cut short by it or by the cancel descriptor.
    Status connect(std::string_view host, int port, int timeoutMs = 0);

    // UDP: an unbound datagram socket, or one bound to address ("" = every interface) and port
    // (0 = any free port).
    Status openDatagram(AddressFamily family = AddressFamily::IPv4);
    Status bindDatagram(std::string_view address, int port, AddressFamily family = AddressFamily::IPv4);

    // Time-outs in milliseconds for each wait of a receive or send (0 = none, the default).
    void setReceiveTimeout(int ms) { m_receiveTimeoutMs = ms; }
    void setSendTimeout(int ms) { m_sendTimeoutMs = ms; }
    // The overall deadline: ms from now (0 = none, the default) every later connect, send, read
    // and wait ends with errors::TIMED_OUT, whatever the per-wait time-outs and however the peer
    // trickles its bytes. It stays until set again (close keeps it).
    void setDeadline(int ms);
    // Milliseconds left before the deadline (0 when it has passed), -1 when there is none.
    long long deadlineLeft() const;
    // Time to live of the packets sent (IP_TTL, or the IPv6 hop limit).
    Status setTtl(int ttl);

    // Sends every byte (TCP); returns the count.
    Result<std::size_t> send(std::string_view bytes);
    // Reads until terminator (dropped), the peer's end or limit bytes counted, terminator
    // included. A terminator of '\0' reads until the peer's end or the limit.
    Result<ReadResult> readUntil(char terminator, std::size_t limit);
    // What is buffered or the next bytes that arrive, at most maxBytes; empty when the peer ended.
    Result<std::string> receive(std::size_t maxBytes);

    // UDP.
    Result<std::size_t> sendTo(std::string_view bytes, std::string_view host, int port);
    Result<Datagram> receiveFrom(std::size_t maxBytes = MAX_DATAGRAM);

    // Waits up to ms (0: just look, negative: no limit) until bytes can be read; false when none
    // came in time, errors::TIMED_OUT when the deadline came first.
    Result<bool> waitReadable(int ms);

    void shutdownReceive();
    void close();
    bool isOpen() const { return m_fd >= 0; }
    Endpoint localEndpoint() const;
    Endpoint remoteEndpoint() const;

private:
    Status openSocket(int family, int type);
    Status fill();
    // One wait of perWaitMs (0 = none) cut to the deadline: -1 for no limit; TIMED_OUT when the
    // deadline has passed.
    Result<int> boundedWait(int perWaitMs) const;
    template <typename Call>
    Result<std::size_t> retrying(short events, int perWaitMs, Call call);

    const CancelToken* m_cancel;
    int m_fd = -1;
    int m_family = 0;
    int m_receiveTimeoutMs = 0;
    int m_sendTimeoutMs = 0;
    long long m_deadline = 0; // on the steady clock in ms; 0 = none
    std::string m_buffer; // received, not yet handed out
    std::size_t m_start = 0;
    bool m_peerClosed = false;
};

} // namespace platform::net
