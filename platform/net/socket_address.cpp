/*
 * Turns address texts into system socket addresses and back, and waits on a socket with a time
 * limit and an optional cancel descriptor. A wait ends as true, false or an Error; failures of
 * poll go through lastSocketError, which maps errno to the shared socket error numbers.
 */
#include "platform/net/socket_address.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <chrono>
#include <poll.h>

namespace platform::net::detail {

bool toSocketAddress(std::string_view address, int port, SocketAddress& out) {
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string text(address);
    out = SocketAddress{};
    // Both pointers view the same storage; the form that parses decides the family and the length.
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
    if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        out.length = sizeof(sockaddr_in);
        return true;
    }
    if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        out.length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

Endpoint toEndpoint(const sockaddr* address, socklen_t length) {
    Endpoint e;
    // Zero-filled, so an address of another family or with too short a length yields an empty
    // text.
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        ::inet_ntop(AF_INET, &v4->sin_addr, text.data(), text.size());
        e.port = ntohs(v4->sin_port);
    } else if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text.data(), text.size());
        e.port = ntohs(v6->sin6_port);
    }
    e.address = text.data();
    return e;
}

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Result<bool> waitForEvents(int fd, short events, int timeoutMs, const CancelToken* cancel) {
    // Fixed once before the loop, so signals do not stretch the wait: with 500 ms, an interruption
    // after 200 ms leaves about 300 ms for the next poll.
    const long long deadline = timeoutMs > 0 ? nowMs() + timeoutMs : 0;
    for (;;) {
        pollfd p[2] = {{fd, events, 0}, {cancel != nullptr ? cancel->descriptor() : -1, POLLIN, 0}};
        int wait = -1;
        if (timeoutMs == 0) {
            wait = 0;
        } else if (timeoutMs > 0) {
            // Clamped at 0 because a negative value would make poll wait without limit once the
            // deadline has passed.
            wait = static_cast<int>(std::max(0LL, deadline - nowMs()));
        }
        const int n = ::poll(p, cancel != nullptr ? 2 : 1, wait);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return lastSocketError();
        }
        // Looked at before the socket, so a cancel wins when both are ready. Nothing is read from
        // the descriptor here, so this wait does not use up the signal.
        if (cancel != nullptr && (p[1].revents & POLLIN) != 0) {
            return socketError(errors::INTERRUPTED);
        }
        if (n == 0) {
            return false;
        }
        // poll also reports errors and hang-ups that were not asked for; true can therefore mean
        // that the next call on fd will fail.
        if (p[0].revents != 0) {
            return true;
        }
    }
}

Error lastSocketError(const std::string& detail) {
    // Reads errno at this point, so call it straight after the failed system call, before anything
    // else can overwrite it.
    return socketError(errorFromErrno(errno), detail);
}

} // namespace platform::net::detail
