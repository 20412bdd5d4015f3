#include "platform/net/winsock.h"

#include "platform/core/text.h"
#include "platform/net/socket_errors.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <charconv>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace platform::net {
namespace {

// A closed connection whose last bytes cannot be written within this time is dropped.
constexpr int DRAIN_LIMIT_MS = 60000;
// Connections the system may queue before they are announced; the kernel caps it.
constexpr int LISTEN_BACKLOG = 1024;

long codeOf(QAbstractSocket::SocketError error) {
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return errors::CONNECTION_REFUSED;
    case QAbstractSocket::RemoteHostClosedError:
        return errors::CONNECTION_RESET;
    case QAbstractSocket::HostNotFoundError:
        return errors::HOST_NOT_FOUND;
    case QAbstractSocket::SocketAccessError:
        return errors::ACCESS_DENIED;
    case QAbstractSocket::SocketResourceError:
        return errors::NO_BUFFER_SPACE;
    case QAbstractSocket::SocketTimeoutError:
        return errors::TIMED_OUT;
    case QAbstractSocket::DatagramTooLargeError:
        return errors::MESSAGE_TOO_LONG;
    case QAbstractSocket::NetworkError:
        return errors::NETWORK_UNREACHABLE;
    case QAbstractSocket::AddressInUseError:
        return errors::ADDRESS_IN_USE;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return errors::ADDRESS_NOT_AVAILABLE;
    default:
        return errors::CONNECTION_ABORTED;
    }
}

std::string addressText(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return (isV4 ? QHostAddress(v4) : address).toString().toStdString();
}

void closeFd(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

// Qt closes its descriptor as soon as the peer's end arrives and reports an orderly close and a
// reset alike. A duplicate of the descriptor keeps the connection to be asked which it was: after
// a reset the kernel has it closed, after an orderly end it waits for our side to close.
bool wasReset(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (fd < 0 || ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) {
        return false;
    }
    return info.tcpi_state == TCP_CLOSE;
}

// Announced connections wait here, by request id, until a control accepts them or their time runs
// out. One event loop thread uses it.
class PendingRequests {
public:
    static PendingRequests& instance() {
        static PendingRequests requests;
        return requests;
    }

    long add(QTcpSocket* socket, int timeoutMs) {
        socket->setParent(nullptr);
        do {
            m_nextId = m_nextId >= 0x7fffffff ? 1 : m_nextId + 1;
        } while (m_sockets.contains(m_nextId));
        const long id = m_nextId;
        m_sockets.emplace(id, socket);
        QTimer::singleShot(timeoutMs, socket, [id] {
            if (QTcpSocket* expired = instance().take(id)) {
                expired->abort();
                expired->deleteLater();
            }
        });
        return id;
    }

    QTcpSocket* take(long id) {
        const auto it = m_sockets.find(id);
        if (it == m_sockets.end()) {
            return nullptr;
        }
        QTcpSocket* socket = it->second;
        m_sockets.erase(it);
        return socket;
    }

private:
    std::unordered_map<long, QTcpSocket*> m_sockets;
    long m_nextId = 0;
};

struct Target {
    std::string host;
    int port = 0;
};

// "host", "host:port", "[v6]", "[v6]:port"; a bare address with several colons is IPv6.
Result<Target> parseTarget(std::string_view text, int port) {
    Target target{std::string(text), port};
    bool hasPort = false;
    std::string_view portText;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos) {
            return socketError(errors::HOST_NOT_FOUND, "unclosed '[' in the host");
        }
        target.host = std::string(text.substr(1, close - 1));
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return socketError(errors::HOST_NOT_FOUND, "text after ']' in the host");
            }
            hasPort = true;
            portText = rest.substr(1);
        }
    } else if (const auto colon = text.find(':');
               colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
        target.host = std::string(text.substr(0, colon));
        hasPort = true;
        portText = text.substr(colon + 1);
    }
    if (hasPort) {
        int parsed = 0;
        const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), parsed);
        if (ec != std::errc() || end != portText.data() + portText.size()) {
            return socketError(errors::ADDRESS_NOT_AVAILABLE, "the port is not a number");
        }
        target.port = parsed;
    }
    if (target.host.empty()) {
        return socketError(errors::HOST_NOT_FOUND, "no host given");
    }
    if (target.port <= 0 || target.port > 65535) {
        return socketError(errors::ADDRESS_NOT_AVAILABLE, "the port is out of range");
    }
    return target;
}

