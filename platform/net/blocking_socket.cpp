/*
 * Makes a non-blocking descriptor behave like a blocking one whose waits can be bounded and
 * cancelled. Sends and receives run through retrying(), which tries the system call first and
 * waits only when it would block; connect() and waitReadable() wait for events directly. TCP reads
 * are served from m_buffer, where m_start marks the first unread byte, and fill() is called only
 * once that buffer is used up. Datagrams bypass the buffer. Opening a socket first closes the
 * previous one, which also drops its unread bytes.
 */
#include "platform/net/blocking_socket.h"

#include "platform/net/socket_address.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::net {

using detail::lastSocketError;
using detail::nowMs;
using detail::SocketAddress;
using detail::toSocketAddress;
using detail::waitForEvents;

namespace {

// Bytes taken from the system per receive call into the reply buffer.
constexpr std::size_t RECEIVE_CHUNK = 16384;

// Any value but IPv6 gives IPv4, AddressFamily::Any included.
int familyOf(AddressFamily family) {
    return family == AddressFamily::IPv6 ? AF_INET6 : AF_INET;
}

Error timedOut() {
    return socketError(errors::TIMED_OUT);
}

} // namespace

BlockingSocket::BlockingSocket(const CancelToken* cancel) : m_cancel(cancel) {}

BlockingSocket::~BlockingSocket() {
    close();
}

void BlockingSocket::setDeadline(int ms) {
    // Stored as a point in time, so successive calls share what is left: 5000 set at clock 12000
    // stores 17000, and at 15500 deadlineLeft() gives 1500. Zero or a negative ms clears the
    // deadline.
    m_deadline = ms > 0 ? nowMs() + ms : 0;
}

long long BlockingSocket::deadlineLeft() const {
    if (m_deadline == 0) {
        return -1;
    }
    // Clamped at 0 because a negative result means there is no deadline; an overdue one must not
    // look like that.
    return std::max(0LL, m_deadline - nowMs());
}

Result<int> BlockingSocket::boundedWait(int perWaitMs) const {
    const long long left = deadlineLeft();
    if (left < 0) {
        return perWaitMs > 0 ? perWaitMs : -1;
    }
    if (left == 0) {
        return timedOut();
    }
    // The shorter bound wins: perWaitMs 3000 with 1200 left waits 1200, and perWaitMs 0 with 1200
    // left also waits 1200.
    return static_cast<int>(perWaitMs > 0 ? std::min<long long>(perWaitMs, left) : left);
}

// Runs a non-blocking call until it gives a count, waiting for events (within perWaitMs, 0 = no
// limit, the deadline and the cancel) whenever the system says it would block. The deadline is
// looked at before every call, so a peer that always has a byte ready is cut off too.
template <typename Call>
Result<std::size_t> BlockingSocket::retrying(short events, int perWaitMs, Call call) {
    for (;;) {
        if (m_deadline != 0 && deadlineLeft() == 0) {
            return timedOut();
        }
        const ssize_t n = call();
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return lastSocketError();
        }
        // Worked out anew on each pass, so the per-wait time-out starts over while the deadline
        // keeps shrinking.
        auto wait = boundedWait(perWaitMs);
        if (!wait) {
            return wait.error();
        }
        // Readiness is only a hint: the loop makes the call again and goes back to waiting if it
        // would still block.
        auto ready = waitForEvents(m_fd, events, *wait, m_cancel);
        if (!ready) {
            return ready.error();
        }
        if (!*ready) {
            return timedOut();
        }
    }
}

// SOCK_NONBLOCK is what lets retrying() and connect() do their own waiting; a blocking descriptor
// would ignore time-outs and cancel. The family is kept for setTtl() and sendTo(). On failure m_fd
// stays negative, so isOpen() is false.
Status BlockingSocket::openSocket(int family, int type) {
    close();
    m_fd = ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        return lastSocketError("cannot create the socket");
    }
    m_family = family;
    return {};
}

// May be called repeatedly: m_fd becomes -1, so a descriptor number the system has since reused is
// not closed by a second call. Time-outs and the deadline survive.
void BlockingSocket::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = -1;
    m_buffer.clear();
    m_start = 0;
    m_peerClosed = false;
}

// Leaves the descriptor open and m_buffer untouched, so sending and reading already buffered bytes
// still work.
void BlockingSocket::shutdownReceive() {
    if (m_fd >= 0) {
        ::shutdown(m_fd, SHUT_RD);
    }
}

