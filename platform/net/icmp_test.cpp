/*
 * Exercises ICMP on hand-built bytes, then with echoes over loopback on raw sockets, then with
 * ping sockets and router errors in a private network namespace. For the last group the final test
 * starts this same binary again under unshare with an environment variable set. In that child a
 * static initializer sees the variable and registers the namespace tests before main runs. The
 * parent judges them by the child's exit code and printed summary. Steps that drop capabilities or
 * switch namespace run in a short-lived thread or a separate process, so the main thread keeps its
 * own.
 */
#include "platform/net/icmp.h"
#include "platform/net/peer_test_support.h"

#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/syscall.h>
#include <thread>

namespace platform::net {
namespace {

namespace fs = std::filesystem;
using test::PeerProcess;
using test::runProgram;

// Runs the tests below inside a fresh network namespace when set.
constexpr const char* INNER_VARIABLE = "NETLAYER_ICMP_NAMESPACE";
constexpr const char* UNSHARE = "/usr/bin/unshare";
constexpr const char* NSENTER = "/usr/bin/nsenter";
constexpr const char* IP = "/usr/sbin/ip";

// Takes ints so that values such as 0xf2 can be listed without a cast; the conversion to char
// keeps the low eight bits. Zeros are appended as ordinary characters, so embedded NUL bytes
// survive, which a string literal without a length would lose.
std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) {
        s += static_cast<char>(v);
    }
    return s;
}

TEST(Icmp, InternetChecksum) {
    // RFC 1071 section 3: the words 0001 f203 f4f5 f6f7 sum to ddf2; the checksum is its complement.
    EXPECT_EQ(internetChecksum(bytes({0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7})), 0x220d);
    // An odd last byte counts as a high byte.
    EXPECT_EQ(internetChecksum(bytes({0x00, 0x01, 0xf2})), static_cast<std::uint16_t>(~(0x0001 + 0xf200)));
    // A packet with its checksum in place sums to zero.
    std::string echo = bytes({8, 0, 0, 0, 0x12, 0x34, 0x00, 0x07}) + std::string(32, 'E');
    // Computed while bytes 2 and 3 are still zero, as the checksum field has to be when the sum is
    // formed. It is then stored high byte first, the order in which the sum reads its 16-bit
    // words.
    const std::uint16_t sum = internetChecksum(echo);
    echo[2] = static_cast<char>(sum >> 8);
    echo[3] = static_cast<char>(sum & 0xFF);
    EXPECT_EQ(internetChecksum(echo), 0);
}

// Builds a 20-byte IPv4 header: 0x45 means version 4 and five 32-bit words, followed by TTL 64 at
// byte 8, the protocol at byte 9 and the two addresses at bytes 12 and 16. Total length and header
// checksum stay zero, so these cases would fail if the parser began to verify either.
std::string ipHeader(int protocol, std::initializer_list<int> source,
                     std::initializer_list<int> destination) {
    std::string h = bytes({0x45, 0, 0, 0, 0, 0, 0, 0, 64, protocol, 0, 0});
    return h + bytes(source) + bytes(destination);
}

