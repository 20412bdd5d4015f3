/*
 * Gives tests live servers to poll. A typical start() makes a fresh folder, picks free ports,
 * writes the server's configuration there, launches it in the foreground and returns true once its
 * port is taken, so a test may connect straight away. Destructors stop the server before they
 * delete its folder. INN is instead run through a helper script, and the clock is a thread inside
 * the test process.
 */
#pragma once
// Test support: the real services the watcher's testers poll, each started privately on free
// loopback ports by argument vector and stopped by its process id: xinetd (built-in daytime, time
// and chargen; text services run by /bin/cat and head; inetutils telnetd), nginx, pyftpdlib,
// Dovecot (POP3 and IMAP), aiosmtpd, dnsmasq, tftpd-hpa; and a clock in milliseconds for many
// pollers at once.

#include "platform/net/peer_test_support.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace watcher::test {

namespace fs = std::filesystem;
using platform::net::test::freePort;
using platform::net::test::freshFolder;
using platform::net::test::PeerProcess;
using platform::net::test::readFile;
using platform::net::test::writeFile;

inline constexpr const char* XINETD = "/usr/sbin/xinetd";
inline constexpr const char* TELNETD = "/usr/sbin/telnetd";
inline constexpr const char* NGINX = "/usr/sbin/nginx";
inline constexpr const char* PYTHON = "/usr/bin/python3"; // Debian's own, where its packages import
inline constexpr const char* DOVECOT = "/usr/sbin/dovecot";
inline constexpr const char* DNSMASQ = "/usr/sbin/dnsmasq";
inline constexpr const char* TFTPD = "/usr/sbin/in.tftpd";
inline constexpr const char* LOGGER = "/usr/bin/logger";

