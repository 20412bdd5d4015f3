// ECHO, trace route and DNS: the datagram tests.

#include "service-watcher/core/service_tester.h"
#include "service-watcher/core/tester_text.h"
#include "platform/net/icmp.h"
#include "platform/net/name_lookup.h"

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>

namespace watcher {

namespace net = platform::net;

namespace {

// Both failure values are negative, so a ProbeHop result of 0 or more is a round trip time. This
// one means that no answer could be received; PROBE_FAILED means the request was not sent or the
// answer was no echo reply.
constexpr int PROBE_SILENT = -5;
constexpr int PROBE_FAILED = -1;
// The echo payload: with the 8-byte header a request of 44 bytes.
const std::string ECHO_PAYLOAD(36, 'E');

struct IcmpText {
    int type;
    std::string_view text;
};

// Searched by type, not indexed by it. The echo reply has no entry, because TestEcho takes it as
// success before asking for a text.
constexpr std::array<IcmpText, 10> ICMP_TEXTS{{
    {3, "Destination Unreachable  Network or Host unknown"},
    {4, "Source Quench  Message too long or arrived too soon"},
    {5, "Redirect  The host can be reached through a different gateway"},
    {8, "Echo Request  Requests gateway/host to return sent data"},
    {11, "Time Exceeded  TTL exceeded  "},
    {12, "Parameter Problem  Bad parameter in message header  "},
    {13, "Timestamp  Requests gateway/host time in mSec "},
    {14, "Timestamp Reply  Gateway/host time in mSec  "},
    {15, "Information Request  Request host network number"},
    {16, "Information Reply  Host network number"},
}};

std::string icmpText(int type) {
    for (const auto& entry : ICMP_TEXTS) {
        if (entry.type == type) {
            return std::string(entry.text);
        }
    }
    return "Non-echo type " + std::to_string(type) + " packet recvd.";
}

// Reads two bytes with the high one first, as network messages store them: 01 0F gives 271. The
// caller must have checked that at + 1 is inside bytes. The casts keep bytes from 0x80 up from
// turning negative.
std::uint16_t read16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) | static_cast<unsigned char>(bytes[at + 1]));
}

} // namespace

// Sends one echo request and judges the one answer. Each step has its own failure text, and an
// ICMP answer other than an echo reply makes the host count as down, with the text for its type as
// the message.
TestOutcome CServiceTester::TestEcho(const std::string& host) {
    net::IcmpSocket socket(m_cancel);
    if (auto opened = socket.open(net::IcmpMode::Any, m_echoId); !opened) {
        return failure(text::SOCKET_FAILED + GetSocketErrorText(opened.error().code));
    }
    // The address is not used further, as sendEcho takes the host again; the lookup is here so
    // that an unknown name gets its own message and not a send error.
    if (LookupAddress(host).empty()) {
        return failure(text::cantResolve(host));
    }
    // The sequence number moves on with every request, here and in ProbeHop, so successive
    // requests of this tester differ.
    if (auto sent = socket.sendEcho(host, m_echoSequence++, ECHO_PAYLOAD); !sent) {
        const long code = sent.error().code;
        return failure(code == net::errors::TIMED_OUT ? std::string(text::TIMED_OUT)
                                                      : text::SENDTO_FAILED + GetSocketErrorText(code));
    }
    auto answer = socket.receiveAnswer(ECHO_TIMEOUT_MS);
    if (!answer) {
        const long code = answer.error().code;
        return failure(code == net::errors::TIMED_OUT ? std::string(text::TIMED_OUT)
                                                      : text::RECVFROM_FAILED + GetSocketErrorText(code));
    }
    if (answer->type != net::icmp::ECHO_REPLY) {
        return failure(icmpText(answer->type));
    }
    return {true, "Success", answer->roundTripMs};
}

// Reduces the test to one number: the round trip time, or -1 for every kind of failure, whose
// message is dropped.
int CServiceTester::EchoTime(const std::string& host) {
    const TestOutcome outcome = TestEcho(host);
    return outcome.up ? outcome.responseTime : PROBE_FAILED;
}

// Takes the target in host and gives back the sender of the answer in it, which for a small ttl is
// the router where the request ran out. Such a router's answer is no echo reply, so the result is
// PROBE_FAILED although host now holds a useful address. When nothing was sent or received, host
// stays as it was.
int CServiceTester::ProbeHop(std::string& host, int ttl) {
    net::IcmpSocket socket(m_cancel);
    if (!socket.open(net::IcmpMode::Any, m_echoId) || !socket.setTtl(ttl) ||
        !socket.sendEcho(host, m_echoSequence++, ECHO_PAYLOAD)) {
        return PROBE_FAILED;
    }
    auto answer = socket.receiveAnswer(PROBE_TIMEOUT_MS);
    if (!answer) {
        // Every receive error ends here, not just a timeout.
        return PROBE_SILENT;
    }
    host = answer->sender;
    return answer->type == net::icmp::ECHO_REPLY ? answer->roundTripMs : PROBE_FAILED;
}

