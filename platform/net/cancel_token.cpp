#include "platform/net/cancel_token.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform::net {

CancelToken::CancelToken() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

CancelToken::~CancelToken() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void CancelToken::cancel() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_fd, &one, sizeof one);
}

void CancelToken::reset() {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto got = ::read(m_fd, &count, sizeof count);
}

bool CancelToken::cancelled() const {
    return waitFor(0);
}

bool CancelToken::waitFor(int ms) const {
    pollfd p{m_fd, POLLIN, 0};
    for (;;) {
        const int n = ::poll(&p, 1, ms);
        if (n >= 0 || errno != EINTR) {
            return n > 0;
        }
    }
}

} // namespace platform::net
