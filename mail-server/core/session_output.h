#pragma once
// What a protocol session hands its connection after each input, and the clock it reads.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace mail {

// Texts to send in order (each ending in CR LF, or a piece of a longer reply) and whether to close
// the connection once they have gone out.
struct SessionOutput {
    std::vector<std::string> send;
    bool closeAfterSend = false;
};

// The time source of a session; tests pass a fixed one.
using Clock = std::function<std::chrono::system_clock::time_point()>;

} // namespace mail