TEST(Icmp, ParsesRepliesAndTheEchoAnErrorQuotes) {
    const std::string echoHeader = bytes({8, 0, 0, 0, 0x12, 0x34, 0x00, 0x07});
    const std::string reply =
        ipHeader(1, {10, 0, 0, 9}, {10, 0, 0, 1}) + bytes({0, 0, 0, 0, 0x12, 0x34, 0x00, 0x07}) + "EEEE";
    const std::string timeExceeded = ipHeader(1, {10, 0, 0, 254}, {10, 0, 0, 1}) +
                                     bytes({11, 0, 0, 0, 0, 0, 0, 0}) +
                                     ipHeader(1, {10, 0, 0, 1}, {192, 0, 2, 7}) + echoHeader;
    // The quoted protocol is 17 (UDP), yet the bytes behind it look exactly like our echo header.
    // A parser that skipped the protocol check would report id 0x1234 and sequence 7 here instead
    // of zeros.
    const std::string aboutUdp = ipHeader(1, {10, 0, 0, 254}, {10, 0, 0, 1}) +
                                 bytes({3, 3, 0, 0, 0, 0, 0, 0}) +
                                 ipHeader(17, {10, 0, 0, 1}, {192, 0, 2, 7}) + echoHeader;
    struct Case {
        const char* name;
        std::string datagram;
        bool withIpHeader;
        long error; // 0: parsed
        int type, code, id, sequence;
        const char* sender;
        const char* original;
    };
    // Id and sequence are read high byte first: 0x00 0x2a is 42 and 0x01 0x00 is 256. The failing
    // inputs stop at different checks: 23 bytes leave 3 for an ICMP header of 8, and 0x41 claims a
    // 4-byte IP header although 31 bytes are present.
    const Case cases[] = {
        {"echo reply", reply, true, 0, 0, 0, 0x1234, 7, "10.0.0.9", ""},
        {"ping socket reply", bytes({0, 0, 0, 0, 0x00, 0x2a, 0x01, 0x00}), false, 0, 0, 0, 42, 256, "", ""},
        {"time exceeded quotes our echo", timeExceeded, true, 0, 11, 0, 0x1234, 7, "10.0.0.254", "192.0.2.7"},
        {"an error about a UDP datagram names no echo", aboutUdp, true, 0, 3, 3, 0, 0, "10.0.0.254", ""},
        {"short after its IP header", ipHeader(1, {10, 0, 0, 9}, {10, 0, 0, 1}) + bytes({0, 0, 0}), true,
         errors::INVALID_ARGUMENT, 0, 0, 0, 0, "", ""},
        {"shorter than an IP header", bytes({0x45, 0, 0}), true, errors::INVALID_ARGUMENT, 0, 0, 0, 0, "",
         ""},
        {"header length below 20", bytes({0x41}) + std::string(30, '\0'), true, errors::INVALID_ARGUMENT, 0,
         0, 0, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case, so an address left by an earlier error message cannot satisfy a
        // later case that expects an empty string.
        std::string original;
        auto parsed = parseIcmpDatagram(c.datagram, c.withIpHeader, &original);
        if (c.error != 0) {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error().code, c.error);
            // A failed result holds no datagram, so the field checks below must not be reached.
            continue;
        }
        ASSERT_TRUE(parsed) << parsed.error().message;
        EXPECT_EQ(parsed->type, c.type);
        EXPECT_EQ(parsed->code, c.code);
        EXPECT_EQ(parsed->id, c.id);
        EXPECT_EQ(parsed->sequence, c.sequence);
        EXPECT_EQ(parsed->sender, c.sender);
        EXPECT_EQ(original, c.original);
    }
}

// Raw sockets need root (or CAP_NET_RAW); a run without it cannot test them here.
#define REQUIRE_ROOT()                                                                                       \
    if (::geteuid() != 0)                                                                                    \
    GTEST_SKIP() << "raw ICMP sockets need root or CAP_NET_RAW, which this run does not have"

