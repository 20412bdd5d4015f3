#pragma once
// What a provider client state machine hands its connection after each received line.

#include <string>
#include <vector>

namespace mail {

struct ClientOutput {
    std::vector<std::string> send; // texts to send in order, each ending in CR LF
    std::vector<std::string> log;  // lines for the event log, in order
    bool close = false;            // the dialogue is over: close the connection
};

} // namespace mail
