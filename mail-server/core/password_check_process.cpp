#include "mail-server/core/password_check_process.h"

#include "platform/secrets/password_hash.h"
#include "platform/secrets/secret_files.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mail {

namespace {

// The child's end of the channel, moved here so that every other descriptor can be closed.
constexpr int CHILD_CHANNEL = 3;
constexpr char VERIFY = 'V';
constexpr char HASH = 'H';

// Repeats step (a read or a send of the rest, from the offset it is given) until size bytes went;
// false at an error or the channel's end.
template <typename Step>
bool whole(std::size_t size, Step step) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = step(done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool readAll(int fd, void* into, std::size_t size) {
    auto* at = static_cast<char*>(into);
    return whole(size, [&](std::size_t done) { return ::read(fd, at + done, size - done); });
}

bool writeAll(int fd, const char* from, std::size_t size) {
    return whole(size, [&](std::size_t done) { return ::send(fd, from + done, size - done, MSG_NOSIGNAL); });
}

// A field on the channel: its length (native order: both ends are this program) and its bytes.
void putField(std::string& out, std::string_view field) {
    const auto size = static_cast<std::uint32_t>(field.size());
    out.append(reinterpret_cast<const char*>(&size), sizeof size);
    out.append(field);
}

bool readField(int fd, std::string& field) {
    std::uint32_t size = 0;
    if (!readAll(fd, &size, sizeof size) || size > PASSWORD_CHECK_MAX_FIELD) {
        return false;
    }
    field.resize(size);
    return size == 0 || readAll(fd, field.data(), size);
}

// The child: answers requests until the channel closes. Only the crypto library, the heap and
// plain system calls are used here (the parent's other threads do not exist in this process).
[[noreturn]] void serve(int channel) {
    std::string operation(1, '\0');
    std::string first;
    std::string second;
    for (;;) {
        if (!readAll(channel, operation.data(), 1)) {
            _exit(0);
        }
        if (!readField(channel, first) || !readField(channel, second)) {
            _exit(1);
        }
        std::string answer;
        if (operation[0] == VERIFY) {
            answer = platform::secrets::verifyPassword(first, second) ? "1" : "0";
        } else if (operation[0] == HASH) {
            answer = platform::secrets::hashPassword(second).valueOr(std::string());
        } else {
            _exit(1);
        }
        platform::secrets::wipe(second);
        std::string reply;
        putField(reply, answer);
        if (!writeAll(channel, reply.data(), reply.size())) {
            _exit(0);
        }
    }
}

// In the child, straight after fork: ends with its maker, keeps only the channel, and takes the
// default handling of the signals the server handles itself.
[[noreturn]] void childMain(int channel, pid_t parent) {
    (void)prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
        _exit(0);
    }
    if (channel != CHILD_CHANNEL && dup2(channel, CHILD_CHANNEL) < 0) {
        _exit(1);
    }
    (void)close_range(CHILD_CHANNEL + 1, ~0U, 0);
    for (const int number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD}) {
        (void)std::signal(number, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    (void)sigprocmask(SIG_SETMASK, &none, nullptr);
    serve(CHILD_CHANNEL);
}

} // namespace

PasswordCheckProcess::PasswordCheckProcess(int nice) : m_nice(nice) {
    // The crypto library starts once, here: the child must never wait for a lock that another of
    // the parent's threads held when it was forked.
    (void)platform::secrets::sodiumReady();
    (void)start();
}

PasswordCheckProcess::~PasswordCheckProcess() { stop(); }

bool PasswordCheckProcess::start() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return false;
    }
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        childMain(ends[1], parent);
    }
    ::close(ends[1]);
    if (child < 0) {
        ::close(ends[0]);
        return false;
    }
    // Set here rather than by the child, so that it holds once the process is made, however late
    // the child first runs.
    if (m_nice != NO_NICE_CHANGE) {
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(child), m_nice);
    }
    m_pid = child;
    m_channel = ends[0];
    return true;
}

void PasswordCheckProcess::stop() {
    if (m_pid == 0) {
        return;
    }
    ::close(m_channel);
    m_channel = -1;
    // The child keeps nothing worth waiting for: it is killed, and reaped at once.
    (void)::kill(m_pid, SIGKILL);
    while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    m_pid = 0;
}

std::optional<std::string> PasswordCheckProcess::ask(char operation, std::string_view first, std::string_view second) {
    if (first.size() > PASSWORD_CHECK_MAX_FIELD || second.size() > PASSWORD_CHECK_MAX_FIELD) {
        return std::nullopt;
    }
    if (m_pid == 0 && !start()) {
        return std::nullopt;
    }
    std::string request(1, operation);
    putField(request, first);
    putField(request, second);
    const bool sent = writeAll(m_channel, request.data(), request.size());
    platform::secrets::wipe(request);
    if (!sent) {
        stop();
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + PASSWORD_CHECK_DEADLINE;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            stop();
            return std::nullopt;
        }
        pollfd ready{m_channel, POLLIN, 0};
        const int n = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (n > 0) {
            break;
        }
        if (n < 0 && errno != EINTR) {
            stop();
            return std::nullopt;
        }
    }
    // The answer follows its first byte at once: the child writes it whole.
    std::string answer;
    if (!readField(m_channel, answer)) {
        stop();
        return std::nullopt;
    }
    return answer;
}

std::optional<bool> PasswordCheckProcess::verify(std::string_view hash, std::string_view password) {
    auto answer = ask(VERIFY, hash, password);
    if (!answer) {
        return std::nullopt;
    }
    return *answer == "1";
}

std::optional<std::string> PasswordCheckProcess::hash(std::string_view password) { return ask(HASH, {}, password); }

} // namespace mail
