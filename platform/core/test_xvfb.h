#pragma once
// A private X server (Xvfb) for tests that run a program on a real display: it picks a free
// display and is ended when the object goes. While it lives, the test process (and so every
// program it starts) uses it: DISPLAY names it and QT_QPA_PLATFORM is xcb; both are as they were
// again afterwards.

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace platform::test {

class Xvfb {
public:
    // xvfb: the path of the Xvfb program (findProgram("Xvfb")).
    explicit Xvfb(const std::string& xvfb, const std::string& screen = "800x600x24") {
        for (const char* name : {"DISPLAY", "QT_QPA_PLATFORM"}) {
            const char* value = std::getenv(name);
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        // Display numbers spread by the test's process id, each tried in turn while it is taken: a
        // number every server would try first (0) is the one that servers of tests running side by
        // side take and give back all the time, and a server ending there removes the socket of the
        // next one on the same number.
        const int first = 100 + static_cast<int>(::getpid() % 4000) * 4;
        std::string number;
        for (int candidate = first; number.empty() && candidate < first + 40; ++candidate) {
            number = start(xvfb, screen, candidate);
        }
        if (!number.empty()) {
            m_display = ":" + number;
            ::setenv("DISPLAY", m_display.c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        }
    }
    ~Xvfb() {
        stopServer();
        for (const auto& [name, value] : m_saved) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // The display's name (":N"), or "" when the server did not start.
    const std::string& display() const { return m_display; }

private:
    // Starts a server on display n; its number as the server wrote it once it takes clients, or
    // "" when it did not start (n taken: it ends at once).
    std::string start(const std::string& xvfb, const std::string& screen, int n) {
        int displayPipe[2];
        if (::pipe(displayPipe) != 0) {
            return {};
        }
        const std::vector<std::string> command = {xvfb, ":" + std::to_string(n), "-displayfd", std::to_string(displayPipe[1]),
                                                  "-screen", "0", screen, "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (const auto& part : command) {
            argv.push_back(const_cast<char*>(part.c_str()));
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", 0, 0);
        posix_spawn_file_actions_addclose(&actions, displayPipe[0]);
        if (::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(displayPipe[1]);
        std::string number;
        pollfd ready{displayPipe[0], POLLIN, 0};
        char c = 0;
        // The server writes its display's number once it takes clients (a hang guard only).
        while (m_pid > 0 && ::poll(&ready, 1, 60000) > 0 && ::read(displayPipe[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        ::close(displayPipe[0]);
        if (number.empty()) {
            stopServer();
        }
        return number;
    }

    void stopServer() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

    pid_t m_pid = -1;
    std::string m_display;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

} // namespace platform::test