// On loopback a raw socket first receives our own request; only the reply may count.
TEST(Icmp, RawEchoOnLoopbackAsRoot) {
    REQUIRE_ROOT();
    IcmpSocket a;
    IcmpSocket b;
    ASSERT_TRUE(a.open(IcmpMode::Raw, 0x1111));
    // Any settles on a raw socket when the process may open one; anyFallsBackToAPingSocket covers
    // the other outcome.
    ASSERT_TRUE(b.open(IcmpMode::Any, 0x2222));
    EXPECT_EQ(b.mode(), IcmpMode::Raw);
    ASSERT_TRUE(a.sendEcho("127.0.0.1", 7, std::string(32, 'E')));
    ASSERT_TRUE(b.sendEcho("localhost", 7, "B"));
    // Both echoes are already out before the first wait, and the answers are taken in the opposite
    // order. A raw ICMP socket gets copies of the other socket's traffic too, so b has to pass
    // over packets with id 0x1111 as well as its own request. Sharing sequence 7 leaves the id as
    // what tells the two replies apart.
    auto replyB = b.receiveAnswer(5000);
    auto replyA = a.receiveAnswer(5000);
    ASSERT_TRUE(replyA) << replyA.error().message;
    ASSERT_TRUE(replyB) << replyB.error().message;
    EXPECT_EQ(replyA->type, icmp::ECHO_REPLY);
    EXPECT_EQ(replyA->id, 0x1111);
    EXPECT_EQ(replyA->sequence, 7);
    EXPECT_EQ(replyA->sender, "127.0.0.1");
    EXPECT_EQ(replyA->payload, std::string(32, 'E'));
    EXPECT_GE(replyA->roundTripMs, 0);
    EXPECT_EQ(replyB->id, 0x2222);
    EXPECT_EQ(replyB->payload, "B");

    // Nothing more for either: each took only its own reply.
    EXPECT_EQ(a.receiveAnswer(50).error().code, errors::TIMED_OUT);
    // The top-level name invalid is reserved and does not resolve, so this failure does not depend
    // on the network.
    EXPECT_FALSE(a.sendEcho("nowhere.invalid", 8, ""));
    // One byte above the limit, to pin the boundary: the send itself must report the error.
    EXPECT_EQ(a.sendEcho("127.0.0.1", 9, std::string(MAX_ECHO_PAYLOAD + 1, 'x')).error().code,
              errors::MESSAGE_TOO_LONG);
}

TEST(Icmp, CancelEndsTheWait) {
    REQUIRE_ROOT();
    // Declared before the socket, which is given its address, so it is destroyed after the socket.
    CancelToken cancel;
    IcmpSocket socket(&cancel);
    ASSERT_TRUE(socket.open(IcmpMode::Raw, 0x3333));
    EXPECT_EQ(socket.receiveAnswer(100).error().code, errors::INVALID_ARGUMENT); // nothing sent yet
    ASSERT_TRUE(socket.sendEcho("127.0.0.1", 1, ""));
    // Takes the reply first, so that the later wait has no answer queued that could end it instead
    // of the cancellation.
    ASSERT_TRUE(socket.receiveAnswer(5000));
    cancel.cancel();
    // The token is already cancelled when the wait begins, so this also covers a cancel that comes
    // before the call. A wait that ignored the token would run for a minute and report TIMED_OUT.
    EXPECT_EQ(socket.receiveAnswer(60000).error().code, errors::INTERRUPTED);
}

// --- Inside a private network namespace (run by the test at the end of this file) ---

void bringLoopbackUp() {
    ASSERT_EQ(runProgram({IP, "link", "set", "lo", "up"}), 0);
}

void allowPingSockets() {
    // The setting is an inclusive range of group ids, so "0 0" admits group 0, the group the tests
    // run under here. The temporary stream closes at the end of the statement, which flushes the
    // write before the file is read back. The kernel prints the two numbers with a tab between
    // them.
    std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "0 0\n";
    ASSERT_EQ(test::readFile("/proc/sys/net/ipv4/ping_group_range"), "0\t0\n");
}

void pingSocketEchoOnLoopback() {
    bringLoopbackUp();
    allowPingSockets();
    IcmpSocket socket;
    ASSERT_TRUE(socket.open(IcmpMode::PingSocket, 4242));
    EXPECT_EQ(socket.mode(), IcmpMode::PingSocket);
    ASSERT_TRUE(socket.sendEcho("127.0.0.1", 3, "ping"));
    auto reply = socket.receiveAnswer(5000);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->type, icmp::ECHO_REPLY);
    // Compared with what the socket reports rather than with 4242, because the kernel fills in a
    // ping socket's echo id from its local port.
    EXPECT_EQ(reply->id, socket.identifier());
    EXPECT_EQ(reply->sequence, 3);
    EXPECT_EQ(reply->sender, "127.0.0.1");
    EXPECT_EQ(reply->payload, "ping");
}