// RFC 6761 section 6.4: names under "invalid" never resolve, so they fail without a query.
bool isInvalidName(std::string_view host) {
    constexpr std::string_view SUFFIX = ".invalid";
    std::string lower = toLowerAscii(host);
    if (!lower.empty() && lower.back() == '.') {
        lower.pop_back();
    }
    return lower == "invalid" || (lower.size() > SUFFIX.size() && lower.ends_with(SUFFIX));
}

enum class Release { Drain, Abort };

} // namespace

class Winsock::Impl final : public QObject {
public:
    explicit Impl(Winsock* owner) : m_owner(owner) {
        m_connectTimer.setSingleShot(true);
        m_idleTimer.setSingleShot(true);
        QObject::connect(&m_connectTimer, &QTimer::timeout, this, [this] { fail(errors::TIMED_OUT); });
        QObject::connect(&m_idleTimer, &QTimer::timeout, this, [this] { fail(errors::TIMED_OUT); });
        m_sentTimer.setSingleShot(true);
        QObject::connect(&m_sentTimer, &QTimer::timeout, this, [this] {
            if (m_socket && m_state == SocketState::Connected && m_socket->bytesToWrite() == 0) {
                fire(&Winsock::onSendComplete);
            }
        });
    }

    ~Impl() override { closeAll(); }

    // The owner is gone: stop everything; handlers are no longer called.
    void detach() {
        m_owner = nullptr;
        closeAll();
    }

    bool inHandler() const { return m_depth > 0; }

    Status listen() {
        if (!reusable()) {
            return socketError(errors::WRONG_STATE);
        }
        closeAll();
        QHostAddress address(QHostAddress::Any);
        if (!m_listenAddress.empty() && !address.setAddress(QString::fromStdString(m_listenAddress))) {
            return socketError(errors::ADDRESS_NOT_AVAILABLE, "listen address " + cleanLine(m_listenAddress));
        }
        if (m_localPort < 0 || m_localPort > 65535) {
            return socketError(errors::ADDRESS_NOT_AVAILABLE, "the port is out of range");
        }
        auto* server = new QTcpServer(this);
        server->setListenBacklogSize(LISTEN_BACKLOG);
        if (!server->listen(address, static_cast<quint16>(m_localPort))) {
            const long code = server->serverError() == QAbstractSocket::AddressInUseError
                                  ? errors::ADDRESS_IN_USE
                                  : codeOf(server->serverError());
            delete server;
            return socketError(code, "port " + std::to_string(m_localPort));
        }
        m_server = server;
        QObject::connect(server, &QTcpServer::newConnection, this, [this] { announceConnections(); });
        m_localPort = server->serverPort();
        m_state = SocketState::Listening;
        return {};
    }

    Status accept(long requestId) {
        if (!reusable()) {
            return socketError(errors::WRONG_STATE);
        }
        QTcpSocket* socket = PendingRequests::instance().take(requestId);
        if (!socket) {
            return socketError(errors::INVALID_ARGUMENT,
                               "no connection waits with request id " + std::to_string(requestId));
        }
        closeAll();
        m_remoteIp = addressText(socket->peerAddress());
        m_remotePort = socket->peerPort();
        if (socket->state() == QAbstractSocket::ConnectedState) {
            adopt(socket);
            connected();
            // Bytes that came before the accept are announced like any later ones.
            QTimer::singleShot(0, this, [this] {
                if (m_socket && m_socket->bytesAvailable() > 0) {
                    readAvailable();
                }
            });
            return {};
        }
        // The peer has already gone: what it sent stays readable, then its close is announced.
        const QByteArray bytes = socket->readAll();
        m_received.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        socket->deleteLater();
        m_state = SocketState::Closing;
        QTimer::singleShot(0, this, [this] {
            if (m_state == SocketState::Closing && !m_received.empty() &&
                !fire(&Winsock::onDataArrival, static_cast<long>(m_received.size()))) {
                return;
            }
            if (m_state == SocketState::Closing) {
                fire(&Winsock::onClose);
            }
        });
        return {};
    }

    Status connect(std::string_view hostText, int port) {
        if (!reusable()) {
            return socketError(errors::WRONG_STATE);
        }
        Result<Target> target = parseTarget(hostText, port);
        if (!target) {
            return target.error();
        }
        closeAll();
        m_remotePort = target->port;
        m_remoteIp.clear();
        m_pendingPort = static_cast<quint16>(target->port);
        if (m_connectTimeoutMs > 0) {
            m_connectTimer.start(m_connectTimeoutMs);
        }
        QHostAddress address;
        if (address.setAddress(QString::fromStdString(target->host))) {
            startConnect(address);
            return {};
        }
        m_state = SocketState::ResolvingHost;
        if (isInvalidName(target->host)) {
            QTimer::singleShot(0, this, [this] {
                if (m_state == SocketState::ResolvingHost) {
                    fail(errors::HOST_NOT_FOUND);
                }
            });
            return {};
        }
        m_lookupId = QHostInfo::lookupHost(QString::fromStdString(target->host), this,
                                           [this](const QHostInfo& info) { resolved(info); });
        return {};
    }

