/*
 * Plays the modem's side of a serial line, so that code which opens a terminal device can be
 * tested without hardware. A thread of its own reads from the master end, splits the bytes into
 * commands, records each and writes the scripted reply. The test opens the path in device and
 * reads the record through commands(); a mutex guards the record, as both threads use it.
 */
#pragma once
// Tests of modem users: a scripted modem on the far side of a pseudo-terminal.

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform::telephony::test {

// A scripted modem on the far side of a pseudo-terminal: it records every command (up to CR,
// and the bare escape "+++"), echoes commands when asked to, and answers from its script.
class ScriptedModem {
public:
    ScriptedModem(std::map<std::string, std::string> script, bool echo)
        : m_script(std::move(script)), m_echo(echo) {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ::grantpt(m_master);
        ::unlockpt(m_master);
        // Raw mode keeps the terminal from echoing or translating CR and LF itself; only the
        // script and m_echo decide what comes back.
        termios t{};
        ::tcgetattr(m_master, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(m_master, TCSANOW, &t);
        device = ::ptsname(m_master);
        m_thread = std::thread([this] { serve(); });
    }
    ~ScriptedModem() {
        // The thread wakes from poll() within 20 ms and sees the flag; it must be joined before
        // the descriptor it reads is closed.
        m_stop = true;
        m_thread.join();
        ::close(m_master);
    }
    std::vector<std::string> commands() {
        std::lock_guard lock(m_mutex);
        return m_commands;
    }

    std::string device;

private:
    void serve() {
        std::string pending;
        while (!m_stop) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0 || (p.revents & POLLIN) == 0) {
                continue;
            }
            char buffer[256];
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0) {
                continue;
            }
            pending.append(buffer, static_cast<std::size_t>(n));
            for (;;) {
                std::string command;
                // The escape comes without a CR, so it is matched at the start of the buffer
                // before a CR is looked for.
                if (pending.rfind("+++", 0) == 0) {
                    command = "+++";
                    pending.erase(0, 3);
                } else if (const auto cr = pending.find('\r'); cr != std::string::npos) {
                    command = pending.substr(0, cr);
                    pending.erase(0, cr + 1);
                } else {
                    break;
                }
                answer(command);
            }
        }
    }
    void answer(const std::string& command) {
        {
            // Recorded before the reply is written, so whoever has received the reply finds the
            // command in commands().
            std::lock_guard lock(m_mutex);
            m_commands.push_back(command);
        }
        std::string out = m_echo && command != "+++" ? command + "\r" : "";
        if (const auto it = m_script.find(command); it != m_script.end()) {
            out += it->second;
        }
        if (!out.empty()) {
            [[maybe_unused]] const auto written = ::write(m_master, out.data(), out.size());
        }
    }

    std::map<std::string, std::string> m_script;
    bool m_echo;
    int m_master = -1;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::string> m_commands;
    std::thread m_thread;
};

} // namespace platform::telephony::test