// Without CAP_NET_RAW (credentials are per thread, so only this thread loses it) Any takes a
// ping socket.
void anyFallsBackToAPingSocket() {
    bringLoopbackUp();
    allowPingSockets();
    std::thread([] {
        // Process id 0 in the header means the calling thread. Version 3 capability sets are 64
        // bits wide and passed as two 32-bit halves, hence the array of two; leaving out the
        // second would make the kernel read past the object. All zeros clears the effective,
        // permitted and inheritable sets.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct none[2] = {};
        ASSERT_EQ(::syscall(SYS_capset, &header, none), 0);
        IcmpSocket raw;
        // Shows that the capability is really gone before Any is tried; otherwise Any could pick a
        // raw socket and the fallback would go untested. The ping socket still opens because the
        // thread keeps group 0, which allowPingSockets admitted.
        EXPECT_EQ(raw.open(IcmpMode::Raw, 1).error().code, errors::ACCESS_DENIED);
        IcmpSocket socket;
        ASSERT_TRUE(socket.open(IcmpMode::Any, 1));
        EXPECT_EQ(socket.mode(), IcmpMode::PingSocket);
        ASSERT_TRUE(socket.sendEcho("127.0.0.1", 1, ""));
        EXPECT_TRUE(socket.receiveAnswer(5000));
    }).join();
}