    Status send(std::string_view bytes) {
        if (m_state != SocketState::Connected || !m_socket) {
            return socketError(errors::NOT_CONNECTED);
        }
        if (bytes.empty()) {
            return {};
        }
        // While nothing waits in the socket's own buffer, the bytes go to the system at once: a
        // reply then costs one write, not a turn of the event loop that watches for room and
        // another that stops watching. What the system does not take now, and any error, take the
        // socket's buffered road (which reports the error). The send is complete once the event
        // loop comes round, as when the socket writes its buffer.
        if (m_dupFd >= 0 && m_socket->bytesToWrite() == 0) {
            const ssize_t n = ::send(m_dupFd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
            }
        }
        if (bytes.empty()) {
            if (!m_sentTimer.isActive()) {
                m_sentTimer.start(0);
            }
        } else if (m_socket->write(bytes.data(), static_cast<qint64>(bytes.size())) < 0) {
            return socketError(codeOf(m_socket->error()), m_socket->errorString().toStdString());
        }
        quickAck();
        restartIdle();
        return {};
    }

    std::size_t bytesReceived() const { return m_received.size(); }

    long bytesToSend() const { return m_socket ? static_cast<long>(m_socket->bytesToWrite()) : 0; }

    void setReceivePaused(bool paused) {
        if (paused == m_receivePaused) {
            return;
        }
        m_receivePaused = paused;
        if (m_socket) {
            m_socket->setReadBufferSize(paused ? RECEIVE_PAUSE_BUFFER : RECEIVE_READ_LIMIT);
        }
        if (!paused) {
            QTimer::singleShot(0, this, [this] {
                if (m_socket && !m_receivePaused && m_socket->bytesAvailable() > 0) {
                    readAvailable();
                }
            });
        }
    }

    std::string takeData() { return std::exchange(m_received, std::string()); }

    // On a connection the count starts afresh at once, so a wait on a peer that never sends
    // anything ends too; 0 stops it.
    void setInactivityTimeout(int ms) {
        m_inactivityTimeoutMs = std::max(ms, 0);
        if (m_inactivityTimeoutMs == 0) {
            m_idleTimer.stop();
        } else {
            restartIdle();
        }
    }

    // Stops listening, look-ups, time-outs and the connection; the state becomes Closed.
    void closeAll() {
        m_connectTimer.stop();
        m_idleTimer.stop();
        if (m_lookupId >= 0) {
            QHostInfo::abortHostLookup(m_lookupId);
            m_lookupId = -1;
        }
        if (m_server) {
            QObject::disconnect(m_server, nullptr, this, nullptr);
            m_server->close();
            m_server->deleteLater();
            m_server = nullptr;
        }
        release(Release::Drain);
        m_received.clear();
        m_receivePaused = false;
        m_state = SocketState::Closed;
    }

    int localPort() const {
        if (m_server) {
            return m_server->serverPort();
        }
        if (m_socket) {
            return m_socket->localPort();
        }
        return m_localPort;
    }

    std::string localIp() const {
        if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState) {
            return addressText(m_socket->localAddress());
        }
        for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()) {
                return address.toString().toStdString();
            }
        }
        return "127.0.0.1";
    }

    Winsock* m_owner;
    SocketState m_state = SocketState::Closed;
    int m_localPort = 0;
    std::string m_listenAddress;
    int m_requestTimeoutMs = DEFAULT_REQUEST_TIMEOUT_MS;
    int m_connectTimeoutMs = 0;
    int m_inactivityTimeoutMs = 0;
    std::string m_remoteIp;
    int m_remotePort = 0;

