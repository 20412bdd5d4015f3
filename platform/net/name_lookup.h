#pragma once
// Thread-safe name and service look-ups for worker threads (getaddrinfo and friends, never the
// static-buffer calls). They block the calling thread; the event-driven control does its own.

#include "platform/core/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace platform::net {

enum class AddressFamily { IPv4, IPv6, Any };

// Longest host name accepted (RFC 1035 section 2.3.4: 255 octets on the wire).
constexpr std::size_t MAX_HOST_NAME = 253;

// The numeric addresses of a host, in the resolver's order ("127.0.0.1", "::1"). An address text
// is returned as it stands without a query; names under ".invalid" fail at once (RFC 6761 section
// 6.4). Unknown names: errors::HOST_NOT_FOUND; a name server that does not answer:
// errors::LOOKUP_TRY_AGAIN; a name without an address of the family: errors::LOOKUP_NO_DATA.
Result<std::vector<std::string>> lookupHost(std::string_view host,
                                            AddressFamily family = AddressFamily::IPv4);

// The name of an address (PTR), errors::HOST_NOT_FOUND when it has none.
Result<std::string> reverseLookup(std::string_view address);

// The port of a named service ("syslog", "udp" gives 514) from the services database.
Result<int> lookupService(std::string_view name, std::string_view protocol);

// True for a numeric IPv4 or IPv6 address text.
bool isAddressText(std::string_view text);

} // namespace platform::net
