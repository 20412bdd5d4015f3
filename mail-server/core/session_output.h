#pragma once
// What a protocol session hands its connection after each input, and the clock it reads.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mail {

// A long text handed out piece by piece as the connection drains (a retrieved message).
class OutputStream {
public:
    enum class Step {
        More,   // the piece is given and more follows
        Later,  // nothing is ready now: wake runs, from the event loop, once something is
        Last,   // the piece is the last one
        Failed, // the text cannot go on: the connection closes without its end, so the client
                // never takes a part of it for the whole
    };
    virtual ~OutputStream() = default;
    // Puts the next piece into piece (which may stay empty).
    virtual Step next(std::string& piece) = 0;
    // Set by whoever asks for pieces, before the first call.
    std::function<void()> wake;
};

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
    // A long text that follows the texts. Pieces are asked for only as the connection drains, so
    // a large message is never queued whole; nothing more is read from the client meanwhile.
    std::shared_ptr<OutputStream> stream;
};

// The time source of a session; tests pass a fixed one.
using Clock = std::function<std::chrono::system_clock::time_point()>;

} // namespace mail
