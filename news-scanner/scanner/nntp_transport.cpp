/*
 * Forwards the events of one Winsock control to the callbacks given through SetEvents. Connect
 * builds the control and sets its handlers before starting it, and Close destroys it, so Send and
 * ArmTimeout do nothing before the first and after the second. The handlers look up m_events when
 * they fire, so callbacks set after Connect still take effect.
 */
#include "news-scanner/scanner/nntp_transport.h"

#include "platform/net/winsock.h"

namespace scanner {

namespace {

class SocketTransport final : public NntpTransport {
public:
    void SetEvents(TransportEvents events) override { m_events = std::move(events); }

    platform::Status Connect(const std::string& host, int port, int timeoutMs) override {
        // Assigning the new control destroys the one before it, so a reconnect starts with fresh
        // handlers.
        m_socket = std::make_unique<platform::net::Winsock>();
        m_socket->SetConnectTimeout(timeoutMs);
        // Cleared for each attempt, because onError uses it to tell a failed connect from a silent
        // server.
        m_connected = false;
        m_socket->onConnect = [this] {
            m_connected = true;
            if (m_events.onConnect) {
                m_events.onConnect();
            }
        };
        m_socket->onDataArrival = [this](long) {
            const std::string bytes = m_socket->GetData();
            if (!bytes.empty() && m_events.onData) {
                m_events.onData(bytes);
            }
        };
        m_socket->onClose = [this] {
            if (m_events.onClosed) {
                m_events.onClosed();
            }
        };
        m_socket->onError = [this](long number, const std::string& description) {
            // TIMED_OUT while still connecting goes to onError as a failed connect; once connected
            // it means a missing reply and goes to onTimeout, or to onError if no onTimeout is
            // set.
            if (number == platform::net::errors::TIMED_OUT && m_connected && m_events.onTimeout) {
                m_events.onTimeout();
            } else if (m_events.onError) {
                m_events.onError(number, description);
            }
        };
        return m_socket->Connect(host, port);
    }

    void Send(std::string_view bytes) override {
        if (m_socket) {
            (void)m_socket->SendData(bytes);
        }
    }

    void ArmTimeout(int ms) override {
        if (m_socket) {
            m_socket->SetInactivityTimeout(ms);
        }
    }

    void Close() override {
        if (m_socket) {
            m_socket->Close();
            // Deleting the control is safe even from inside one of its own events.
            m_socket.reset();
        }
    }

private:
    TransportEvents m_events;
    std::unique_ptr<platform::net::Winsock> m_socket;
    bool m_connected = false;
};

} // namespace

std::unique_ptr<NntpTransport> MakeSocketTransport() { return std::make_unique<SocketTransport>(); }

} // namespace scanner
