#pragma once
// One test connection with the reading rules the testers share (private to the testers).

#include "service-watcher/core/service_tester.h"
#include "service-watcher/core/tester_text.h"

#include <cctype>
#include <string>
#include <string_view>

namespace watcher {

// Most lines a multi-line reply or the untagged lines before an IMAP answer may have.
constexpr int MAX_REPLY_LINES = 200;

inline bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// "250-..." continues a reply (RFC 5321 section 4.2.1, RFC 959 section 4.2).
inline bool continues(std::string_view line) {
    return line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
           std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2])) &&
           line[3] == '-';
}

// One test's connection with the reading rules of the testers.
struct CServiceTester::Dialogue {
    CServiceTester& tester;
    platform::net::BlockingSocket socket;
    std::string error;

    explicit Dialogue(CServiceTester& t) : tester(t), socket(t.m_cancel) {}

    bool open(const PollSettings& row, int replyTimeoutMs, int deadlineMs = 0) {
        auto opened = tester.open(socket, row, replyTimeoutMs, deadlineMs);
        if (!opened) {
            error = opened.error().message;
        }
        return opened.ok();
    }
    bool send(std::string_view line) {
        auto sent = tester.sendLine(socket, line);
        if (!sent) {
            error = sent.error().message;
        }
        return sent.ok();
    }
    bool read(char terminator, std::string& reply) {
        auto got = tester.readReply(socket, terminator);
        if (!got) {
            error = got.error().message;
            return false;
        }
        reply = std::move(*got);
        return true;
    }
    // One line that must begin with code.
    bool expect(std::string_view code, std::string* reply = nullptr) {
        std::string line;
        if (!read('\n', line)) {
            return false;
        }
        if (!startsWith(line, code)) {
            error = line;
            return false;
        }
        if (reply != nullptr) {
            *reply = std::move(line);
        }
        return true;
    }
    // The same with its own bound for each read of the reply.
    bool expectNumberedWithin(int ms, std::string_view code) {
        socket.setReceiveTimeout(ms);
        return expectNumbered(code);
    }
    // A reply of numbered lines ("220-" lines, then "220 "), read whole; its code must be code.
    bool expectNumbered(std::string_view code, std::string* reply = nullptr) {
        std::string whole;
        std::string line;
        for (int n = 0; n < MAX_REPLY_LINES; ++n) {
            if (!read('\n', line)) {
                return false;
            }
            whole += whole.empty() ? line : " " + line;
            if (!continues(line)) {
                if (!startsWith(line, code)) {
                    error = whole;
                    return false;
                }
                if (reply != nullptr) {
                    *reply = std::move(whole);
                }
                return true;
            }
        }
        error = whole;
        return false;
    }
};

} // namespace watcher
