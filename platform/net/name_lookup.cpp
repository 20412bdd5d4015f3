/*
 * Turns host names, addresses and service names into each other through the system resolver,
 * reporting failures as the program's own socket error codes. Input is copied into terminated
 * strings first, because the C functions cannot take a string_view. Host lookups refuse unusable
 * names before asking the resolver, and both directions share one mapping of its error codes. The
 * functions keep no state between calls.
 */
#include "platform/net/name_lookup.h"

#include "platform/core/text.h"
#include "platform/net/socket_errors.h"

#include <arpa/inet.h>
#include <array>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

// netdb.h names the old resolver's h_errno values as macros; the Winsock numbers are meant here.
#undef HOST_NOT_FOUND

namespace platform::net {
namespace {

// Longest line of the services database we accept for one entry's buffer.
constexpr std::size_t SERVICE_BUFFER = 4096;

// Maps what getaddrinfo and getnameinfo return. The two no-data codes mean that the name exists
// but has no address of the wanted kind. Codes not listed, such as EAI_NONAME or EAI_FAIL, end up
// as HOST_NOT_FOUND.
long lookupError(int gaiCode) {
    switch (gaiCode) {
    case EAI_AGAIN:
        return errors::LOOKUP_TRY_AGAIN;
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
        return errors::LOOKUP_NO_DATA;
    case EAI_MEMORY:
        return errors::NO_BUFFER_SPACE;
    default:
        return errors::HOST_NOT_FOUND;
    }
}

// Trailing dots are removed first, so "Foo.Invalid." matches as "foo.invalid". The dot in the
// suffix keeps "notinvalid" out, and the size test asks for at least one character before the 8 of
// ".invalid".
bool endsWithInvalid(std::string_view host) {
    std::string name = toLowerAscii(host);
    while (!name.empty() && name.back() == '.') {
        name.pop_back();
    }
    return name == "invalid" || (name.size() > 8 && name.ends_with(".invalid"));
}

} // namespace

bool isAddressText(std::string_view text) {
    const std::string s(text);
    in6_addr v6{};
    in_addr v4{};
    return ::inet_pton(AF_INET, s.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, s.c_str(), &v6) == 1;
}

Result<std::vector<std::string>> lookupHost(std::string_view host, AddressFamily family) {
    // A NUL inside the name would end the C string early, and a different, shorter name would be
    // looked up.
    if (host.empty() || host.size() > MAX_HOST_NAME || host.find('\0') != std::string_view::npos) {
        return socketError(errors::HOST_NOT_FOUND, "no usable host name given");
    }
    if (endsWithInvalid(host)) {
        return socketError(errors::HOST_NOT_FOUND, cleanLine(host));
    }
    addrinfo hints{};
    hints.ai_family = family == AddressFamily::IPv4   ? AF_INET
                      : family == AddressFamily::IPv6 ? AF_INET6
                                                      : AF_UNSPEC;
    // Without a socket type getaddrinfo lists an address once for each type it supports.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string name(host);
    const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
        return socketError(lookupError(rc), cleanLine(host));
    }
    std::vector<std::string> addresses;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        // Numeric form is requested below, so this conversion makes no further name query. An
        // entry that cannot be converted is skipped, which is how the list can end up empty after
        // a successful lookup.
        std::array<char, NI_MAXHOST> text{};
        if (::getnameinfo(a->ai_addr, a->ai_addrlen, text.data(), text.size(), nullptr, 0, NI_NUMERICHOST) ==
            0) {
            std::string address(text.data());
            // Repeats are dropped while the resolver's order is kept, since it puts preferred
            // addresses first.
            bool seen = false;
            for (const auto& known : addresses) {
                seen = seen || known == address;
            }
            if (!seen) {
                addresses.push_back(std::move(address));
            }
        }
    }
    ::freeaddrinfo(list);
    if (addresses.empty()) {
        return socketError(errors::LOOKUP_NO_DATA, cleanLine(host));
    }
    return addresses;
}

Result<std::string> reverseLookup(std::string_view address) {
    const std::string text(address);
    // One zeroed buffer serves both families, so port and scope stay 0; the length set below tells
    // getnameinfo which form it holds.
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        length = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        length = sizeof(sockaddr_in6);
    } else {
        return socketError(errors::INVALID_ARGUMENT, "not an address: " + cleanLine(address));
    }
    std::array<char, NI_MAXHOST> name{};
    // NI_NAMEREQD makes an address without a name an error. Without it the call would succeed and
    // give back the address as text.
    const int rc = ::getnameinfo(reinterpret_cast<sockaddr*>(&storage), length, name.data(), name.size(),
                                 nullptr, 0, NI_NAMEREQD);
    if (rc != 0) {
        return socketError(lookupError(rc), text);
    }
    return std::string(name.data());
}

Result<int> lookupService(std::string_view name, std::string_view protocol) {
    const std::string n(name);
    const std::string p(protocol);
    servent entry{};
    servent* found = nullptr;
    std::array<char, SERVICE_BUFFER> buffer{};
    // A missing service is reported by a zero return with a null result, so both have to be
    // checked. The entry's strings lie in the local buffer, and just the port leaves this
    // function.
    if (::getservbyname_r(n.c_str(), p.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        return socketError(errors::LOOKUP_NO_DATA,
                           "no service " + cleanLine(name) + "/" + cleanLine(protocol));
    }
    // The port comes in network byte order: 25 is stored as 00 19, which a little-endian machine
    // would read as 6400 without the conversion.
    return static_cast<int>(ntohs(static_cast<std::uint16_t>(found->s_port)));
}

} // namespace platform::net