private:
    bool reusable() const { return m_state == SocketState::Closed || m_state == SocketState::Error; }

    // Calls one of the owner's handlers. False when the owner was deleted in it: the caller
    // must then stop.
    template <typename Handler, typename... Args> bool fire(Handler Winsock::*member, Args... args) {
        if (!m_owner) {
            return false;
        }
        Handler handler = m_owner->*member; // the owner may be deleted while it runs
        if (!handler) {
            return true;
        }
        ++m_depth;
        handler(args...);
        --m_depth;
        return m_owner != nullptr;
    }

    void announceConnections() {
        while (m_server && m_server->hasPendingConnections()) {
            QTcpSocket* socket = m_server->nextPendingConnection();
            if (!m_owner || !m_owner->onConnectionRequest) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            const long id = PendingRequests::instance().add(socket, m_requestTimeoutMs);
            if (!fire(&Winsock::onConnectionRequest, id)) {
                return;
            }
        }
    }

    void resolved(const QHostInfo& info) {
        m_lookupId = -1;
        if (m_state != SocketState::ResolvingHost) {
            return;
        }
        const QList<QHostAddress> addresses = info.addresses();
        if (info.error() != QHostInfo::NoError || addresses.isEmpty()) {
            fail(errors::HOST_NOT_FOUND);
            return;
        }
        m_state = SocketState::HostResolved;
        startConnect(addresses.front());
    }

    void startConnect(const QHostAddress& address) {
        auto* socket = new QTcpSocket(this);
        m_remoteIp = addressText(address);
        adopt(socket);
        QObject::connect(socket, &QAbstractSocket::connected, this, [this] {
            connected();
            fire(&Winsock::onConnect);
        });
        m_state = SocketState::Connecting;
        socket->connectToHost(address, m_pendingPort);
    }

    void adopt(QTcpSocket* socket) {
        socket->setParent(this);
        m_socket = socket;
        socket->setReadBufferSize(m_receivePaused ? RECEIVE_PAUSE_BUFFER : RECEIVE_READ_LIMIT);
        QObject::connect(socket, &QIODevice::readyRead, this, [this] { readAvailable(); });
        QObject::connect(socket, &QIODevice::bytesWritten, this, [this](qint64) { written(); });
        QObject::connect(socket, &QAbstractSocket::errorOccurred, this,
                         [this](QAbstractSocket::SocketError error) { socketFailed(error); });
        QObject::connect(socket, &QAbstractSocket::disconnected, this, [this] {
            if (m_state == SocketState::Connected) {
                socketFailed(QAbstractSocket::RemoteHostClosedError);
            }
        });
    }

    void connected() {
        m_connectTimer.stop();
        // Small commands and replies go out at once, whichever side opened the connection.
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_dupFd = ::fcntl(static_cast<int>(m_socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
        quickAck();
        m_remoteIp = addressText(m_socket->peerAddress());
        m_remotePort = m_socket->peerPort();
        m_state = SocketState::Connected;
        restartIdle();
    }

    void readAvailable() {
        if (!m_socket || m_receivePaused) {
            return;
        }
        const QByteArray bytes = m_socket->readAll();
        if (bytes.isEmpty()) {
            return;
        }
        m_received.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        quickAck();
        restartIdle();
        fire(&Winsock::onDataArrival, static_cast<long>(m_received.size()));
    }

    void written() {
        quickAck();
        restartIdle();
        if (m_socket && m_socket->bytesToWrite() == 0) {
            fire(&Winsock::onSendComplete);
        }
    }

    void socketFailed(QAbstractSocket::SocketError error) {
        if (!m_socket) {
            return;
        }
        if (error == QAbstractSocket::RemoteHostClosedError && m_state == SocketState::Connected &&
            !wasReset(m_dupFd)) {
            peerClosed();
            return;
        }
        const long code = codeOf(error);
        const std::string detail =
            code == errors::CONNECTION_ABORTED ? m_socket->errorString().toStdString() : std::string();
        fail(code, detail);
    }

    // An orderly end from the peer: bytes still buffered are announced first, then the close.
    void peerClosed() {
        const QByteArray rest = m_socket->readAll();
        m_idleTimer.stop();
        release(Release::Abort);
        m_state = SocketState::Closing;
        if (!rest.isEmpty()) {
            m_received.append(rest.constData(), static_cast<std::size_t>(rest.size()));
            if (!fire(&Winsock::onDataArrival, static_cast<long>(m_received.size()))) {
                return;
            }
        }
        if (m_state == SocketState::Closing) {
            fire(&Winsock::onClose);
        }
    }

    // Drops the connection or look-up and reports the error; the state becomes Error.
    void fail(long code, const std::string& detail = {}) {
        m_connectTimer.stop();
        m_idleTimer.stop();
        if (m_lookupId >= 0) {
            QHostInfo::abortHostLookup(m_lookupId);
            m_lookupId = -1;
        }
        release(Release::Abort);
        m_state = SocketState::Error;
        const Error error = socketError(code, detail);
        fire(&Winsock::onError, error.code, error.message);
    }

    // A command-and-reply peer waits for our acknowledgement of its reply before it sends the
    // rest: with the kernel's delayed acknowledgement that costs tens of milliseconds per reply.
    // Linux clears the quick mode again after a while, so it is asked for after each send and read.
    void quickAck() {
        if (m_dupFd >= 0) {
            const int on = 1;
            (void)::setsockopt(m_dupFd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
        }
    }

    void restartIdle() {
        if (m_inactivityTimeoutMs > 0 && m_state == SocketState::Connected) {
            m_idleTimer.start(m_inactivityTimeoutMs);
        }
    }

    // Lets go of the connection. Drain: bytes queued for the peer are written first, in the
    // background, and only then the connection closes; the control is free at once.
    void release(Release mode) {
        m_sentTimer.stop();
        QTcpSocket* socket = std::exchange(m_socket, nullptr);
        const int dupFd = std::exchange(m_dupFd, -1);
        if (!socket) {
            closeFd(dupFd);
            return;
        }
        QObject::disconnect(socket, nullptr, this, nullptr);
        if (mode == Release::Drain && socket->state() == QAbstractSocket::ConnectedState) {
            // Hands what the kernel takes over at once, so a last reply goes out even when the
            // program ends right after the close; only the rest waits for the event loop.
            socket->flush();
        }
        if (mode == Release::Drain && socket->state() == QAbstractSocket::ConnectedState &&
            socket->bytesToWrite() > 0) {
            socket->setParent(nullptr);
            QObject::connect(socket, &QAbstractSocket::stateChanged, socket,
                             [socket, dupFd](QAbstractSocket::SocketState state) {
                                 if (state == QAbstractSocket::UnconnectedState) {
                                     QObject::disconnect(socket, nullptr, socket, nullptr);
                                     closeFd(dupFd);
                                     socket->deleteLater();
                                 }
                             });
            QTimer::singleShot(DRAIN_LIMIT_MS, socket, [socket] { socket->abort(); });
            socket->disconnectFromHost();
            return;
        }
        socket->abort();
        socket->deleteLater();
        closeFd(dupFd);
    }

    QTcpServer* m_server = nullptr;
    QTcpSocket* m_socket = nullptr;
    int m_dupFd = -1; // see wasReset
    int m_lookupId = -1;
    quint16 m_pendingPort = 0;
    std::string m_received;
    bool m_receivePaused = false;
    QTimer m_connectTimer;
    QTimer m_idleTimer;
    QTimer m_sentTimer; // a send that went to the system at once is complete
    int m_depth = 0; // handlers of the owner now running
};

Winsock::Winsock() : m_impl(new Impl(this)) {}

Winsock::~Winsock() {
    m_impl->detach();
    if (m_impl->inHandler()) {
        m_impl->deleteLater();
    } else {
        delete m_impl;
    }
}

int Winsock::LocalPort() const {
    return m_impl->localPort();
}
void Winsock::SetLocalPort(int port) {
    m_impl->m_localPort = port;
}
void Winsock::SetListenAddress(std::string address) {
    m_impl->m_listenAddress = std::move(address);
}
void Winsock::SetRequestTimeout(int ms) {
    m_impl->m_requestTimeoutMs = ms;
}
void Winsock::SetConnectTimeout(int ms) {
    m_impl->m_connectTimeoutMs = ms;
}
void Winsock::SetInactivityTimeout(int ms) {
    m_impl->setInactivityTimeout(ms);
}
Status Winsock::Listen() {
    return m_impl->listen();
}
Status Winsock::Accept(long requestId) {
    return m_impl->accept(requestId);
}
Status Winsock::Connect(std::string_view host, int port) {
    return m_impl->connect(host, port);
}
Status Winsock::SendData(std::string_view bytes) {
    return m_impl->send(bytes);
}
std::string Winsock::GetData() {
    return m_impl->takeData();
}
void Winsock::Close() {
    m_impl->closeAll();
}
SocketState Winsock::State() const {
    return m_impl->m_state;
}
std::string Winsock::RemoteHostIP() const {
    return m_impl->m_remoteIp;
}
int Winsock::RemotePort() const {
    return m_impl->m_remotePort;
}
std::string Winsock::LocalIP() const {
    return m_impl->localIp();
}

long Winsock::BytesReceived() const {
    return static_cast<long>(m_impl->bytesReceived());
}
long Winsock::BytesToSend() const {
    return m_impl->bytesToSend();
}
void Winsock::SetReceivePaused(bool paused) {
    m_impl->setReceivePaused(paused);
}

} // namespace platform::net
