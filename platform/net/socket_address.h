#pragma once
// Internal to platform/net: conversions between Endpoint and the system's socket addresses, and
// the waits on a socket together with a cancel descriptor.

#include "platform/core/result.h"
#include "platform/net/blocking_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>

namespace platform::net::detail {

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
    int family() const { return storage.ss_family; }
};

// A numeric address text and port; false when the text is no address.
bool toSocketAddress(std::string_view address, int port, SocketAddress& out);
Endpoint toEndpoint(const sockaddr* address, socklen_t length);

// Milliseconds on the steady clock.
long long nowMs();

// Waits until fd shows one of events, the time-out passes (ok(false); timeoutMs 0 = just look,
// negative = no limit) or cancel is signalled (errors::INTERRUPTED).
Result<bool> waitForEvents(int fd, short events, int timeoutMs, const CancelToken* cancel);

// The last errno as a socket Error.
Error lastSocketError(const std::string& detail = {});

} // namespace platform::net::detail
