/*
 * Checks the network helpers with a table of address and network pairs, a list of loopback
 * spellings, and the real interfaces of the machine that runs the tests. The last test feeds the
 * output of localNetworks back into the other two functions, so it also shows that their text
 * formats fit together.
 */
#include "platform/net/networks.h"

#include <gtest/gtest.h>

namespace platform::net {
namespace {

TEST(NetworksTest, AddressInNetworkFollowsThePrefix) {
    struct Case {
        const char* address;
        const char* network;
        bool inside;
    } cases[] = {
        {"192.168.1.7", "192.168.1.0/24", true},
        {"192.168.2.7", "192.168.1.0/24", false},
        {"10.200.3.4", "10.0.0.0/8", true},
        {"11.0.0.1", "10.0.0.0/8", false},
        {"172.31.255.255", "172.16.0.0/12", true},
        {"172.32.0.0", "172.16.0.0/12", false},
        {"203.0.113.9", "203.0.113.9", true},      // a single address
        {"203.0.113.10", "203.0.113.9", false},
        {"8.8.8.8", "0.0.0.0/0", true},            // everything
        {"::ffff:10.1.2.3", "10.0.0.0/8", true},   // IPv4 in IPv6 clothing
        {"fd00::5", "fd00::/8", true},
        {"fe80::5", "fd00::/8", false},
        {"10.1.2.3", "fd00::/8", false},           // other family
        {"10.1.2.3", "10.0.0.0/33", false},        // prefix too long
        {"10.1.2.3", "10.0.0.0/", false},
        {"10.1.2.3", "10.0.0.0/8x", false},
        {"10.1.2.3", "not-a-network/8", false},
        {"not-an-address", "0.0.0.0/0", false},
        {"", "0.0.0.0/0", false},
    };
    for (const auto& c : cases) {
        // Names the failing pair, since every row shares the one EXPECT_EQ below.
        SCOPED_TRACE(std::string(c.address) + " in " + c.network);
        EXPECT_EQ(addressInNetwork(c.address, c.network), c.inside);
    }
}

TEST(NetworksTest, LoopbackIsRecognisedInEveryForm) {
    EXPECT_TRUE(isLoopbackAddress("127.0.0.1"));
    EXPECT_TRUE(isLoopbackAddress("127.8.9.10"));
    EXPECT_TRUE(isLoopbackAddress("::1"));
    EXPECT_TRUE(isLoopbackAddress("::ffff:127.0.0.1"));
    EXPECT_FALSE(isLoopbackAddress("128.0.0.1"));
    EXPECT_FALSE(isLoopbackAddress("garbage"));
}

TEST(NetworksTest, LocalNetworksHoldTheLoopbackNetwork) {
    const auto networks = localNetworks();
    bool loopback = false;
    for (const auto& n : networks) {
        EXPECT_GE(n.prefixLength, 0);
        if (isLoopbackAddress(n.address)) {
            loopback = true;
            EXPECT_TRUE(addressInNetwork("127.0.0.1", n.address + "/" + std::to_string(n.prefixLength)) ||
                        n.address == "::1");
        }
    }
    // Needs a loopback interface that is up on the test machine.
    EXPECT_TRUE(loopback);
    EXPECT_FALSE(localHostName().empty());
}

} // namespace
} // namespace platform::net