// For each ttl from 1 up, a first probe finds out who answers at that distance and a second one,
// sent straight to that hop, measures the time. The trace ends when the target replies, when a hop
// stays silent, at TRACE_MAX_TTL or on cancellation, and what was gathered until then is returned.
std::string CServiceTester::TraceRoute(const std::string& host) {
    std::string trace = "Tracing Route to [" + host + "]\n" + std::string(59, '=') + "\n";
    // Names are cut to 400 characters below, which leaves room for the ttl, the time and the
    // brackets.
    char line[600];
    for (int ttl = 1; ttl <= TRACE_MAX_TTL; ++ttl) {
        if (m_cancel != nullptr && m_cancel->cancelled()) {
            break;
        }
        // A fresh copy for each ttl, because ProbeHop overwrites it with the answering address
        // while the next round must aim at the target again.
        std::string hop = host;
        const int r = ProbeHop(hop, ttl);
        if (r == PROBE_SILENT) {
            std::snprintf(line, sizeof line, "TTL_%.02d\tERR\t\t[ERR]\n", ttl);
            trace += line;
            break;
        }
        std::string name = ReverseLookup(hop);
        if (name.empty()) {
            name = hop;
        }
        std::string direct = hop;
        // The first probe gives no time for a router that reports an expired ttl, so the hop
        // itself is asked, with a ttl large enough to reach it.
        const int r2 = ProbeHop(direct, 30);
        char time[32];
        if (r2 <= 10) {
            std::snprintf(time, sizeof time, "<10 msec");
        } else {
            // The time is padded to three digits, so 25 is shown as "025 msec".
            std::snprintf(time, sizeof time, "%.03d msec", r2);
        }
        std::snprintf(line, sizeof line, "TTL_%.02d\t%s\t\t[%.400s]\n", ttl, time, name.c_str());
        trace += line;
        // A time from the first probe means the target itself replied. This is checked after the
        // line is added, so the target appears as the last hop.
        if (r >= 0) {
            break;
        }
    }
    return trace;
}

// --- DNS (RFC 1035) ---

