// The trace route over three hops: four network namespaces joined by veth pairs, two of them
// forwarding routers. The tester runs on a thread that has joined the first namespace.

#include "service-watcher/core/service_tester.h"
#include "platform/net/peer_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <random>
#include <sched.h>
#include <thread>
#include <unistd.h>

namespace watcher {
namespace {

using ::testing::StartsWith;
using platform::net::test::runProgram;

constexpr const char* IP = "/usr/sbin/ip";

// Namespaces c - r1 - r2 - h on 10.201.1.0/24, 10.201.2.0/24 and 10.201.3.0/24, removed again.
class Hops {
public:
    Hops() {
        const std::string tag = std::to_string(std::random_device{}() % 100000);
        for (const char* n : {"c", "r1", "r2", "h"}) {
            m_names.push_back(std::string("pingrel-") + n + "-" + tag);
        }
        m_ok = runProgram({IP, "netns", "add", m_names[0]}) == 0;
        for (std::size_t i = 1; i < m_names.size() && m_ok; ++i) {
            m_ok = runProgram({IP, "netns", "add", m_names[i]}) == 0;
        }
        // One link per neighbour pair: left end .1 is the router side except on the first link.
        const struct {
            int left, right;
            const char* leftAddress;
            const char* rightAddress;
        } links[] = {{0, 1, "10.201.1.2/24", "10.201.1.1/24"},
                     {1, 2, "10.201.2.1/24", "10.201.2.2/24"},
                     {2, 3, "10.201.3.1/24", "10.201.3.2/24"}};
        for (int l = 0; l < 3 && m_ok; ++l) {
            const std::string a = "pva" + std::to_string(l) + "-" + tag;
            const std::string b = "pvb" + std::to_string(l) + "-" + tag;
            m_ok = run({IP, "link", "add", a, "netns", m_names[links[l].left], "type", "veth", "peer", "name", b, "netns",
                        m_names[links[l].right]}) &&
                   in(links[l].left, {IP, "addr", "add", links[l].leftAddress, "dev", a}) &&
                   in(links[l].right, {IP, "addr", "add", links[l].rightAddress, "dev", b}) &&
                   in(links[l].left, {IP, "link", "set", a, "up"}) && in(links[l].right, {IP, "link", "set", b, "up"});
        }
        for (int n = 0; n < 4 && m_ok; ++n) {
            m_ok = in(n, {IP, "link", "set", "lo", "up"});
        }
        // The first namespace routes only the test network, so the resolver's name servers are
        // unreachable at once there (no reverse look-up waits for its time-out).
        m_ok = m_ok && in(0, {IP, "route", "add", "10.201.0.0/16", "via", "10.201.1.1"}) &&
               in(1, {IP, "route", "add", "blackhole", "10.201.9.0/24"}) &&
               in(1, {IP, "route", "add", "10.201.3.0/24", "via", "10.201.2.2"}) &&
               in(2, {IP, "route", "add", "10.201.1.0/24", "via", "10.201.2.1"}) &&
               in(3, {IP, "route", "add", "default", "via", "10.201.3.1"}) &&
               in(1, {"/usr/sbin/sysctl", "-q", "-w", "net.ipv4.ip_forward=1"}) &&
               in(2, {"/usr/sbin/sysctl", "-q", "-w", "net.ipv4.ip_forward=1"});
    }
    ~Hops() {
        for (const auto& name : m_names) {
            runProgram({IP, "netns", "del", name});
        }
    }
    bool ok() const { return m_ok; }
    std::string path(int n) const { return "/run/netns/" + m_names[static_cast<std::size_t>(n)]; }

private:
    static bool run(const std::vector<std::string>& argv) { return runProgram(argv) == 0; }
    bool in(int n, std::vector<std::string> argv) const {
        argv.insert(argv.begin(), {IP, "netns", "exec", m_names[static_cast<std::size_t>(n)]});
        return run(argv);
    }
    std::vector<std::string> m_names;
    bool m_ok = false;
};

TEST(TraceRoute, ThreeHopsThroughNetworkNamespaces) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "network namespaces need root";
    }
    SUITE_REQUIRE_PEER(IP);
    Hops hops;
    ASSERT_TRUE(hops.ok());
    std::string trace;
    std::string silent;
    std::thread inside([&] {
        const int fd = ::open(hops.path(0).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
            return;
        }
        ::close(fd);
        CServiceTester tester(nullptr, nullptr);
        trace = tester.TraceRoute("10.201.3.2");
        silent = tester.TraceRoute("10.201.9.9"); // the first router drops it without a word
    });
    inside.join();
    EXPECT_THAT(trace, StartsWith("Tracing Route to [10.201.3.2]\n" + std::string(59, '=') + "\n"));
    EXPECT_THAT(trace, ::testing::HasSubstr("TTL_01\t<10 msec\t\t[10.201.1.1]\n"));
    EXPECT_THAT(trace, ::testing::HasSubstr("\t\t[10.201.2.2]\n"));
    EXPECT_THAT(trace, ::testing::EndsWith("\t\t[10.201.3.2]\n"));
    EXPECT_THAT(trace, ::testing::HasSubstr("TTL_03\t"));
    EXPECT_EQ(trace.find("TTL_04"), std::string::npos);
    EXPECT_THAT(silent, ::testing::EndsWith("=\nTTL_01\tERR\t\t[ERR]\n"));
}

} // namespace
} // namespace watcher
