/*
 * Encodes file bytes as yEnc article bodies and serves articles over a small part of NNTP, with
 * faults that can be switched on. The constructor already binds and listens, so the port is known,
 * and a client can queue, before the serving thread runs. That thread then takes one connection at
 * a time through its whole session: commands are split at CRLF, recorded, and answered from the
 * article map. The map and fault settings are read there without a lock, so they must be set
 * before the start; the command list has a mutex.
 */
#pragma once
// Test support for runs of the real program: a news server on 127.0.0.1 (a free port) in a thread
// of the test, serving one group from memory, with the faults a real server or network shows: no
// greeting, a body that stalls half-way, a body that never ends, a connection cut in a body.
// Every wait on the client ends after a bound; the destructor stops the thread.

#include "news-scanner/scanner/yenc_check.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pixhaul::test {

// Lines are held without CRLF: block() adds the line ends and doubles a leading dot, and session()
// adds the closing "." line.
struct ServedArticle {
    std::vector<std::string> head;
    std::vector<std::string> body; // not dot-stuffed
};

// yEnc parts of a file: one body per part, each with its own =ypart and pcrc32 (RFC-like form).
inline std::vector<std::vector<std::string>> YencParts(const std::string& name, const std::string& bytes,
                                                        std::size_t partSize) {
    std::vector<std::vector<std::string>> parts;
    // Rounds up, so the last part may be short: 250 bytes with partSize 100 give (250 + 99) / 100
    // = 3 parts of 100, 100 and 50 bytes. An empty file gives no parts at all; partSize must not
    // be 0.
    const std::size_t total = (bytes.size() + partSize - 1) / partSize;
    for (std::size_t p = 0; p < total; ++p) {
        const std::string piece = bytes.substr(p * partSize, partSize);
        std::vector<std::string> body;
        const std::string partField = total > 1 ? " part=" + std::to_string(p + 1) + " total=" + std::to_string(total) : "";
        body.push_back("=ybegin" + partField + " line=128 size=" + std::to_string(bytes.size()) + " name=" + name);
        // Offsets are 1-based and inclusive: with 250 bytes in parts of 100, the third part says
        // begin=201 end=250. A file that fits in one part gets no =ypart line, and its checksum
        // field is crc32 instead of pcrc32.
        if (total > 1) {
            body.push_back("=ypart begin=" + std::to_string(p * partSize + 1) +
                           " end=" + std::to_string(p * partSize + piece.size()));
        }
        std::string line;
        for (unsigned char c : piece) {
            // The sum wraps at 256: byte 214 becomes 0, which must be escaped and goes out as "="
            // and "@" (0 + 64).
            const auto e = static_cast<unsigned char>(c + 42);
            // NUL, CR, LF and "=" are escaped wherever they fall, since they would break the line
            // or read as an escape. A dot, space or tab is escaped at the start of a line, so
            // block() finds no leading dot to double in encoded data.
            if (e == 0 || e == '\n' || e == '\r' || e == '=' || (line.empty() && (e == '.' || e == ' ' || e == '\t'))) {
                line += '=';
                line += static_cast<char>(e + 64);
            } else {
                line += static_cast<char>(e);
            }
            // An escape pair is added whole before this test, so a line holding 127 characters can
            // end at 129; a pair is never split over two lines.
            if (line.size() >= 128) {
                body.push_back(line);
                line.clear();
            }
        }
        if (!line.empty()) {
            body.push_back(line);
        }
        char crc[40];
        // Taken over the raw bytes of this part, before encoding.
        std::snprintf(crc, sizeof crc, "%08x", scanner::Crc32(0, piece.data(), piece.size()));
        body.push_back("=yend size=" + std::to_string(piece.size()) + (total > 1 ? " part=" + std::to_string(p + 1) : "") +
                       (total > 1 ? " pcrc32=" : " crc32=") + crc);
        parts.push_back(std::move(body));
    }
    return parts;
}

class ThreadedNewsServer {
public:
    std::string group = "alt.binaries.pictures.test";
    std::map<std::int64_t, ServedArticle> articles;
    bool greet = true;
    std::int64_t stallInBodyOf = -1;   // half the body, then silence
    std::int64_t endlessBodyOf = -1;   // lines for ever, as fast as the client takes them
    // Reset by the serving thread when it fires, so a second request for the same article gets the
    // whole body.
    std::int64_t cutInBodyOf = -1;     // half the body, then the connection closes (once)

    ThreadedNewsServer() {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listen, 8);
        // The port was left 0 for the system to choose; the number it chose is read back here.
        socklen_t length = sizeof address;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~ThreadedNewsServer() {
        // The order matters: the flag lets the thread leave its polling loops, and the listening
        // socket is closed after the join because the thread still uses it until then.
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        ::close(m_listen);
    }
    ThreadedNewsServer(const ThreadedNewsServer&) = delete;
    ThreadedNewsServer& operator=(const ThreadedNewsServer&) = delete;

    int port() const { return m_port; }
    // Serves connections one after another until destroyed; set the knobs before.
    void start() {
        // Call once: assigning over a thread that is still joinable terminates the process.
        m_thread = std::thread([this] { serve(); });
    }
    int connections() const { return m_connections; }
    std::vector<std::string> commands() {
        // Returns a copy made under the lock, so a test may ask while a session is still adding
        // commands.
        std::lock_guard lock(m_mutex);
        return m_commands;
    }

private:
    // Polls in slices of 50 ms so that a stop is noticed while the peer is silent. False means
    // stopping; true also covers a hang-up or socket error, which the caller then learns from recv
    // or send.
    bool waitFor(int fd, short events) {
        while (!m_stop) {
            pollfd p{fd, events, 0};
            const int ready = ::poll(&p, 1, 50);
            if (ready > 0) {
                return true;
            }
        }
        return false;
    }

