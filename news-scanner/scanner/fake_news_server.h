#pragma once
// Test support: a small scripted news server that answers the scanner's commands from groups held
// in memory, with switches for the faults real servers show (a reply code of choice to MODE
// READER, 480 before HEAD, silence, a close in the middle of a body). FakeTransport plays it to
// the NNTP client without sockets, in pieces of any size; ScriptedNewsServer (socket tests)
// serves it on 127.0.0.1.

#include "news-scanner/scanner/nntp_transport.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace scanner::test {

struct FakeArticle {
    std::vector<std::string> head; // header lines
    std::vector<std::string> body; // text lines, not dot-stuffed
};

struct FakeAnswer {
    std::string bytes;
    bool close = false;  // the server closes after these bytes
    bool silent = false; // no answer at all
};

class FakeNews {
public:
    std::map<std::string, std::map<std::int64_t, FakeArticle>> groups;
    std::vector<std::string> listLines = {"alt.binaries.test 3 1 y", "comp.misc 10 1 y"};
    std::string greeting = "200 fake news server ready";
    std::string modeReaderReply = "200 reader ready";
    std::string user, password;  // when set, HEAD asks for AUTHINFO first
    bool userAloneSuffices = false;
    std::set<std::string> silentOn; // command verbs that get no answer
    std::int64_t closeInBodyOf = -1; // BODY of this article breaks off
    std::int64_t bareLfBodyOf = -1;  // BODY of this article ends its lines with LF alone
    std::set<std::int64_t> goneBeforeBody; // HEAD answered, BODY 423 (cancelled in between)
    std::map<std::string, std::string> groupReplies; // GROUP of that name gets this status line
    std::vector<std::string> received;

    FakeAnswer answer(const std::string& line) {
        received.push_back(line);
        const std::string verb = line.substr(0, line.find(' '));
        const std::string arg = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
        if (silentOn.count(verb) != 0) {
            return {"", false, true};
        }
        if (verb == "QUIT") {
            return {"205 bye\r\n", true};
        }
        if (verb == "MODE") {
            return {modeReaderReply + "\r\n"};
        }
        if (verb == "AUTHINFO") {
            if (arg.rfind("USER ", 0) == 0) {
                m_typedUser = arg.substr(5);
                if (userAloneSuffices && m_typedUser == user) {
                    m_authenticated = true;
                    return {"281 welcome\r\n"};
                }
                return {"381 password please\r\n"};
            }
            if (arg.rfind("PASS ", 0) == 0 && m_typedUser == user && arg.substr(5) == password) {
                m_authenticated = true;
                return {"281 welcome\r\n"};
            }
            return {"481 rejected\r\n"};
        }
        if (verb == "LIST") {
            return {block("215 list follows", listLines)};
        }
        if (verb == "NEWGROUPS") {
            return {block("231 new groups follow", {})};
        }
        if (verb == "GROUP") {
            if (const auto r = groupReplies.find(arg); r != groupReplies.end()) {
                return {r->second + "\r\n"};
            }
            const auto g = groups.find(arg);
            if (g == groups.end()) {
                return {"411 no such group\r\n"};
            }
            m_group = arg;
            if (g->second.empty()) {
                return {"211 0 1 0 " + arg + "\r\n"};
            }
            return {"211 " + std::to_string(g->second.size()) + " " + std::to_string(g->second.begin()->first) + " " +
                    std::to_string(g->second.rbegin()->first) + " " + arg + "\r\n"};
        }
        if (verb == "HEAD" || verb == "BODY") {
            if (!user.empty() && !m_authenticated) {
                return {"480 authentication required\r\n"};
            }
            const auto& g = groups[m_group];
            const std::int64_t n = std::stoll(arg);
            const auto a = g.find(n);
            if (a == g.end()) {
                return {"423 no such article\r\n"};
            }
            if (verb == "HEAD") {
                return {block("221 " + arg + " <x> head", a->second.head)};
            }
            if (goneBeforeBody.count(n) != 0) {
                return {"423 no such article\r\n"};
            }
            const std::string whole = block("222 " + arg + " <x> body", a->second.body);
            if (n == closeInBodyOf) {
                return {whole.substr(0, whole.size() / 2), true};
            }
            if (n == bareLfBodyOf) {
                std::string bare;
                for (char c : whole) {
                    if (c != '\r') {
                        bare += c;
                    }
                }
                return {bare};
            }
            return {whole};
        }
        return {"500 what?\r\n"};
    }

    // A multi-line reply with its lines dot-stuffed and its terminator (RFC 3977 section 3.1.1).
    static std::string block(const std::string& status, const std::vector<std::string>& lines) {
        std::string out = status + "\r\n";
        for (const auto& l : lines) {
            out += (!l.empty() && l[0] == '.' ? "." : "") + l + "\r\n";
        }
        return out + ".\r\n";
    }

private:
    std::string m_group;
    std::string m_typedUser;
    bool m_authenticated = false;
};

// Plays FakeNews to the client without sockets: each answer is handed over in pieces of
// `pieceSize` bytes when the test calls pump().
class FakeTransport final : public NntpTransport {
public:
    FakeTransport(FakeNews& news, std::size_t pieceSize) : m_news(news), m_pieceSize(pieceSize) {}

    void SetEvents(TransportEvents events) override { m_events = std::move(events); }
    platform::Status Connect(const std::string& host, int port, int) override {
        host_ = host;
        port_ = port;
        m_open = true;
        m_connectPending = true;
        m_pending.push_back({m_news.greeting + "\r\n"});
        return {};
    }
    void Send(std::string_view bytes) override {
        if (!m_open) {
            return;
        }
        sent += bytes;
        // Several commands may come in one piece (sent ahead of their replies).
        for (std::size_t start = 0; start < bytes.size();) {
            const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
            std::string line(bytes.substr(start, end - start));
            while (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            m_pending.push_back(m_news.answer(line));
            start = end + 1;
        }
    }
    void ArmTimeout(int ms) override { armedMs = ms; }
    void Close() override {
        m_open = false;
        m_pending.clear();
        ++closes;
    }

    // Delivers every pending answer; true when something was delivered.
    bool pump() {
        bool any = false;
        if (m_connectPending) {
            m_connectPending = false;
            if (m_events.onConnect) {
                m_events.onConnect();
            }
            any = true;
        }
        while (m_open && !m_pending.empty()) {
            FakeAnswer a = m_pending.front();
            m_pending.pop_front();
            any = true;
            if (a.silent) {
                silenced = true;
                continue;
            }
            for (std::size_t i = 0; i < a.bytes.size() && m_open; i += m_pieceSize) {
                m_events.onData(std::string_view(a.bytes).substr(i, m_pieceSize));
            }
            if (a.close && m_open) {
                m_open = false;
                m_pending.clear();
                if (m_events.onClosed) {
                    m_events.onClosed();
                }
            }
        }
        return any;
    }
    void runToEnd() {
        while (pump()) {
        }
    }
    void fireTimeout() {
        if (m_events.onTimeout) {
            m_events.onTimeout();
        }
    }

    std::string sent;
    std::string host_;
    int port_ = 0;
    int armedMs = 0;
    int closes = 0;
    bool silenced = false;

private:
    FakeNews& m_news;
    std::size_t m_pieceSize;
    TransportEvents m_events;
    std::deque<FakeAnswer> m_pending;
    bool m_open = false;
    bool m_connectPending = false;
};

} // namespace scanner::test