Status BlockingSocket::connect(std::string_view host, int port, int timeoutMs) {
    if (port <= 0 || port > 65535) {
        return socketError(errors::ADDRESS_NOT_AVAILABLE, "the port is out of range");
    }
    auto addresses = lookupHost(host, AddressFamily::Any);
    if (!addresses) {
        return addresses.error();
    }
    // The clock starts after the look-up, and one end time serves all addresses. With timeoutMs
    // 5000 and 2000 left of the overall deadline, the attempts together get 2000.
    long long deadline = timeoutMs > 0 ? nowMs() + timeoutMs : 0;
    if (m_deadline != 0 && (deadline == 0 || m_deadline < deadline)) {
        deadline = m_deadline;
    }
    // Returned as it stands if no address can be converted; otherwise replaced by the latest
    // failure.
    Error last = socketError(errors::HOST_NOT_FOUND);
    for (const std::string& address : *addresses) {
        SocketAddress target;
        if (!toSocketAddress(address, port, target)) {
            continue;
        }
        if (auto opened = openSocket(target.family(), SOCK_STREAM); !opened) {
            last = opened.error();
            continue;
        }
        if (::connect(m_fd, target.get(), target.length) == 0) {
            return {};
        }
        // EINPROGRESS means the handshake goes on in the background; any other error ends this
        // address and the next one is tried.
        if (errno != EINPROGRESS) {
            last = lastSocketError();
            close();
            continue;
        }
        int wait = -1;
        if (deadline != 0) {
            wait = static_cast<int>(deadline - nowMs());
            // A negative wait means no limit, so a passed end time has to stop here rather than
            // reach waitForEvents().
            if (wait <= 0) {
                close();
                return timedOut();
            }
        }
        auto ready = waitForEvents(m_fd, POLLOUT, wait, m_cancel);
        // A cancel or a failed wait ends the whole call; the remaining addresses are not tried.
        if (!ready) {
            close();
            return ready.error();
        }
        if (!*ready) {
            close();
            return timedOut();
        }
        // A socket becomes writable when the handshake fails as well as when it succeeds; SO_ERROR
        // tells which.
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error == 0) {
            return {};
        }
        // lastSocketError() works from errno, and SO_ERROR delivers the failure elsewhere, so it
        // is copied over before close() can disturb errno.
        errno = error;
        last = lastSocketError();
        close();
    }
    return last;
}

Status BlockingSocket::openDatagram(AddressFamily family) {
    return openSocket(familyOf(family), SOCK_DGRAM);
}

Status BlockingSocket::bindDatagram(std::string_view address, int port, AddressFamily family) {
    const int f = familyOf(family);
    if (auto opened = openSocket(f, SOCK_DGRAM); !opened) {
        return opened;
    }
    SocketAddress local;
    // An empty address becomes the wildcard of the chosen family, since the IPv4 and IPv6 forms
    // differ.
    if (address.empty()) {
        if (!toSocketAddress(f == AF_INET6 ? "::" : "0.0.0.0", port, local)) {
            return socketError(errors::INVALID_ARGUMENT);
        }
    } else if (!toSocketAddress(address, port, local)) {
        close();
        return socketError(errors::ADDRESS_NOT_AVAILABLE, "not an address");
    }
    if (::bind(m_fd, local.get(), local.length) != 0) {
        // The error is taken before close(), which may change errno.
        auto error = lastSocketError();
        close();
        return error;
    }
    return {};
}

Status BlockingSocket::setTtl(int ttl) {
    if (m_fd < 0) {
        return socketError(errors::NOT_A_SOCKET);
    }
    // The two families use different option levels and names, so the choice follows the family the
    // socket was opened with.
    const int rc = m_family == AF_INET6
                       ? ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &ttl, sizeof ttl)
                       : ::setsockopt(m_fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
    if (rc != 0) {
        return lastSocketError("cannot set the time to live");
    }
    return {};
}

Result<std::size_t> BlockingSocket::send(std::string_view bytes) {
    if (m_fd < 0) {
        return socketError(errors::NOT_CONNECTED);
    }
    std::size_t sent = 0;
    // The system may take only part: if 60000 of 100000 bytes go first, the next call starts at
    // offset 60000. The send time-out applies to each wait, not to the total. MSG_NOSIGNAL turns a
    // closed peer into an error instead of a SIGPIPE that could end the process.
    while (sent < bytes.size()) {
        auto n = retrying(POLLOUT, m_sendTimeoutMs, [&] {
            return ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        });
        if (!n) {
            return n.error();
        }
        sent += *n;
    }
    return sent;
}

// Brings more bytes into the buffer, or notes the peer's end.
Status BlockingSocket::fill() {
    if (m_fd < 0) {
        return socketError(errors::NOT_CONNECTED);
    }
    if (m_start > 0) { // drop what was handed out, so the buffer holds only unread bytes
        m_buffer.erase(0, m_start);
        m_start = 0;
    }
    char chunk[RECEIVE_CHUNK];
    auto n = retrying(POLLIN, m_receiveTimeoutMs, [&] { return ::recv(m_fd, chunk, sizeof chunk, 0); });
    if (!n) {
        return n.error();
    }
    m_buffer.append(chunk, *n);
    // On a stream a count of 0 is the peer's end; noting it lets later reads finish without asking
    // the system again.
    m_peerClosed = *n == 0;
    return {};
}