namespace {

constexpr std::size_t DNS_HEADER = 12;
constexpr std::size_t MAX_DNS_NAME = 255;
constexpr int MAX_NAME_STEPS = 2048;

// The label form of a dotted name; empty when a label is empty or over 63 bytes.
std::string encodeDnsName(std::string_view name) {
    std::string out;
    while (!name.empty()) {
        const auto dot = name.find('.');
        const std::string_view label = name.substr(0, dot);
        if (label.empty() || label.size() > 63) {
            return {};
        }
        out += static_cast<char>(label.size());
        out += label;
        name = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    }
    out += '\0';
    // The limit counts the length bytes and the final zero, not just the characters of the name.
    return out.size() <= MAX_DNS_NAME ? out : std::string();
}

// RFC 1035 section 4.1.1, RFC 2136 section 2.2.
std::string dnsResponseCodeName(int rcode) {
    static constexpr const char* NAMES[] = {"NOERROR",  "FORMERR", "SERVFAIL", "NXDOMAIN", "NOTIMP", "REFUSED",
                                            "YXDOMAIN", "YXRRSET", "NXRRSET",  "NOTAUTH",  "NOTZONE"};
    // Code 3 gives "RCODE 3 (NXDOMAIN)"; a code past the table, such as 11, gives the number
    // alone.
    const std::string number = "RCODE " + std::to_string(rcode);
    return rcode >= 0 && rcode < static_cast<int>(std::size(NAMES)) ? number + " (" + NAMES[rcode] + ")" : number;
}

// Only tells that the text has no letters; "300.1" passes as well, and TestDns then checks the
// four numbers.
bool isDottedAddress(std::string_view text) {
    for (const char c : text) {
        if (std::isalpha(static_cast<unsigned char>(c)) != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

// A name at position at of the answer as dotted text; at moves past the name as stored there.
// Every read stays inside the answer; loops of pointers end after MAX_NAME_STEPS.
bool expandDnsName(const std::string& answer, std::size_t& at, std::string& name) {
    name.clear();
    // pos follows the pointers through the answer, while at moves once, to the byte after the name
    // where it is stored. That is where the caller reads on.
    std::size_t pos = at;
    bool jumped = false;
    for (int steps = 0; steps < MAX_NAME_STEPS; ++steps) {
        if (pos >= answer.size()) {
            return false;
        }
        const auto length = static_cast<unsigned char>(answer[pos]);
        if (length == 0) {
            if (!jumped) {
                at = pos + 1;
            }
            return true;
        }
        // Two set top bits mark a pointer, whose other 14 bits are an offset from the start of the
        // message: C0 0C leads to byte 12, right after the header, where the first question's name
        // stands.
        if ((length & 0xC0) == 0xC0) {
            if (pos + 1 >= answer.size()) {
                return false;
            }
            if (!jumped) {
                // A pointer ends the stored name, so only the first one sets at; later jumps
                // happen elsewhere in the answer.
                at = pos + 2;
            }
            jumped = true;
            pos = static_cast<std::size_t>(((length & 0x3F) << 8) | static_cast<unsigned char>(answer[pos + 1]));
            continue;
        }
        // A length byte with just one of the top bits set is no plain label, and a label must lie
        // wholly inside the answer.
        if ((length & 0xC0) != 0 || pos + 1 + length > answer.size()) {
            return false;
        }
        if (!name.empty()) {
            name += '.';
        }
        name.append(answer, pos + 1, length);
        // Keeps a loop that passes labels again and again from growing the text. The walk goes on
        // after the cut, since at may still have to be set at the end of the name.
        if (name.size() > MAX_DNS_NAME) {
            name.resize(MAX_DNS_NAME);
        }
        pos += 1 + length;
    }
    // Reached when the steps are used up, as with pointers that lead back to each other.
    return false;
}

// Turns an answer into text, record by record. malformed is only ever set to true, so the caller
// must start it at false; the text returned then says where reading stopped, after any records
// already decoded.
std::string decodeDnsReply(const std::string& answer, bool* malformed) {
    auto broken = [malformed](std::string text) {
        if (malformed != nullptr) {
            *malformed = true;
        }
        return text;
    };
    if (answer.size() < DNS_HEADER) {
        return broken("Malformed answer (" + std::to_string(answer.size()) + " bytes)");
    }
    const int questions = read16(answer, 4);
    const int answers = read16(answer, 6);
    // The authority and additional records follow the answers in the same layout, so one loop
    // reads all three groups.
    const int total = answers + read16(answer, 8) + read16(answer, 10);
    std::size_t at = DNS_HEADER;
    std::string question;
    std::string name;
    for (int q = 0; q < questions; ++q) {
        // The 4 bytes after the name are the question's type and class.
        if (!expandDnsName(answer, at, name) || at + 4 > answer.size()) {
            return broken("Malformed answer (question)");
        }
        if (q == 0) {
            // The first question's name is the one the record texts refer to.
            question = name;
        }
        at += 4;
    }
    // Only the answer count matters here: authority and additional records alone still give this
    // text, undecoded.
    if (answers == 0) {
        return "\n  No answer RRs for " + question + "\n";
    }
    std::string decoded;
    // Holds two names of 255 characters each and the fixed words around them.
    char line[700];
    for (int r = 0; r < total; ++r) {
        // After its name a record has 10 fixed bytes: type, class, a 4-byte time to live and the
        // data length, which is why the length is read at at + 8 and the data starts at at + 10.
        if (!expandDnsName(answer, at, name) || at + 10 > answer.size()) {
            return broken(decoded + "Malformed answer (record " + std::to_string(r + 1) + ")");
        }
        const int type = read16(answer, at);
        const std::size_t length = read16(answer, at + 8);
        const std::size_t data = at + 10;
        if (data + length > answer.size()) {
            return broken(decoded + "Malformed answer (record " + std::to_string(r + 1) + ")");
        }
        std::string target;
        // Names inside the data are read with a position of their own, so that at still points to
        // the record when the next one is worked out.
        std::size_t inData = data;
        switch (type) {
        case 1:
            if (length != 4) {
                return broken(decoded + "Malformed answer (A record)");
            }
            std::snprintf(line, sizeof line, "RR IP [%u.%u.%u.%u]", static_cast<unsigned char>(answer[data]),
                          static_cast<unsigned char>(answer[data + 1]), static_cast<unsigned char>(answer[data + 2]),
                          static_cast<unsigned char>(answer[data + 3]));
            break;
        case 2:
        case 12:
            if (!expandDnsName(answer, inData, target)) {
                return broken(decoded + "Malformed answer (name)");
            }
            if (type == 2) {
                std::snprintf(line, sizeof line, "%.255s has NS authority over %.255s", target.c_str(), question.c_str());
            } else {
                std::snprintf(line, sizeof line, "%.255s is a pointer to %.255s", question.c_str(), target.c_str());
            }
            break;
        case 15:
            inData = data + 2;
            // The data is a 2-byte priority and a name of at least one byte, so fewer than 3 bytes
            // cannot be a mail record.
            if (length < 3 || !expandDnsName(answer, inData, target)) {
                return broken(decoded + "Malformed answer (MX record)");
            }
            std::snprintf(line, sizeof line, "%.255s (priority=%d) does mail for %.255s", target.c_str(),
                          read16(answer, data), question.c_str());
            break;
        default:
            return "Type " + std::to_string(type) + " not implemented yet.";
        }
        decoded += line;
        // The next record is found by the stated data length, not by where a name inside the data
        // ended.
        at = data + length;
    }
    return decoded;
}

// Asks the server row.host about m_dnsName: an A question for a name, a pointer question for a
// dotted address. When the first answer settles nothing, an MX question follows and decides. The
// lambdas share answer: ask fills it and judged reads it, so ask must have succeeded before judged
// runs.
TestOutcome CServiceTester::TestDns(const PollSettings& row) {
    std::string query = m_dnsName;
    int type = 1;
    if (isDottedAddress(query) && query.find("in-addr") == std::string::npos &&
        query.find("IN-ADDR") == std::string::npos) {
        unsigned a = 0, b = 0, c = 0, d = 0;
        char rest = 0;
        if (std::sscanf(query.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &rest) == 4 && a < 256 && b < 256 && c < 256 &&
            d < 256) {
            query = std::to_string(d) + "." + std::to_string(c) + "." + std::to_string(b) + "." + std::to_string(a) +
                    ".IN-ADDR.ARPA";
            type = 12;
        } else {
            return failure("DNS: Invalid address");
        }
    }
    const std::string address = LookupAddress(row.host);
    if (address.empty()) {
        return failure(text::cantResolve(row.host));
    }
    const std::string encoded = encodeDnsName(query);
    if (encoded.empty()) {
        return failure("DNS: Invalid name " + query);
    }
    // Each thread has its own generator, seeded at its first use, so tests on different threads
    // share no state.
    static thread_local std::mt19937 random{std::random_device{}()};
    // Started after the address lookup, and never restarted: the response time covers both
    // questions and a repeat over TCP.
    const auto t0 = std::chrono::steady_clock::now();
    std::string answer;
    // The question over TCP: two bytes of length before the message, both ways (RFC 1035
    // section 4.2.2); the whole exchange bounded like the datagram's.
    auto askOverTcp = [&](const std::string& question, std::uint16_t id) -> std::string {
        net::BlockingSocket stream(m_cancel);
        stream.setDeadline(DNS_TIMEOUT_MS);
        if (auto connected = stream.connect(address, row.port, CONNECT_TIMEOUT_MS); !connected) {
            return "DNS answer truncated; over TCP: " + text::CONNECT_FAILED + GetSocketErrorText(connected.error().code);
        }
        std::string framed;
        // The length goes high byte first: a question of 33 bytes is preceded by 00 21.
        framed += static_cast<char>(question.size() >> 8);
        framed += static_cast<char>(question.size() & 0xFF);
        if (auto sent = stream.send(framed + question); !sent) {
            return "DNS answer truncated; over TCP: " + text::SENDTO_FAILED + GetSocketErrorText(sent.error().code);
        }
        auto exactly = [&](std::size_t n) -> platform::Result<std::string> {
            auto read = stream.readUntil('\0', n);
            if (!read) {
                return read.error();
            }
            // A short read becomes an error like a failed one, so an incomplete message is not
            // taken as the answer.
            if (read->bytes.size() != n) {
                return platform::makeError(net::errors::CONNECTION_RESET, "the server ended the answer early");
            }
            return std::move(read->bytes);
        };
        auto length = exactly(2);
        // When the length could not be read, message takes over its error, so the one check below
        // covers both reads.
        auto message = length ? exactly(read16(*length, 0)) : length;
        if (!message) {
            const long code = message.error().code;
            return "DNS answer truncated; over TCP: " +
                   (code == net::errors::TIMED_OUT ? std::string("DNS_Query: ...receive timed out! $s")
                                                   : text::RECVFROM_FAILED + GetSocketErrorText(code));
        }
        // The same question is sent again unchanged, so the reply must carry the same id and have
        // the response bit, the top bit of byte 2, set.
        if (message->size() < DNS_HEADER || read16(*message, 0) != id || (static_cast<unsigned char>((*message)[2]) & 0x80) == 0) {
            return "DNS answer truncated; over TCP the server did not answer the question";
        }
        answer = std::move(*message);
        return {};
    };
    auto ask = [&](int askedType) -> std::string {
        // A new id for each question keeps a late reply to the first one from being taken for the
        // reply to the second.
        const auto id = static_cast<std::uint16_t>(random());
        std::string datagram;
        datagram += static_cast<char>(id >> 8);
        datagram += static_cast<char>(id & 0xFF);
        // The length is given because the text contains zero bytes, where a string made without it
        // would end.
        datagram += std::string("\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
        datagram += encoded;
        // The type takes two bytes; the types asked here, 1, 12 and 15, all fit in the low one, so
        // the high one is zero.
        datagram += static_cast<char>(0);
        datagram += static_cast<char>(askedType);
        datagram += std::string("\x00\x01", 2);
        net::BlockingSocket socket(m_cancel);
        if (auto opened = socket.openDatagram(); !opened) {
            return text::CONNECT_FAILED + GetSocketErrorText(opened.error().code);
        }
        if (auto sent = socket.sendTo(datagram, address, row.port); !sent) {
            return text::SENDTO_FAILED + GetSocketErrorText(sent.error().code);
        }
        const auto asked = std::chrono::steady_clock::now();
        for (;;) {
            // The time left is worked out anew for each receive, so datagrams that are skipped
            // below use up the wait and cannot extend it.
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
            const int left = DNS_TIMEOUT_MS - static_cast<int>(waited.count());
            if (left <= 0) {
                return "DNS_Query: ...receive timed out! $s";
            }
            socket.setReceiveTimeout(left);
            auto got = socket.receiveFrom(DNS_ANSWER_BYTES);
            if (!got) {
                return got.error().code == net::errors::TIMED_OUT ? std::string("DNS_Query: ...receive timed out! $s")
                                                                   : text::RECVFROM_FAILED + GetSocketErrorText(got.error().code);
            }
            const std::string& bytes = got->bytes;
            // Only the server's answer to this question counts (RFC 5452 section 9.1).
            if (got->sender.address != address || got->sender.port != row.port || bytes.size() < DNS_HEADER ||
                read16(bytes, 0) != id || (static_cast<unsigned char>(bytes[2]) & 0x80) == 0) {
                // A datagram that does not match is passed over, not treated as a failure, as the
                // real answer may still arrive.
                continue;
            }
            answer = bytes;
            if ((static_cast<unsigned char>(bytes[2]) & 0x02) != 0) {
                // Truncated (TC): ask again over TCP, as resolvers do (RFC 7766 section 5).
                return askOverTcp(datagram, id);
            }
            return {};
        }
    };
    // A question that got no usable reply ends the test here; the MX question is only for answers
    // that arrived.
    if (std::string error = ask(type); !error.empty()) {
        return failure(error);
    }
    auto elapsed = [&] {
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
    };
    // An answer counts only when it reads as DNS and the server says it succeeded (response code
    // 0). An A question the server refuses or cannot answer is asked again for MX, as one with no
    // records is; the MX answer's response code then decides.
    auto judged = [&](bool last) -> std::optional<TestOutcome> {
        // No value means undecided: after the first answer the MX question follows, after the last
        // the closing failure. A malformed answer is final in either round.
        bool malformed = false;
        std::string decoded = decodeDnsReply(answer, &malformed);
        if (malformed) {
            return failure("DNS Query for " + query + " failed: " + decoded);
        }
        // The code is the low four bits of byte 3. That byte exists, because an answer shorter
        // than the header was already returned as malformed.
        if (const int rcode = static_cast<unsigned char>(answer[3]) & 0x0F; rcode != 0) {
            const std::string refused = "DNS Query for " + query + " failed: the server answered " + dnsResponseCodeName(rcode);
            return last ? std::optional<TestOutcome>(failure(refused)) : std::nullopt;
        }
        if (read16(answer, 6) != 0) {
            return TestOutcome{true, "Success: A Record Query:[ " + query + " ] Returned:[ " + decoded + " ]", elapsed()};
        }
        return std::nullopt;
    };
    if (auto outcome = judged(false)) {
        return *outcome;
    }
    // This also follows a pointer question without records, with the same encoded name. The call
    // overwrites answer.
    if (std::string error = ask(15); !error.empty()) {
        return failure(error);
    }
    if (auto outcome = judged(true)) {
        return *outcome;
    }
    // Reached when the MX answer was well formed and had response code 0 but held no answer
    // records. The number shown is the size of that last answer in bytes.
    return failure("DNS A Record Query for " + query + " failed.  iStatus=[" + std::to_string(answer.size()) + "]");
}

} // namespace watcher
