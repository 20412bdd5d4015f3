#pragma once
// Test support: real servers for the provider link's tests, started on free loopback ports in
// private folders and stopped again (by their own stop command or process id). Dovecot serves
// POP3 from a private configuration; testdata/smtp_peer.py runs an aiosmtpd SMTP server.

#include "mail-server/core/session_test_support.h"
#include "platform/core/test_requirement.h"
#include "platform/net/winsock.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace mail::test {

using Lines = std::vector<std::string>;

inline constexpr const char* DOVECOT = "/usr/sbin/dovecot";
inline constexpr const char* DOVEADM = "/usr/bin/doveadm";
inline constexpr const char* PYTHON = "/usr/bin/python3"; // Debian's own, where python3-aiosmtpd imports

inline int run(const std::string& command) {
    return std::system(command.c_str());
}

// A fresh folder under /tmp that the servers' own users can enter.
inline fs::path freshFolder(const std::string& name) {
    std::random_device random;
    const fs::path folder = fs::temp_directory_path() / (name + "-" + std::to_string(random()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    return folder;
}

// A port free on 127.0.0.1 now: bound with port 0 and read back.
inline int freePort() {
    platform::net::Winsock probe;
    probe.SetListenAddress("127.0.0.1");
    probe.SetLocalPort(0);
    if (!probe.Listen()) {
        return 0;
    }
    const int port = probe.LocalPort();
    probe.Close();
    return port;
}

// Dovecot serving POP3 from a private configuration, users from a passwd file.
class DovecotPeer {
public:
    struct User {
        std::string name;
        std::string password;
    };

    bool start(const std::vector<User>& users) {
        m_folder = freshFolder("dovecot-peer");
        port = freePort();
        std::string passwd;
        for (const auto& u : users) {
            passwd += u.name + ":{PLAIN}" + u.password + "::::::\n";
        }
        writeFile(m_folder / "passwd", passwd);
        const std::string f = m_folder.string();
        writeFile(m_folder / "dovecot.conf",
                  "base_dir = " + f +
                      "/run\n"
                      "state_dir = " +
                      f +
                      "/state\n"
                      "log_path = " +
                      f +
                      "/dovecot.log\n"
                      "instance_name = " +
                      m_folder.filename().string() +
                      "\n"
                      "protocols = pop3\n"
                      "listen = 127.0.0.1\n"
                      "ssl = no\n"
                      "disable_plaintext_auth = no\n"
                      "auth_username_format = %u\n"
                      "first_valid_uid = 1\n"
                      "mail_location = maildir:" +
                      f +
                      "/mail/%u\n"
                      "passdb {\n  driver = passwd-file\n  args = " +
                      f +
                      "/passwd\n}\n"
                      "userdb {\n  driver = static\n  args = uid=dovecot gid=dovecot home=" +
                      f +
                      "/mail/%u allow_all_users=yes\n}\n"
                      "service pop3-login {\n  chroot =\n  inet_listener pop3 {\n    address = 127.0.0.1\n"
                      "    port = " +
                      std::to_string(port) +
                      "\n  }\n}\n"
                      "service anvil {\n  chroot =\n}\n");
        fs::create_directories(m_folder / "mail");
        fs::create_directories(m_folder / "state");
        run("chown -R dovecot:dovecot '" + f + "/mail' '" + f + "/state'");
        m_started = run(std::string(DOVECOT) + " -c '" + config() + "'") == 0;
        return m_started;
    }

    bool save(const std::string& user, const std::string& message) {
        const fs::path file = m_folder / "message.eml";
        writeFile(file, message);
        return run(std::string(DOVEADM) + " -c '" + config() + "' save -u '" + user + "' < '" +
                   file.string() + "'") == 0;
    }

    // The texts of the messages left in the user's mailbox (line ends as the server keeps them).
    Lines mailbox(const std::string& user) const {
        Lines texts;
        for (const char* sub : {"new", "cur"}) {
            const fs::path dir = m_folder / "mail" / user / sub;
            if (!fs::exists(dir)) {
                continue;
            }
            for (const auto& entry : fs::directory_iterator(dir)) {
                texts.push_back(readFile(entry.path()));
            }
        }
        return texts;
    }

    ~DovecotPeer() {
        if (m_started) {
            run(std::string(DOVECOT) + " -c '" + config() + "' stop");
        }
        if (!m_folder.empty()) {
            fs::remove_all(m_folder);
        }
    }

    int port = 0;
    std::string config() const { return (m_folder / "dovecot.conf").string(); }

private:
    fs::path m_folder;
    bool m_started = false;
};

// Starts the Python script testdata/SCRIPT in the background with its process id in
// folder/pid, and waits for it to write the port it listens on to folder/port (the script's
// arguments name that file). The port, or 0 when it did not start.
inline int startScriptPeer(const fs::path& folder, const std::string& script, const std::string& arguments) {
    const std::string path = std::string(std::getenv("SUITE_SOURCE_DIR")) + "/mail-server/link/testdata/" + script;
    const std::string f = folder.string();
    if (run(std::string(PYTHON) + " '" + path + "' " + arguments + " > '" + f + "/peer.log' 2>&1 & echo $! > '" + f +
            "/pid'") != 0) {
        return 0;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(folder / "port") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!fs::exists(folder / "port")) {
        ADD_FAILURE() << readFile(folder / "peer.log");
        return 0;
    }
    return std::stoi(readFile(folder / "port"));
}

// Ends a peer started by startScriptPeer and removes its folder.
inline void stopScriptPeer(const fs::path& folder) {
    if (folder.empty()) {
        return;
    }
    if (fs::exists(folder / "pid")) {
        run("kill " + readFile(folder / "pid"));
    }
    fs::remove_all(folder);
}

// A middlebox (testdata/pop3_cutter.py) in front of a POP3 server that resets the first `cuts`
// connections once the first message retrieved on each has reached the client, before QUIT.
class Pop3Cutter {
public:
    bool start(int upstreamPort, int cuts) {
        m_folder = freshFolder("pop3-cutter");
        port = startScriptPeer(m_folder, "pop3_cutter.py",
                               std::to_string(upstreamPort) + " '" + (m_folder / "port").string() + "' " +
                                   std::to_string(cuts));
        return port != 0;
    }
    ~Pop3Cutter() { stopScriptPeer(m_folder); }

    int port = 0;

private:
    fs::path m_folder;
};

// The aiosmtpd server of testdata/smtp_peer.py, one process per test.
class SmtpPeer {
public:
    bool start(const std::string& mode, const std::string& extraArguments = {}) {
        m_folder = freshFolder("smtp-peer");
        fs::create_directories(m_folder / "mail");
        port = startScriptPeer(m_folder, "smtp_peer.py",
                               "'" + (m_folder / "mail").string() + "' '" + (m_folder / "port").string() + "' " + mode +
                                   " " + extraArguments);
        return port != 0;
    }

    // Text and envelope (HELO name, sender, recipients) of each message received, in order.
    struct Received {
        std::string text;
        Lines envelope;
    };
    std::vector<Received> received() const {
        std::vector<Received> all;
        for (int n = 1;; ++n) {
            char base[16];
            std::snprintf(base, sizeof base, "%04d", n);
            const fs::path eml = m_folder / "mail" / (std::string(base) + ".eml");
            if (!fs::exists(eml)) {
                return all;
            }
            Received r{readFile(eml), {}};
            std::istringstream env(readFile(m_folder / "mail" / (std::string(base) + ".env")));
            for (std::string line; std::getline(env, line);) {
                r.envelope.push_back(line);
            }
            all.push_back(std::move(r));
        }
    }

    ~SmtpPeer() { stopScriptPeer(m_folder); }

    int port = 0;

private:
    fs::path m_folder;
};

inline bool havePop3Peer() {
    return fs::exists(DOVECOT) && fs::exists(DOVEADM);
}
inline bool haveSmtpPeer() {
    return fs::exists(PYTHON) && run(std::string(PYTHON) + " -c 'import aiosmtpd' > /dev/null 2>&1") == 0;
}

} // namespace mail::test