    bool sendAll(int fd, const std::string& bytes) {
        for (std::size_t done = 0; done < bytes.size();) {
            if (!waitFor(fd, POLLOUT)) {
                return false;
            }
            // May take fewer bytes than offered, hence the loop. MSG_NOSIGNAL turns a client that
            // has gone into an error return instead of a SIGPIPE, which would kill the test
            // process.
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Joins at most count lines, so SIZE_MAX means all of them. The closing "." line is left to
    // the caller, which lets a fault send an unfinished body.
    static std::string block(const std::vector<std::string>& lines, std::size_t count) {
        std::string out;
        for (std::size_t i = 0; i < count && i < lines.size(); ++i) {
            out += (!lines[i].empty() && lines[i][0] == '.' ? "." : "") + lines[i] + "\r\n";
        }
        return out;
    }

    void serve() {
        while (!m_stop) {
            if (!waitFor(m_listen, POLLIN)) {
                return;
            }
            // Close-on-exec keeps a program started by the test from inheriting the connection;
            // its copy would hold the connection open after the close below, hiding a cut from the
            // client.
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            // Counted before the session runs, so a connection that gets no greeting counts too.
            ++m_connections;
            session(fd);
            ::close(fd);
        }
    }

    void session(int fd) {
        if (!greet) {
            // Input is read and dropped, not recorded, until the client closes or the server
            // stops.
            while (waitFor(fd, POLLIN)) {
                char sink[4096];
                if (::recv(fd, sink, sizeof sink, 0) <= 0) {
                    return;
                }
            }
            return;
        }
        if (!sendAll(fd, "200 scripted server ready\r\n")) {
            return;
        }
        std::string pending;
        for (;;) {
            // One recv may bring part of a command or several at once; what follows the first CRLF
            // stays in pending for the next round.
            const auto end = pending.find("\r\n");
            if (end == std::string::npos) {
                if (!waitFor(fd, POLLIN)) {
                    return;
                }
                char buffer[4096];
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    return;
                }
                pending.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 2);
            {
                std::lock_guard lock(m_mutex);
                // Recorded before the answer goes out, so a client that has its reply can rely on
                // the command being in the list.
                m_commands.push_back(line);
            }
            const std::string verb = line.substr(0, line.find(' '));
            const std::string arg = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
            std::string reply;
            if (verb == "QUIT") {
                sendAll(fd, "205 bye\r\n");
                return;
            }
            if (verb == "MODE") {
                reply = "200 reader\r\n";
            } else if (verb == "GROUP") {
                // No selected group is remembered: HEAD and BODY work without a GROUP before them.
                if (arg != group || articles.empty()) {
                    reply = "411 no such group\r\n";
                } else {
                    // Count, lowest and highest number, taken from the map's ordering: articles 5,
                    // 7 and 9 give "211 3 5 9".
                    reply = "211 " + std::to_string(articles.size()) + " " + std::to_string(articles.begin()->first) +
                            " " + std::to_string(articles.rbegin()->first) + " " + group + "\r\n";
                }
            } else if (verb == "HEAD" || verb == "BODY") {
                // Text that is not a number, such as a message-id, reads as 0 and normally ends in
                // the 423 reply.
                const std::int64_t number = std::atoll(arg.c_str());
                const auto it = articles.find(number);
                if (it == articles.end()) {
                    reply = "423 no such article\r\n";
                } else if (verb == "HEAD") {
                    reply = "221 " + arg + " <" + arg + "@test> head\r\n" + block(it->second.head, SIZE_MAX) + ".\r\n";
                } else {
                    const auto& body = it->second.body;
                    const std::string start = "222 " + arg + " <" + arg + "@test> body\r\n";
                    if (number == stallInBodyOf) {
                        // Half is counted in whole lines, rounded down: 5 lines send 2, and a body
                        // of one line sends just the 222 status line.
                        sendAll(fd, start + block(body, body.size() / 2));
                        // Holds the connection open without answering. Sessions run one at a time,
                        // so another client waits until this one closes.
                        while (waitFor(fd, POLLIN)) {
                            char sink[4096];
                            if (::recv(fd, sink, sizeof sink, 0) <= 0) {
                                return;
                            }
                        }
                        return;
                    }
                    if (number == endlessBodyOf) {
                        sendAll(fd, start);
                        const std::string lines = block(std::vector<std::string>(64, std::string(120, 'x')), SIZE_MAX);
                        // Ends when a send fails, because the client has gone or the server is
                        // stopping; no closing "." is ever sent.
                        while (sendAll(fd, lines)) {
                        }
                        return;
                    }
                    if (number == cutInBodyOf) {
                        // Cleared before sending, so the client's next try cannot be cut again.
                        cutInBodyOf = -1;
                        sendAll(fd, start + block(body, body.size() / 2));
                        return;
                    }
                    reply = start + block(body, SIZE_MAX) + ".\r\n";
                }
            } else {
                reply = "500 what?\r\n";
            }
            if (!sendAll(fd, reply)) {
                return;
            }
        }
    }

    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_commands;
};

} // namespace pixhaul::test
