#include "platform/net/icmp.h"

#include "platform/net/name_lookup.h"
#include "platform/net/socket_address.h"

#include <arpa/inet.h>
#include <cerrno>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::net {

using detail::lastSocketError;
using detail::nowMs;

namespace {

constexpr std::size_t ICMP_HEADER = 8;
constexpr std::size_t MIN_IP_HEADER = 20;
// Receive buffer: the largest IPv4 datagram.
constexpr std::size_t RECEIVE_BUFFER = 65536;

std::uint16_t be16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                      static_cast<unsigned char>(bytes[at + 1]));
}

std::string dotted(std::string_view bytes, std::size_t at) {
    return std::to_string(static_cast<unsigned char>(bytes[at])) + "." +
           std::to_string(static_cast<unsigned char>(bytes[at + 1])) + "." +
           std::to_string(static_cast<unsigned char>(bytes[at + 2])) + "." +
           std::to_string(static_cast<unsigned char>(bytes[at + 3]));
}

bool isErrorType(int type) {
    return type == icmp::DESTINATION_UNREACHABLE || type == icmp::SOURCE_QUENCH || type == icmp::REDIRECT ||
           type == icmp::TIME_EXCEEDED || type == icmp::PARAMETER_PROBLEM;
}

Error tooShort(std::size_t size) {
    return socketError(errors::INVALID_ARGUMENT,
                       "too few bytes in an ICMP datagram (" + std::to_string(size) + ")");
}

} // namespace

std::uint16_t internetChecksum(std::string_view bytes) {
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        sum += be16(bytes, i);
    }
    if (i < bytes.size()) {
        sum += static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 8;
    }
    while ((sum >> 16) != 0) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum);
}

Result<IcmpMessage> parseIcmpDatagram(std::string_view datagram, bool withIpHeader,
                                      std::string* originalDestination) {
    std::size_t h = 0;
    IcmpMessage m;
    if (withIpHeader) {
        if (datagram.size() < MIN_IP_HEADER) {
            return tooShort(datagram.size());
        }
        h = 4u * (static_cast<unsigned char>(datagram[0]) & 0x0Fu);
        if (h < MIN_IP_HEADER) {
            return tooShort(datagram.size());
        }
        m.sender = dotted(datagram, 12);
    }
    if (datagram.size() < h + ICMP_HEADER) {
        return tooShort(datagram.size());
    }
    m.type = static_cast<unsigned char>(datagram[h]);
    m.code = static_cast<unsigned char>(datagram[h + 1]);
    if (!isErrorType(m.type)) {
        m.id = be16(datagram, h + 4);
        m.sequence = be16(datagram, h + 6);
        m.payload = std::string(datagram.substr(h + ICMP_HEADER));
        return m;
    }
    // RFC 792: an error quotes the original IP header and the first 8 bytes of its data, here
    // our echo request's header.
    const std::size_t quoted = h + ICMP_HEADER;
    if (datagram.size() < quoted + MIN_IP_HEADER) {
        return m;
    }
    const std::size_t quotedHeader = 4u * (static_cast<unsigned char>(datagram[quoted]) & 0x0Fu);
    const bool icmpInside = static_cast<unsigned char>(datagram[quoted + 9]) == IPPROTO_ICMP;
    if (quotedHeader < MIN_IP_HEADER || !icmpInside ||
        datagram.size() < quoted + quotedHeader + ICMP_HEADER) {
        return m;
    }
    const std::size_t echo = quoted + quotedHeader;
    if (static_cast<unsigned char>(datagram[echo]) == icmp::ECHO_REQUEST) {
        m.id = be16(datagram, echo + 4);
        m.sequence = be16(datagram, echo + 6);
        if (originalDestination != nullptr) {
            *originalDestination = dotted(datagram, quoted + 16);
        }
    }
    return m;
}

IcmpSocket::IcmpSocket(const CancelToken* cancel) : m_cancel(cancel) {}

IcmpSocket::~IcmpSocket() {
    close();
}

void IcmpSocket::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = -1;
    m_sent = false;
}

Status IcmpSocket::open(IcmpMode mode, std::uint16_t identifier) {
    close();
    if (mode != IcmpMode::PingSocket) {
        m_fd = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (m_fd >= 0) {
            m_mode = IcmpMode::Raw;
            m_identifier = identifier;
            return {};
        }
        if (mode == IcmpMode::Raw || (errno != EPERM && errno != EACCES)) {
            return lastSocketError("no raw ICMP socket (it needs root or CAP_NET_RAW)");
        }
    }
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (m_fd < 0) {
        return lastSocketError(mode == IcmpMode::Any
                                   ? "neither a raw ICMP socket (root or CAP_NET_RAW) nor a ping "
                                     "socket (net.ipv4.ping_group_range) is permitted"
                                   : "no ping socket (see net.ipv4.ping_group_range)");
    }
    m_mode = IcmpMode::PingSocket;
    // A ping socket's port is its echo identifier; the kernel gives another when it is taken.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(identifier);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        local.sin_port = 0;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            auto error = lastSocketError("cannot bind the ping socket");
            close();
            return error;
        }
    }
    socklen_t length = sizeof local;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length);
    m_identifier = ntohs(local.sin_port);
    // Errors about our echoes (time exceeded, unreachable) arrive on the error queue.
    const int on = 1;
    ::setsockopt(m_fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    return {};
}

