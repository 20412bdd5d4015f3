#pragma once
// The texts the testers report, and small text helpers they share.

#include <string>
#include <string_view>

namespace watcher::text {

inline const std::string CONNECT_FAILED = "Connect Failed ";
inline const std::string SENDTO_FAILED = "Sendto failed: ";
inline const std::string RECVFROM_FAILED = "Recvfrom failed: ";
inline const std::string SOCKET_FAILED = "WSASocket() failed: ";
inline const std::string TIMED_OUT = "Timed out";
inline const std::string UNSAFE_VALUE =
    "User id, password, domain or address holds a line break or NUL; not sent";

inline std::string cantResolve(const std::string& host) { return "Can't resolve " + host; }

// Removes leading and trailing blanks, tabs, CR, LF, vertical tabs and form feeds.
inline std::string trim(std::string_view s) {
    constexpr std::string_view space = " \t\r\n\v\f";
    const auto first = s.find_first_not_of(space);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(space);
    return std::string(s.substr(first, last - first + 1));
}

// True when a value may go into a protocol line: no CR, LF or NUL.
inline bool safeInLine(std::string_view value) { return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

} // namespace watcher::text
