#pragma once
// This machine's name on the network, as a program names itself to its peers (SMTP HELO).

#include <string>

namespace platform::net {

// The machine's host name with its DNS domain when one is known ("pc1.home.example"); the bare
// host name otherwise; "" when the system names none.
std::string localHostName();

} // namespace platform::net