Status IcmpSocket::setTtl(int ttl) {
    if (m_fd < 0 || ::setsockopt(m_fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0) {
        return m_fd < 0 ? Status(socketError(errors::NOT_A_SOCKET))
                        : Status(lastSocketError("cannot set the TTL"));
    }
    return {};
}

Status IcmpSocket::sendEcho(std::string_view host, std::uint16_t sequence, std::string_view payload) {
    if (m_fd < 0) {
        return socketError(errors::NOT_A_SOCKET);
    }
    if (payload.size() > MAX_ECHO_PAYLOAD) {
        return socketError(errors::MESSAGE_TOO_LONG);
    }
    auto addresses = lookupHost(host, AddressFamily::IPv4);
    if (!addresses) {
        return addresses.error();
    }
    detail::SocketAddress target;
    if (!detail::toSocketAddress(addresses->front(), 0, target)) {
        return socketError(errors::ADDRESS_NOT_AVAILABLE);
    }
    std::string packet(ICMP_HEADER, '\0');
    packet[0] = static_cast<char>(icmp::ECHO_REQUEST);
    packet[4] = static_cast<char>(m_identifier >> 8);
    packet[5] = static_cast<char>(m_identifier & 0xFF);
    packet[6] = static_cast<char>(sequence >> 8);
    packet[7] = static_cast<char>(sequence & 0xFF);
    packet.append(payload);
    const std::uint16_t sum = internetChecksum(packet); // a ping socket fills in its own
    packet[2] = static_cast<char>(sum >> 8);
    packet[3] = static_cast<char>(sum & 0xFF);
    const ssize_t n = ::sendto(m_fd, packet.data(), packet.size(), 0, target.get(), target.length);
    if (n < 0) {
        return lastSocketError();
    }
    m_destination = addresses->front();
    m_sequence = sequence;
    m_sentAtMs = nowMs();
    m_sent = true;
    return {};
}

bool IcmpSocket::matches(const IcmpMessage& message, const std::string& originalDestination) const {
    if (message.id != m_identifier || message.sequence != m_sequence) {
        return false;
    }
    if (message.type == icmp::ECHO_REPLY) {
        return message.sender == m_destination;
    }
    return isErrorType(message.type) && originalDestination == m_destination;
}

// One datagram from the receive queue; ok(false) when none waits or it is not our answer.
Result<bool> IcmpSocket::readOne(IcmpMessage& message) {
    std::string buffer(RECEIVE_BUFFER, '\0');
    detail::SocketAddress from;
    from.length = sizeof from.storage;
    const ssize_t n = ::recvfrom(m_fd, buffer.data(), buffer.size(), MSG_DONTWAIT, from.get(), &from.length);
    if (n < 0) {
        // With IP_RECVERR a pending error is also reported here; its details are on the queue.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || m_mode == IcmpMode::PingSocket) {
            return false;
        }
        return lastSocketError();
    }
    buffer.resize(static_cast<std::size_t>(n));
    std::string original;
    auto parsed = parseIcmpDatagram(buffer, m_mode == IcmpMode::Raw, &original);
    if (!parsed) {
        return false; // too short to be anybody's answer
    }
    if (m_mode == IcmpMode::PingSocket) {
        parsed->sender = detail::toEndpoint(from.get(), from.length).address;
    }
    if (!matches(*parsed, original)) {
        return false;
    }
    message = std::move(*parsed);
    return true;
}

// One entry of a ping socket's error queue; ok(false) when none waits or it is not about our echo.
Result<bool> IcmpSocket::readError(IcmpMessage& message) {
    char data[RECEIVE_BUFFER / 64];
    char control[512];
    sockaddr_in original{};
    iovec io{data, sizeof data};
    msghdr header{};
    header.msg_name = &original;
    header.msg_namelen = sizeof original;
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(m_fd, &header, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (n < 0) {
        return false;
    }
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_IP || c->cmsg_type != IP_RECVERR) {
            continue;
        }
        const auto* error = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
        if (error->ee_origin != SO_EE_ORIGIN_ICMP || static_cast<std::size_t>(n) < ICMP_HEADER) {
            continue;
        }
        IcmpMessage m;
        m.type = error->ee_type;
        m.code = error->ee_code;
        // The queue returns our own echo request; the kernel wrote its identifier in.
        const std::string_view sent(data, static_cast<std::size_t>(n));
        m.id = be16(sent, 4);
        m.sequence = be16(sent, 6);
        const auto* offender = reinterpret_cast<const sockaddr*>(SO_EE_OFFENDER(error));
        m.sender = detail::toEndpoint(offender, sizeof(sockaddr_in)).address;
        const std::string destination =
            detail::toEndpoint(reinterpret_cast<const sockaddr*>(&original), header.msg_namelen).address;
        if (matches(m, destination)) {
            message = std::move(m);
            return true;
        }
    }
    return false;
}

Result<IcmpMessage> IcmpSocket::receiveAnswer(int timeoutMs) {
    if (m_fd < 0 || !m_sent) {
        return socketError(m_fd < 0 ? errors::NOT_A_SOCKET : errors::INVALID_ARGUMENT, "no echo was sent");
    }
    const long long deadline = nowMs() + std::max(0, timeoutMs);
    for (;;) {
        IcmpMessage message;
        if (m_mode == IcmpMode::PingSocket) {
            auto error = readError(message);
            if (error && *error) {
                message.roundTripMs = static_cast<int>(nowMs() - m_sentAtMs);
                return message;
            }
        }
        auto got = readOne(message);
        if (!got) {
            return got.error();
        }
        if (*got) {
            message.roundTripMs = static_cast<int>(nowMs() - m_sentAtMs);
            return message;
        }
        const long long left = deadline - nowMs();
        if (left <= 0) {
            return socketError(errors::TIMED_OUT);
        }
        auto ready = detail::waitForEvents(m_fd, POLLIN, static_cast<int>(left), m_cancel);
        if (!ready) {
            return ready.error();
        }
    }
}

} // namespace platform::net
