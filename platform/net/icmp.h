#pragma once
// ICMP echo for worker threads (IPv4): one socket type over either a raw socket (root or
// CAP_NET_RAW) or an unprivileged ping socket (a group within net.ipv4.ping_group_range). Both
// give the same parsed messages: the echo reply to our request, or the error a router or host
// sent about it (time exceeded, unreachable ...). Replies are matched by identifier, sequence and
// source, errors by the original header they carry, so other programs' traffic and our own
// request seen on loopback are never taken for an answer. Trace routes and what a reply means are
// left to the caller.

#include "platform/core/result.h"
#include "platform/net/cancel_token.h"
#include "platform/net/socket_errors.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::net {

namespace icmp {
constexpr int ECHO_REPLY = 0;
constexpr int DESTINATION_UNREACHABLE = 3;
constexpr int SOURCE_QUENCH = 4;
constexpr int REDIRECT = 5;
constexpr int ECHO_REQUEST = 8;
constexpr int TIME_EXCEEDED = 11;
constexpr int PARAMETER_PROBLEM = 12;
} // namespace icmp

// Largest echo payload sent (a datagram of 1024 bytes with the IP and ICMP headers).
constexpr std::size_t MAX_ECHO_PAYLOAD = 1024 - 20 - 8;

struct IcmpMessage {
    int type = 0;
    int code = 0;
    std::uint16_t id = 0;       // of the echo (for an error: of the echo it is about)
    std::uint16_t sequence = 0; // likewise
    std::string sender;         // dotted address of the node that sent the message
    int roundTripMs = 0;        // from sending the echo to receiving this
    std::string payload;        // an echo reply's data
};

enum class IcmpMode {
    Any,        // a raw socket where permitted, else a ping socket
    Raw,        // SOCK_RAW: needs root or CAP_NET_RAW
    PingSocket, // SOCK_DGRAM, IPPROTO_ICMP: needs a group within net.ipv4.ping_group_range
};

class IcmpSocket final {
public:
    // cancel (not owned, may be null) must outlive the socket.
    explicit IcmpSocket(const CancelToken* cancel = nullptr);
    ~IcmpSocket();
    IcmpSocket(const IcmpSocket&) = delete;
    IcmpSocket& operator=(const IcmpSocket&) = delete;

    // Opens the socket. Neither kind permitted: errors::ACCESS_DENIED. identifier is the echo
    // identifier wanted; a raw socket uses it as it is, a ping socket asks the kernel for it and
    // takes the one given when it is taken (identifier() tells which).
    Status open(IcmpMode mode, std::uint16_t identifier);
    IcmpMode mode() const { return m_mode; }
    std::uint16_t identifier() const { return m_identifier; }
    Status setTtl(int ttl);

    // Sends one echo request to host (a name or a dotted address) and remembers it as the
    // request whose answer receiveAnswer waits for.
    Status sendEcho(std::string_view host, std::uint16_t sequence, std::string_view payload);
    // Waits up to timeoutMs (counted from this call) for the answer to the last echo: its reply,
    // or an error message about it. errors::TIMED_OUT when none came, errors::INTERRUPTED on a
    // cancel.
    Result<IcmpMessage> receiveAnswer(int timeoutMs);

    void close();

private:
    bool matches(const IcmpMessage& message, const std::string& originalDestination) const;
    Result<bool> readOne(IcmpMessage& message);
    Result<bool> readError(IcmpMessage& message);

    const CancelToken* m_cancel;
    int m_fd = -1;
    IcmpMode m_mode = IcmpMode::Any;
    std::uint16_t m_identifier = 0;
    std::string m_destination; // of the last echo
    std::uint16_t m_sequence = 0;
    long long m_sentAtMs = 0;
    bool m_sent = false;
};

// The Internet checksum (RFC 1071) over bytes, in network byte order: store its high byte first.
std::uint16_t internetChecksum(std::string_view bytes);

// Parses one ICMP datagram as a raw socket receives it (withIpHeader) or a ping socket does
// (without). For an error message the id and sequence come from the echo header it quotes; the
// quoted destination is returned in originalDestination when given. With the IP header the
// sender is its source address; without, the caller knows it. A datagram too short for its
// headers: errors::INVALID_ARGUMENT, naming the byte count.
Result<IcmpMessage> parseIcmpDatagram(std::string_view datagram, bool withIpHeader,
                                      std::string* originalDestination = nullptr);

} // namespace platform::net
