#pragma once
// Test support: real peers (nginx, dnsmasq, tinyproxy, an FTP server ...) started from an argument
// vector on free loopback ports, in private folders, and stopped by their process id; plus a
// small scripted TCP server for byte-exact socket tests.

#include "platform/core/test_requirement.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <random>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform::net::test {

namespace fs = std::filesystem;

// Under CI a missing peer fails the test; elsewhere it is skipped with the reason.
#define SUITE_REQUIRE_PEER(path) SUITE_REQUIRE(std::filesystem::exists(path), "the test peer " << (path))

inline fs::path freshFolder(const std::string& name) {
    std::random_device random;
    const fs::path folder = fs::temp_directory_path() / (name + "-" + std::to_string(random()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    return folder;
}

inline void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A socket bound to 127.0.0.1 with a free port (listening when listen is set); -1 on failure.
inline int boundLoopbackSocket(int type, bool listen, int* port) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        (listen && ::listen(fd, 16) != 0) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// A port free on 127.0.0.1 now (TCP and UDP alike in practice).
inline int freePort() {
    int port = 0;
    const int fd = boundLoopbackSocket(SOCK_STREAM, false, &port);
    if (fd >= 0) {
        ::close(fd);
    }
    return port;
}

inline bool tcpPortAnswers(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return up;
}

// One peer program, started without a shell; its output goes to a log file.
class PeerProcess {
public:
    PeerProcess() = default;
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    ~PeerProcess() { stop(); }

    bool start(const std::vector<std::string>& argv, const fs::path& log) {
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        m_log = log;
        const int rc = posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            m_pid = -1;
            return false;
        }
        return true;
    }

    // Waits until the peer answers on a TCP port (or has ended).
    bool waitForTcp(int port, std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (tcpPortAnswers(port)) {
                return true;
            }
            if (!running()) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    bool running() {
        if (m_pid <= 0) {
            return false;
        }
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        return true;
    }

    void stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

    // Waits for the end; the exit code, or -1 when it did not exit normally.
    int wait() {
        int status = 0;
        if (m_pid <= 0 || ::waitpid(m_pid, &status, 0) != m_pid) {
            return -1;
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Waits at most limit for the end (a guard against a program that hangs, not a speed check):
    // the exit code; -1 when it did not exit normally; -2 when it still ran (it is then stopped).
    int waitAtMost(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (m_pid > 0 && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (m_pid <= 0) {
            return -1;
        }
        stop();
        return -2;
    }

    // Sends a signal to the peer while it is ours: false once it has been waited for, so a
    // reaped peer's -1 never reaches kill() (which would signal every process we may signal).
    bool signal(int number) const { return m_pid > 0 && ::kill(m_pid, number) == 0; }

    std::string log() const { return readFile(m_log); }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    fs::path m_log;
};

// Runs a program to its end (no shell); its exit code, or -1 when it could not start. Its output
// is appended to log when one is given, else dropped.
inline int runProgram(const std::vector<std::string>& argv, const fs::path& log = "/dev/null") {
    PeerProcess process;
    if (!process.start(argv, log)) {
        return -1;
    }
    return process.wait();
}

// A TCP server on 127.0.0.1 that serves one connection after another with a script: it is
// given the connected descriptor and may read and write as it likes; the connection is closed
// when the script returns.
class ScriptedServer {
public:
    explicit ScriptedServer(std::function<void(int fd)> script) : m_script(std::move(script)) {
        m_listener = boundLoopbackSocket(SOCK_STREAM, true, &port);
        m_thread = std::thread([this] {
            for (;;) {
                const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0 || m_stop) {
                    if (fd >= 0) {
                        ::close(fd);
                    }
                    return;
                }
                m_script(fd);
                ::close(fd);
            }
        });
    }
    ~ScriptedServer() {
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }

    static void sendAll(int fd, const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            sent += static_cast<std::size_t>(n);
        }
    }
    // Reads until the peer closes or the given text has arrived; returns what came.
    static std::string readUntil(int fd, const std::string& end) {
        std::string got;
        char c = 0;
        while (got.find(end) == std::string::npos && ::recv(fd, &c, 1, 0) == 1) {
            got += c;
        }
        return got;
    }

    int port = 0;

private:
    std::function<void(int)> m_script;
    int m_listener = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace platform::net::test
