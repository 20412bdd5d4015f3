#pragma once
// This machine's own networks and names, and the address-in-network test that servers use to
// decide which peers they trust. Addresses are texts ("192.168.1.7", "fe80::1"); an IPv4 address
// carried in IPv6 ("::ffff:10.0.0.1") counts as the IPv4 address.

#include <string>
#include <string_view>
#include <vector>

namespace platform::net {

// One network given as an address and the number of leading bits that name it.
struct NetworkPrefix {
    std::string address;
    int prefixLength = 0;
};

// The networks of the machine's interfaces that are up (loopback included), one per address.
std::vector<NetworkPrefix> localNetworks();

// True for 127.0.0.0/8 and ::1 (and their IPv4-in-IPv6 forms).
bool isLoopbackAddress(std::string_view address);

// True when address lies in network, written "address/prefix" (CIDR) or as a single address.
// A text that is no address or no network is never a match.
bool addressInNetwork(std::string_view address, std::string_view network);

// The machine's own host name.
std::string localHostName();

} // namespace platform::net