// This namespace (10.77.1.1) - router (10.77.1.2 | 10.77.2.1) - host (10.77.2.2), each end in a
// namespace of its own held by a sleeping process.
class Topology {
public:
    bool build() {
        const auto folder = test::freshFolder("icmp-topology");
        m_log = folder / "log";
        // Without a fork option unshare replaces itself with sleep, so the process id stays the
        // same and leads to the new namespace. The 600 seconds bound how long a leftover process
        // could last.
        if (!m_router.start({UNSHARE, "--net", "sleep", "600"}, m_log) ||
            !m_host.start({UNSHARE, "--net", "sleep", "600"}, m_log)) {
            return false;
        }
        // A started process may not have reached its unshare call yet. Used too early, its id
        // would still name our own namespace, and the veth ends would be placed there.
        if (!unshared(m_router) || !unshared(m_host)) {
            return false;
        }
        const std::string router = std::to_string(m_router.pid());
        const std::string host = std::to_string(m_host.pid());
        // nsenter with -n switches the network namespace alone, so ip still sees the same process
        // ids and can resolve the host's id given after netns.
        const std::vector<std::string> inRouter = {NSENTER, "-t", router, "-n", IP};
        const std::vector<std::string> inHost = {NSENTER, "-t", host, "-n", IP};
        // The prefix is taken by value, so inRouter and inHost stay unchanged for the next step.
        // For example, the router prefix of 5 words and "link set lo up" make a command of 9.
        auto with = [](std::vector<std::string> prefix, std::initializer_list<std::string> rest) {
            prefix.insert(prefix.end(), rest);
            return prefix;
        };
        const std::vector<std::vector<std::string>> steps = {
            {IP, "link", "set", "lo", "up"},
            {IP, "link", "add", "veth0", "type", "veth", "peer", "name", "veth1", "netns", router},
            {IP, "addr", "add", "10.77.1.1/24", "dev", "veth0"},
            {IP, "link", "set", "veth0", "up"},
            {IP, "route", "add", "default", "via", "10.77.1.2"},
            with(inRouter, {"link", "add", "veth2", "type", "veth", "peer", "name", "veth3", "netns", host}),
            with(inRouter, {"addr", "add", "10.77.1.2/24", "dev", "veth1"}),
            with(inRouter, {"addr", "add", "10.77.2.1/24", "dev", "veth2"}),
            with(inRouter, {"link", "set", "veth1", "up"}),
            with(inRouter, {"link", "set", "veth2", "up"}),
            with(inRouter, {"link", "set", "lo", "up"}),
            with(inHost, {"addr", "add", "10.77.2.2/24", "dev", "veth3"}),
            with(inHost, {"link", "set", "veth3", "up"}),
            with(inHost, {"link", "set", "lo", "up"}),
            with(inHost, {"route", "add", "default", "via", "10.77.2.1"}),
        };
        for (const auto& step : steps) {
            if (runProgram(step, m_log) != 0) {
                ADD_FAILURE() << "failed: " << step[step.size() > 6 ? 5 : 1] << "\n" << test::readFile(m_log);
                return false;
            }
        }
        // Forwarding in the router: /proc/sys/net belongs to the namespace of the thread that opens it.
        bool forwarding = false;
        // setns moves the calling thread alone, so the switch ends with this thread and the tests
        // stay in their own namespace. The flag is read after join and remains false if the
        // namespace cannot be opened or entered, or the setting does not read back as 1.
        std::thread([&] {
            const int ns = ::open(("/proc/" + router + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
            if (ns >= 0 && ::setns(ns, CLONE_NEWNET) == 0) {
                std::ofstream("/proc/sys/net/ipv4/ip_forward") << "1\n";
                forwarding = test::readFile("/proc/sys/net/ipv4/ip_forward") == "1\n";
            }
            ::close(ns);
        }).join();
        return forwarding;
    }

private:
    // Waits until the process has its own network namespace.
    static bool unshared(PeerProcess& process) {
        // The link's text identifies the namespace, so two processes share one exactly when their
        // texts match. Polling ends as soon as they differ, when the process exits, or after 30
        // seconds; a link that cannot be read counts as not ready.
        const auto own = fs::read_symlink("/proc/self/ns/net");
        const fs::path its = "/proc/" + std::to_string(process.pid()) + "/ns/net";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline && process.running()) {
            std::error_code error;
            const auto link = fs::read_symlink(its, error);
            if (!error && link != own) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    fs::path m_log;
    PeerProcess m_router;
    PeerProcess m_host;
};

void routerErrorsReachBothKinds() {
    allowPingSockets();
    Topology topology;
    ASSERT_TRUE(topology.build());
    for (const IcmpMode mode : {IcmpMode::Raw, IcmpMode::PingSocket}) {
        SCOPED_TRACE(mode == IcmpMode::Raw ? "raw socket" : "ping socket");
        IcmpSocket socket;
        ASSERT_TRUE(socket.open(mode, 0x0777));
        struct Case {
            const char* name;
            const char* host;
            int ttl;
            long error;
            int type;
            const char* sender;
        };
        const Case cases[] = {
            {"the far host answers", "10.77.2.2", 64, 0, icmp::ECHO_REPLY, "10.77.2.2"},
            {"the router's own address answers", "10.77.1.2", 64, 0, icmp::ECHO_REPLY, "10.77.1.2"},
            {"TTL 1 runs out at the router", "10.77.2.2", 1, 0, icmp::TIME_EXCEEDED, "10.77.1.2"},
            {"no route beyond the router", "10.77.3.5", 64, 0, icmp::DESTINATION_UNREACHABLE, "10.77.1.2"},
            {"nobody there: no answer in time", "10.77.2.9", 64, errors::TIMED_OUT, 0, ""},
        };
        std::uint16_t sequence = 100;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Set for each case because the socket is reused; the TTL of 1 would otherwise carry
            // over into the case after it.
            ASSERT_TRUE(socket.setTtl(c.ttl));
            // A new number per case, 101 to 105, lets a late answer to an earlier echo be told
            // from the current one.
            ++sequence;
            ASSERT_TRUE(socket.sendEcho(c.host, sequence, "trace"));
            // The silent case waits 300 ms because a Linux router reports an unreachable host once
            // its address queries have failed, which takes seconds by default. A much longer wait
            // could receive that error instead of timing out.
            auto answer = socket.receiveAnswer(c.error != 0 ? 300 : 5000);
            if (c.error != 0) {
                ASSERT_FALSE(answer);
                EXPECT_EQ(answer.error().code, c.error);
                continue;
            }
            ASSERT_TRUE(answer) << answer.error().message;
            EXPECT_EQ(answer->type, c.type);
            EXPECT_EQ(answer->sender, c.sender);
            EXPECT_EQ(answer->sequence, sequence);
            EXPECT_EQ(answer->id, socket.identifier());
        }
    }
}

// Adapts a plain function to a googletest test, so one class serves every entry in the
// registration table.
class InNamespace : public ::testing::Test {
public:
    explicit InNamespace(void (*body)()) : m_body(body) {}
    void TestBody() override { m_body(); }

private:
    void (*m_body)();
};

// Registered only inside the namespace, so ordinary runs neither run nor skip them.
const bool g_registered = [] {
    // Read during static initialization, so the variable must be in the environment when the
    // process starts. The parent sets it later, for its child, and its own g_registered therefore
    // stays false.
    if (std::getenv(INNER_VARIABLE) == nullptr) {
        return false;
    }
    const std::pair<const char*, void (*)()> tests[] = {
        {"PingSocketEchoOnLoopback", &pingSocketEchoOnLoopback},
        {"AnyFallsBackToAPingSocket", &anyFallsBackToAPingSocket},
        {"RouterErrorsReachBothKinds", &routerErrorsReachBothKinds},
    };
    // The factory runs when the test does, after this loop has ended, so it keeps its own copy of
    // the function pointer. googletest deletes the object it returns.
    for (const auto& [name, body] : tests) {
        ::testing::RegisterTest("IcmpInNamespace", name, nullptr, nullptr, __FILE__, __LINE__,
                                [body = body]() -> ::testing::Test* { return new InNamespace(body); });
    }
    return true;
}();

// Ping sockets (which this machine's own namespace refuses) and router errors, tested in a
// private network namespace: a user namespace where the machine allows one, else as root.
TEST(Icmp, PingSocketsAndRouterErrorsInANetworkNamespace) {
    if (g_registered) {
        GTEST_SKIP() << "already inside the namespace";
    }
    SUITE_REQUIRE_PEER(UNSHARE);
    SUITE_REQUIRE_PEER(NSENTER);
    SUITE_REQUIRE_PEER(IP);
    const auto folder = test::freshFolder("icmp-namespace");
    std::vector<std::string> enter = {UNSHARE, "--user", "--map-root-user", "--net"};
    // Probes with a trivial command whether user namespaces are allowed, so a refusal by the
    // machine is not mistaken for a failing test. Root can still fall back to a network namespace
    // alone.
    if (runProgram({UNSHARE, "--user", "--map-root-user", "--net", "/bin/true"}, folder / "probe") != 0) {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "this machine allows no user namespaces and the test is not root: "
                         << test::readFile(folder / "probe");
        }
        enter = {UNSHARE, "--net"};
    }
    ::setenv(INNER_VARIABLE, "1", 1);
    std::vector<std::string> argv = enter;
    // The link is resolved here, in the test process. Passed on as it stands, /proc/self/exe would
    // be opened by unshare and name unshare itself.
    argv.push_back(fs::read_symlink("/proc/self/exe").string());
    argv.push_back("--gtest_filter=IcmpInNamespace.*");
    const int rc = runProgram(argv, folder / "inner");
    ::unsetenv(INNER_VARIABLE);
    const std::string output = test::readFile(folder / "inner");
    EXPECT_EQ(rc, 0) << output;
    // An exit code of 0 is also what a run with no matching tests gives, so the summary must show
    // that three passed. This number has to follow the size of the table in g_registered.
    EXPECT_NE(output.find("[  PASSED  ] 3 tests"), std::string::npos) << output;
    fs::remove_all(folder);
}

} // namespace
} // namespace platform::net
