/*
 * Maps errno values to the Winsock numbers and builds Errors with a fixed text for each number.
 * Two constant tables hold the data and are searched from the top: errorFromErrno picks the
 * number, and socketError then finds its text and adds the caller's detail. A system failure
 * passes through both steps, while a caller that already has a number goes straight to
 * socketError.
 */
#include "platform/net/socket_errors.h"

#include <cerrno>

namespace platform::net {

namespace {
// Errors made here carry Winsock numbers.
[[maybe_unused]] constexpr DomainErrors makeError{ErrorDomain::Winsock};
} // namespace
namespace {

struct ErrorText {
    long code;
    const char* text;
};

// A new number in the errors namespace needs a row here, or its message is just "Socket error".
// The look-up failures and WRONG_STATE have a text but no errno row below, as callers pass those
// numbers themselves.
constexpr ErrorText ERROR_TEXTS[] = {
    {errors::INTERRUPTED, "The blocking call was cancelled"},
    {errors::ACCESS_DENIED, "Permission denied"},
    {errors::BAD_ADDRESS, "Bad address"},
    {errors::INVALID_ARGUMENT, "Invalid argument"},
    {errors::WOULD_BLOCK, "The operation would block"},
    {errors::IN_PROGRESS, "An operation is in progress"},
    {errors::ALREADY, "The operation is already in progress"},
    {errors::NOT_A_SOCKET, "Not a socket"},
    {errors::MESSAGE_TOO_LONG, "Message too long"},
    {errors::PROTOCOL_NOT_SUPPORTED, "Protocol not supported"},
    {errors::FAMILY_NOT_SUPPORTED, "Address family not supported"},
    {errors::ADDRESS_IN_USE, "Address in use"},
    {errors::ADDRESS_NOT_AVAILABLE, "Address not available"},
    {errors::NETWORK_DOWN, "The network is down"},
    {errors::NETWORK_UNREACHABLE, "Network is unreachable"},
    {errors::NETWORK_RESET, "Connection reset by the network"},
    {errors::CONNECTION_ABORTED, "Connection aborted"},
    {errors::CONNECTION_RESET, "Connection reset by the remote host"},
    {errors::NO_BUFFER_SPACE, "No buffer space available"},
    {errors::ALREADY_CONNECTED, "Socket is already connected"},
    {errors::NOT_CONNECTED, "Socket is not connected"},
    {errors::TIMED_OUT, "Connection timed out"},
    {errors::CONNECTION_REFUSED, "Connection refused by the remote host"},
    {errors::HOST_DOWN, "The host is down"},
    {errors::HOST_UNREACHABLE, "No route to the host"},
    {errors::HOST_NOT_FOUND, "Host not found"},
    {errors::LOOKUP_TRY_AGAIN, "The name server did not answer"},
    {errors::LOOKUP_NO_DATA, "The name has no address"},
    {errors::WRONG_STATE, "Wrong connection state for the requested operation"},
};

struct ErrnoCode {
    int errnoValue;
    long code;
};

// Several errno values may share one number: EPIPE and ECONNRESET both become CONNECTION_RESET
// (10054), and EBADF counts as NOT_A_SOCKET like ENOTSOCK. The mapping therefore cannot be turned
// back into the exact errno. EWOULDBLOCK has the same value as EAGAIN on Linux and needs no row of
// its own.
constexpr ErrnoCode ERRNO_CODES[] = {
    {EINTR, errors::INTERRUPTED},
    {EACCES, errors::ACCESS_DENIED},
    {EPERM, errors::ACCESS_DENIED},
    {EFAULT, errors::BAD_ADDRESS},
    {EINVAL, errors::INVALID_ARGUMENT},
    {EAGAIN, errors::WOULD_BLOCK},
    {EINPROGRESS, errors::IN_PROGRESS},
    {EALREADY, errors::ALREADY},
    {ENOTSOCK, errors::NOT_A_SOCKET},
    {EBADF, errors::NOT_A_SOCKET},
    {EMSGSIZE, errors::MESSAGE_TOO_LONG},
    {EPROTONOSUPPORT, errors::PROTOCOL_NOT_SUPPORTED},
    {EAFNOSUPPORT, errors::FAMILY_NOT_SUPPORTED},
    {EADDRINUSE, errors::ADDRESS_IN_USE},
    {EADDRNOTAVAIL, errors::ADDRESS_NOT_AVAILABLE},
    {ENETDOWN, errors::NETWORK_DOWN},
    {ENETUNREACH, errors::NETWORK_UNREACHABLE},
    {ENETRESET, errors::NETWORK_RESET},
    {ECONNABORTED, errors::CONNECTION_ABORTED},
    {ECONNRESET, errors::CONNECTION_RESET},
    {EPIPE, errors::CONNECTION_RESET},
    {ENOBUFS, errors::NO_BUFFER_SPACE},
    {ENOMEM, errors::NO_BUFFER_SPACE},
    {EISCONN, errors::ALREADY_CONNECTED},
    {ENOTCONN, errors::NOT_CONNECTED},
    {ETIMEDOUT, errors::TIMED_OUT},
    {ECONNREFUSED, errors::CONNECTION_REFUSED},
    {EHOSTDOWN, errors::HOST_DOWN},
    {EHOSTUNREACH, errors::HOST_UNREACHABLE},
};

} // namespace

long errorFromErrno(int errnoValue) {
    for (const ErrnoCode& e : ERRNO_CODES) {
        // The first matching row wins, so keep each errno value in one row.
        if (e.errnoValue == errnoValue) {
            return e.code;
        }
    }
    // Also the answer for errno 0, so call this only after a failure.
    return errors::CONNECTION_ABORTED;
}

Error socketError(long code, const std::string& detail) {
    // Stays in place for a number without a row; the Error still carries that number, so
    // comparisons by code keep working.
    std::string text = "Socket error";
    for (const ErrorText& e : ERROR_TEXTS) {
        if (e.code == code) {
            text = e.text;
        }
    }
    // ADDRESS_IN_USE with the detail "port 8080" reads "Address in use: port 8080"; an empty
    // detail adds no colon.
    if (!detail.empty()) {
        text += ": " + detail;
    }
    return makeError(code, text);
}

} // namespace platform::net