// True once something has bound the UDP port on 127.0.0.1 (a UDP server that has started).
inline bool waitForUdp(PeerProcess& process, int port, std::chrono::seconds limit = std::chrono::seconds(30)) {
    // The steady clock keeps a change of the system time from stretching or cutting the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A server that has exited ends the wait at once instead of using up the limit.
    while (std::chrono::steady_clock::now() < deadline && process.running()) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        // UDP has no handshake to test with, so the probe tries to bind the port itself. A refused
        // bind means the server holds it; a successful one means it is still free, and the close
        // below gives it back before the server needs it.
        const bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
        ::close(fd);
        if (taken) {
            return true;
        }
        // With the default limit of 30 s and this pause of 20 ms there are at most about 1500
        // probes.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Tells only that the path exists, not that its writer has finished. No process is watched, so a
// writer that died costs the whole limit.
inline bool waitForFile(const fs::path& path, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Asked once more, so a file that appears during the last pause still counts.
    return fs::exists(path);
}

// What every private peer below shares: its folder and process, stopped and removed at the end.
class PrivatePeer {
public:
    PrivatePeer() = default;
    PrivatePeer(const PrivatePeer&) = delete;
    PrivatePeer& operator=(const PrivatePeer&) = delete;
    ~PrivatePeer() {
        // Stopping comes first so that the server is not writing into the folder while it is
        // removed.
        stop();
        fs::remove_all(m_folder);
    }
    void stop() { m_process.stop(); }
    // Stays 0 until start() picks a port; a peer with several ports keeps them in members of its
    // own.
    int port = 0;

protected:
    fs::path m_folder;
    PeerProcess m_process;
};

// One private xinetd with the services asked for; ports by service name.
class XinetdPeer {
public:
    struct Service {
        std::string name;    // daytime, time, chargen: xinetd's own; anything else runs server
        std::string server;  // empty for the built-in services
        // Written to the configuration only when server is set, and without the program's name,
        // which xinetd does not expect in server_args.
        std::string arguments;
    };

    bool start(const std::vector<Service>& services) {
        m_folder = freshFolder("xinetd-peer");
        // Loopback clients all count as one source for xinetd, so per_source has to be as high as
        // instances: 50 connections at once for a service. The cps line allows 1000 connections a
        // second before a service pauses for 1 second.
        std::string conf = "defaults\n{\n  bind = 127.0.0.1\n  log_type = FILE " + (m_folder / "xinetd.log").string() +
                           "\n  instances = 50\n  per_source = 50\n  cps = 1000 1\n}\n";
        for (const auto& s : services) {
            const int port = freePort();
            // Names must differ within one call: a second service of the same name would replace
            // the first one's port here.
            ports[s.name] = port;
            // UNLISTED lets a service have any name and port without an entry in the system's
            // services list; INTERNAL picks xinetd's own code for it.
            conf += "service " + s.name + "\n{\n  type = " + (s.server.empty() ? "INTERNAL UNLISTED" : "UNLISTED") +
                    "\n  socket_type = stream\n  protocol = tcp\n  wait = no\n  user = root\n  port = " +
                    std::to_string(port) + "\n";
            if (!s.server.empty()) {
                conf += "  server = " + s.server + "\n";
                if (!s.arguments.empty()) {
                    conf += "  server_args = " + s.arguments + "\n";
                }
            }
            conf += "}\n";
        }
        writeFile(m_folder / "xinetd.conf", conf);
        // With -dontfork the process started here is xinetd itself, so stop() reaches it, and
        // -stayalive keeps it running even when no service is left.
        if (!m_process.start({XINETD, "-dontfork", "-stayalive", "-f", (m_folder / "xinetd.conf").string(), "-pidfile",
                              (m_folder / "xinetd.pid").string()},
                             m_folder / "peer.log")) {
            return false;
        }
        // One open port does not prove the others, so each service is waited for in turn.
        for (const auto& [name, port] : ports) {
            if (!m_process.waitForTcp(port)) {
                return false;
            }
        }
        return true;
    }
    void stop() { m_process.stop(); }
    fs::path folder() const { return m_folder; }
    // Joins what xinetd printed with the file named by log_type, as messages can land in either.
    std::string log() const { return m_process.log() + readFile(m_folder / "xinetd.log"); }
    ~XinetdPeer() {
        stop();
        fs::remove_all(m_folder);
    }

    std::map<std::string, int> ports;

private:
    fs::path m_folder;
    PeerProcess m_process;
};

// nginx answering HEAD / with 200, /moved with 301, and a password-protected server on a second port.
class NginxPeer : public PrivatePeer {
public:
    bool start() {
        m_folder = freshFolder("nginx-peer");
        port = freePort();
        const std::string f = m_folder.string();
        fs::create_directories(m_folder / "html");
        writeFile(m_folder / "html" / "index.html", "<html>up</html>\n");
        // Every path nginx writes to is set inside the private folder, so it neither needs nor
        // touches the system's own. The redirect is an exact match: /moved/ with its closing slash
        // gets the 301, while other paths are looked up under html. With daemon off the started
        // process stays the one to stop.
        writeFile(m_folder / "nginx.conf",
                  "daemon off;\npid " + f + "/nginx.pid;\nerror_log " + f + "/error.log;\nworker_processes 1;\n"
                  "events { worker_connections 64; }\n"
                  "http {\n  access_log " + f + "/access.log;\n  client_body_temp_path " + f + "/body;\n"
                  "  proxy_temp_path " + f + "/proxy;\n  fastcgi_temp_path " + f + "/fastcgi;\n"
                  "  uwsgi_temp_path " + f + "/uwsgi;\n  scgi_temp_path " + f + "/scgi;\n"
                  "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " + f + "/html;\n"
                  "    location = /moved/ { return 301 /; }\n  }\n}\n");
        return m_process.start({NGINX, "-c", (m_folder / "nginx.conf").string(), "-p", f}, m_folder / "peer.log") &&
               m_process.waitForTcp(port);
    }
    // nginx writes a line when the request is finished, so a client may have its answer a moment
    // before the line shows up here.
    std::string accessLog() const { return readFile(m_folder / "access.log"); }
};

// pyftpdlib with one user.
class FtpPeer {
public:
    bool start(const std::string& user, const std::string& password) {
        m_folder = freshFolder("ftp-peer");
        port = freePort();
        // The peer's folder is the FTP root, writable through -w, so the log goes beside it: a
        // folder named x has its log in x.log. Inside, it would show up in the listings the tests
        // ask for.
        return m_process.start({PYTHON, "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", std::to_string(port), "-w", "-d",
                                m_folder.string(), "-u", user, "-P", password, "-D"},
                               m_folder.parent_path() / (m_folder.filename().string() + ".log")) &&
               m_process.waitForTcp(port);
    }
    void stop() { m_process.stop(); }
    std::string log() const { return m_process.log(); }
    ~FtpPeer() {
        stop();
        fs::remove_all(m_folder);
        // Lies outside the folder, so remove_all above does not reach it.
        fs::remove(m_folder.parent_path() / (m_folder.filename().string() + ".log"));
    }
    int port = 0;

private:
    fs::path m_folder;
    PeerProcess m_process;
};

// Dovecot serving POP3 and IMAP from a private configuration, users from a passwd file.
class DovecotPeer : public PrivatePeer {
public:
    bool start(const std::string& user, const std::string& password) {
        m_folder = freshFolder("dovecot-peer");
        pop3Port = freePort();
        imapPort = freePort();
        const std::string f = m_folder.string();
        // The file is split at colons, so neither user nor password may hold one. {PLAIN} marks
        // the password as stored in clear text.
        writeFile(m_folder / "passwd", user + ":{PLAIN}" + password + "::::::\n");
        // Log-ins must work without TLS, hence ssl = no and disable_plaintext_auth = no; port 0
        // switches off the default imaps listener, which would otherwise claim its standard port.
        // Users come from the passwd file, while the static userdb gives them all the same uid and
        // a mail folder by name.
        writeFile(m_folder / "dovecot.conf",
                  "base_dir = " + f + "/run\nstate_dir = " + f + "/state\nlog_path = " + f +
                      "/dovecot.log\ninstance_name = " + m_folder.filename().string() +
                      "\nprotocols = pop3 imap\nlisten = 127.0.0.1\nssl = no\ndisable_plaintext_auth = no\n"
                      "auth_username_format = %u\nfirst_valid_uid = 1\nmail_location = maildir:" + f +
                      "/mail/%u\npassdb {\n  driver = passwd-file\n  args = " + f +
                      "/passwd\n}\nuserdb {\n  driver = static\n  args = uid=dovecot gid=dovecot home=" + f +
                      "/mail/%u allow_all_users=yes\n}\n"
                      "service pop3-login {\n  chroot =\n  inet_listener pop3 {\n    address = 127.0.0.1\n    port = " +
                      std::to_string(pop3Port) +
                      "\n  }\n}\nservice imap-login {\n  chroot =\n  inet_listener imap {\n    address = 127.0.0.1\n"
                      "    port = " + std::to_string(imapPort) +
                      "\n  }\n  inet_listener imaps {\n    port = 0\n  }\n}\nservice anvil {\n  chroot =\n}\n");
        fs::create_directories(m_folder / "mail");
        fs::create_directories(m_folder / "state");
        // The mail processes run under the dovecot uid set in the userdb, so that account has to
        // own the folders they write to.
        platform::net::test::runProgram({"/bin/chown", "-R", "dovecot:dovecot", f + "/mail", f + "/state"});
        if (!m_process.start({DOVECOT, "-F", "-c", (m_folder / "dovecot.conf").string()}, m_folder / "peer.log") ||
            !m_process.waitForTcp(pop3Port) || !m_process.waitForTcp(imapPort)) {
            return false;
        }
        // The first connections right after start may meet an authentication process still
        // starting; wait until a log-in works.
        return true;
    }
    // log_path sends Dovecot's messages to this file, so the output of the process alone would
    // miss them.
    std::string log() const { return readFile(m_folder / "dovecot.log"); }
    int pop3Port = 0;
    int imapPort = 0;
};

// aiosmtpd printing every message it accepts to its log (its Debugging handler).
class SmtpPeer : public PrivatePeer {
public:
    bool start() {
        m_folder = freshFolder("smtp-peer");
        port = freePort();
        // Python's -u turns off output buffering, so an accepted message reaches the log without
        // delay. The -n keeps aiosmtpd from switching to the user nobody.
        return m_process.start({PYTHON, "-u", "-m", "aiosmtpd", "-n", "-c", "aiosmtpd.handlers.Debugging", "-l",
                                "127.0.0.1:" + std::to_string(port)},
                               m_folder / "peer.log") &&
               m_process.waitForTcp(port);
    }
    std::string log() const { return m_process.log(); }
};

// dnsmasq answering from its command line only.
class DnsmasqPeer : public PrivatePeer {
public:
    bool start(const std::vector<std::string>& records) {
        m_folder = freshFolder("dnsmasq-peer");
        port = freePort();
        // An empty configuration, --no-resolv and --no-hosts leave the records as the source of
        // answers, so the machine's own DNS set-up cannot change a result. -k keeps the process in
        // the foreground.
        std::vector<std::string> argv{DNSMASQ, "-k", "-C", "/dev/null", "--port=" + std::to_string(port),
                                      "--listen-address=127.0.0.1", "--bind-interfaces", "--no-resolv", "--no-hosts",
                                      "--pid-file=" + (m_folder / "dnsmasq.pid").string(), "--user=root"};
        argv.insert(argv.end(), records.begin(), records.end());
        // dnsmasq serves DNS over TCP on the same port number as over UDP, so the TCP wait works
        // here.
        return m_process.start(argv, m_folder / "peer.log") && m_process.waitForTcp(port);
    }
    std::string log() const { return m_process.log(); }
};

// tftpd-hpa serving a folder with one file.
class TftpPeer {
public:
    bool start() {
        m_folder = freshFolder("tftp-peer");
        port = freePort();
        writeFile(m_folder / "pingrel-probe", "probe\n");
        // -s makes the folder the server's root, so clients ask for pingrel-probe without a path.
        // The log goes beside the folder to stay out of what is served.
        if (!m_process.start({TFTPD, "-L", "-a", "127.0.0.1:" + std::to_string(port), "-s", m_folder.string(), "-u",
                              "root"},
                             m_folder.parent_path() / (m_folder.filename().string() + ".log"))) {
            return false;
        }
        // TFTP has no TCP port to connect to, so readiness is seen from the taken UDP port.
        return waitForUdp(m_process, port);
    }
    void stop() { m_process.stop(); }
    ~TftpPeer() {
        stop();
        fs::remove_all(m_folder);
        fs::remove(m_folder.parent_path() / (m_folder.filename().string() + ".log"));
    }
    int port = 0;

private:
    fs::path m_folder;
    PeerProcess m_process;
};

// A private INN started by the news scanner's helper script (every path under its folder; innd
// runs as user news, so the test must run as root).
class InnPeer {
public:
    static bool installed() { return fs::exists("/usr/lib/news/bin/innd") && ::geteuid() == 0; }
    bool start() {
        m_folder = freshFolder("inn-peer");
        // innd runs as another user than the test, and mode 0755 lets that user enter and read the
        // folder.
        fs::permissions(m_folder, fs::perms(0755));
        m_started = platform::net::test::runProgram({PYTHON, helper(), "start", m_folder.string()}) == 0;
        return m_started;
    }
    void stop() {
        // The script is asked to stop only what it reported as started, and only once, so a call
        // by the test followed by the destructor's is harmless.
        if (m_started) {
            platform::net::test::runProgram({PYTHON, helper(), "stop", m_folder.string()});
            m_started = false;
        }
    }
    // Call it only after start() has succeeded: the number comes from a file under the folder, and
    // std::stoi throws when the text does not begin with one.
    int port() const { return std::stoi(readFile(m_folder / "inn" / "port")); }
    std::string log() const { return readFile(m_folder / "inn" / "innd.out"); }
    ~InnPeer() {
        stop();
        fs::remove_all(m_folder);
    }

private:
    // SUITE_SOURCE_DIR must be set in the environment to the top of the source tree before start()
    // is called.
    static std::string helper() {
        return std::string(std::getenv("SUITE_SOURCE_DIR")) + "/news-scanner/scanner/testdata/private_inn.py";
    }
    fs::path m_folder;
    bool m_started = false;
};

// A daytime stand-in that tells the time in milliseconds, on a listener with room for a
// thousand pollers at once.
class ClockServer {
public:
    ClockServer() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        // sin_port is still 0, so the kernel picks a free port and getsockname reads it back.
        // Listening begins before the thread exists, so clients that connect right after
        // construction wait in the queue.
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, 2048) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
            // Leaves port at 0 and starts no thread, which is how a test can tell that the clock
            // is not running.
            return;
        }
        port = ntohs(a.sin_port);
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd waiting{m_fd, POLLIN, 0};
                // The 100 ms bound lets the loop look at m_stop regularly; a plain blocking accept
                // would hold up the destructor until another client came.
                if (::poll(&waiting, 1, 100) <= 0) {
                    continue;
                }
                const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) {
                    continue;
                }
                // The time is taken after the accept, so a poller that waited in the queue gets
                // the moment it was served, not the moment it connected.
                const std::string now = std::to_string(nowMs()) + "\r\n";
                (void)::send(client, now.data(), now.size(), MSG_NOSIGNAL);
                ::close(client);
                // Raised after the close, so a client may have read its answer shortly before the
                // count includes it.
                ++served;
            }
        });
    }
    ~ClockServer() {
        m_stop = true;
        if (m_thread.joinable()) {
            // The thread polls m_fd, so it is joined before the descriptor is closed. It is not
            // joinable when the constructor gave up early.
            m_thread.join();
        }
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    // Uses the system clock, so the value is wall time since the Unix epoch; being static, it lets
    // a test compare a served time with its own reading.
    static long long nowMs() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    int port = 0;
    std::atomic<long> served{0}; // connections answered

private:
    int m_fd = -1;
    // Atomic because the destructor sets it while the clock's thread reads it.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace watcher::test