// With "OK\r\nNEXT" buffered and terminator '\n', the result is "OK\r" and m_start moves to 4,
// leaving "NEXT" for the next call. A limit of 0 returns ReadEnd::Limit without reading.
Result<ReadResult> BlockingSocket::readUntil(char terminator, std::size_t limit) {
    ReadResult result;
    std::size_t counted = 0;
    while (counted < limit) {
        if (m_start == m_buffer.size()) {
            if (m_peerClosed) {
                result.end = ReadEnd::PeerClosed;
                return result;
            }
            if (auto filled = fill(); !filled) {
                return filled.error();
            }
            continue;
        }
        // The search stops at the limit: with limit 4 and "ABCD\n" buffered, "ABCD" comes back as
        // Limit and the '\n' stays unread.
        const std::size_t available = std::min(m_buffer.size() - m_start, limit - counted);
        const std::string_view window(m_buffer.data() + m_start, available);
        const std::size_t at = terminator != '\0' ? window.find(terminator) : std::string_view::npos;
        if (at != std::string_view::npos) {
            result.bytes.append(window.substr(0, at));
            m_start += at + 1;
            result.end = ReadEnd::Terminator;
            return result;
        }
        result.bytes.append(window);
        m_start += available;
        counted += available;
    }
    result.end = ReadEnd::Limit;
    return result;
}

Result<std::string> BlockingSocket::receive(std::size_t maxBytes) {
    // At most one fill(), and only when nothing is buffered, so the call returns with whatever
    // arrived instead of waiting for maxBytes.
    if (m_start == m_buffer.size() && !m_peerClosed) {
        if (auto filled = fill(); !filled) {
            return filled.error();
        }
    }
    const std::size_t n = std::min(maxBytes, m_buffer.size() - m_start);
    std::string out = m_buffer.substr(m_start, n);
    m_start += n;
    return out;
}

Result<std::size_t> BlockingSocket::sendTo(std::string_view bytes, std::string_view host, int port) {
    if (m_fd < 0) {
        return socketError(errors::NOT_A_SOCKET);
    }
    if (bytes.size() > MAX_DATAGRAM) {
        return socketError(errors::MESSAGE_TOO_LONG);
    }
    // The look-up is held to the socket's own family, because the target address must match it.
    auto addresses = lookupHost(host, m_family == AF_INET6 ? AddressFamily::IPv6 : AddressFamily::IPv4);
    if (!addresses) {
        return addresses.error();
    }
    SocketAddress target;
    if (!toSocketAddress(addresses->front(), port, target)) {
        return socketError(errors::ADDRESS_NOT_AVAILABLE);
    }
    // A datagram goes out whole, so there is no loop over the remainder as in send().
    return retrying(POLLOUT, m_sendTimeoutMs, [&] {
        return ::sendto(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, target.get(), target.length);
    });
}

Result<Datagram> BlockingSocket::receiveFrom(std::size_t maxBytes) {
    if (m_fd < 0) {
        return socketError(errors::NOT_A_SOCKET);
    }
    // A datagram longer than this buffer is cut to fit, and the system discards the rest.
    std::string buffer(std::min(maxBytes, MAX_DATAGRAM), '\0');
    SocketAddress from;
    auto n = retrying(POLLIN, m_receiveTimeoutMs, [&] {
        // recvfrom() overwrites the length, so it is reset to the full size before every attempt.
        from.length = sizeof from.storage;
        return ::recvfrom(m_fd, buffer.data(), buffer.size(), 0, from.get(), &from.length);
    });
    if (!n) {
        return n.error();
    }
    // A count of 0 is a valid empty datagram here, not the peer's end.
    buffer.resize(*n);
    return Datagram{std::move(buffer), detail::toEndpoint(from.get(), from.length)};
}

Result<bool> BlockingSocket::waitReadable(int ms) {
    if (m_fd < 0) {
        return socketError(errors::NOT_A_SOCKET);
    }
    // Bytes already in m_buffer would not wake a wait on the descriptor, so they are checked
    // first. A closed peer counts as readable because the next read returns at once.
    if (m_start < m_buffer.size() || m_peerClosed) {
        return true;
    }
    const long long left = deadlineLeft();
    if (left == 0) {
        return timedOut();
    }
    // True when the deadline falls no later than the caller's wait. With 2000 left, ms 5000 waits
    // 2000 and ends in TIMED_OUT, while ms 500 waits 500 and gives false.
    const bool cut = left > 0 && (ms < 0 || ms >= left);
    auto ready = waitForEvents(m_fd, POLLIN, cut ? static_cast<int>(left) : ms, m_cancel);
    if (ready && !*ready && cut) {
        return timedOut(); // the deadline, not the caller's wait, ended it
    }
    return ready;
}

Endpoint BlockingSocket::localEndpoint() const {
    SocketAddress a;
    // The length goes in as the room available and comes back as the size of the address written.
    a.length = sizeof a.storage;
    if (m_fd < 0 || ::getsockname(m_fd, a.get(), &a.length) != 0) {
        return {};
    }
    return detail::toEndpoint(a.get(), a.length);
}

Endpoint BlockingSocket::remoteEndpoint() const {
    SocketAddress a;
    a.length = sizeof a.storage;
    // Without a peer, as on an unconnected datagram socket, getpeername() fails and the endpoint
    // is empty with port 0.
    if (m_fd < 0 || ::getpeername(m_fd, a.get(), &a.length) != 0) {
        return {};
    }
    return detail::toEndpoint(a.get(), a.length);
}

} // namespace platform::net
