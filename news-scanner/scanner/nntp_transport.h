#pragma once
// The byte pipe under the NNTP client: connect, send, a reply time-out, close, and the events
// that come back. The program's one is the event-loop socket control; tests drive the client
// through a double of their own.

#include "platform/core/result.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace scanner {

struct TransportEvents {
    std::function<void()> onConnect;
    std::function<void(std::string_view bytes)> onData;
    std::function<void()> onClosed; // the server ended the connection
    std::function<void(long number, const std::string& description)> onError;
    std::function<void()> onTimeout; // nothing arrived within the armed time
};

class NntpTransport {
public:
    virtual ~NntpTransport() = default;
    virtual void SetEvents(TransportEvents events) = 0;
    // Starts a connection; the outcome arrives as onConnect or onError. timeoutMs bounds it.
    virtual platform::Status Connect(const std::string& host, int port, int timeoutMs) = 0;
    virtual void Send(std::string_view bytes) = 0;
    // From now on, a silence of ms milliseconds gives onTimeout; 0 disarms.
    virtual void ArmTimeout(int ms) = 0;
    // Bytes already sent still go out; no event follows.
    virtual void Close() = 0;
};

// The transport over the suite's event-loop socket control.
std::unique_ptr<NntpTransport> MakeSocketTransport();

} // namespace scanner
