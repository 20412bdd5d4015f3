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
    // Send the texts only after this long; nothing more is read from the client meanwhile.
    std::chrono::milliseconds delay{0};
    // The answer follows later through the session's late-output handler; nothing more is read
    // from the client meanwhile.
    bool paused = false;
    // A long text that follows the texts: each call puts its next piece into the argument and
    // returns false once nothing is left. Pieces are asked for only as the connection drains, so
    // a large message is never queued whole; nothing more is read from the client meanwhile.
    std::function<bool(std::string& piece)> stream;
};

// The time source of a session; tests pass a fixed one.
using Clock = std::function<std::chrono::system_clock::time_point()>;

} // namespace mail
