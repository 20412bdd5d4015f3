#pragma once
// The socket error numbers the programs compare (Winsock's numbers), their texts, and the
// mapping from the system's errno values. Shared by the event-driven control and the blocking
// sockets of worker threads.

#include "platform/core/result.h"

#include <string>

namespace platform::net {

namespace errors {
constexpr long INTERRUPTED = 10004;   // a blocking call cut short through its cancel descriptor
constexpr long ACCESS_DENIED = 10013; // a port below 1024, a raw socket without the right to it
constexpr long BAD_ADDRESS = 10014;
constexpr long INVALID_ARGUMENT = 10022; // also a request id that names no waiting connection
constexpr long WOULD_BLOCK = 10035;
constexpr long IN_PROGRESS = 10036;
constexpr long ALREADY = 10037;
constexpr long NOT_A_SOCKET = 10038;
constexpr long MESSAGE_TOO_LONG = 10040;
constexpr long PROTOCOL_NOT_SUPPORTED = 10043;
constexpr long FAMILY_NOT_SUPPORTED = 10047;
constexpr long ADDRESS_IN_USE = 10048;
constexpr long ADDRESS_NOT_AVAILABLE = 10049; // also a port or listen address that cannot be used
constexpr long NETWORK_DOWN = 10050;
constexpr long NETWORK_UNREACHABLE = 10051;
constexpr long NETWORK_RESET = 10052;
constexpr long CONNECTION_ABORTED = 10053;
constexpr long CONNECTION_RESET = 10054;
constexpr long NO_BUFFER_SPACE = 10055;
constexpr long ALREADY_CONNECTED = 10056;
constexpr long NOT_CONNECTED = 10057;
constexpr long TIMED_OUT = 10060;
constexpr long CONNECTION_REFUSED = 10061;
constexpr long HOST_DOWN = 10064;
constexpr long HOST_UNREACHABLE = 10065;
constexpr long HOST_NOT_FOUND = 11001;
constexpr long LOOKUP_TRY_AGAIN = 11002; // the name server did not answer; a later look-up may work
constexpr long LOOKUP_NO_DATA = 11004;   // the name exists but has no address of the kind asked for
constexpr long WRONG_STATE = 40006;      // the call does not fit the control's current state
} // namespace errors

// The Winsock number for an errno value; anything without a counterpart is CONNECTION_ABORTED.
long errorFromErrno(int errnoValue);

// An Error with the number's text ("Connection refused by the remote host"), and ": detail"
// after it when a detail is given.
Error socketError(long code, const std::string& detail = {});

} // namespace platform::net
