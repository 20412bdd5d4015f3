/*
 * Tests the Winsock control over real loopback TCP, with both ends in one process on one thread.
 * Nothing arrives unless the test runs the Qt event loop, so each test sets handlers that record
 * into variables, makes its calls, and then lets waitFor turn the loop until the recorded values
 * fit. The fixture's listener turns incoming requests into session controls, and connectClient
 * returns the client end once both ends are up. Handlers capture test locals by reference, so one
 * must be cleared, or its control gone, before the loop runs again without those locals.
 */
#include "platform/net/winsock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace platform::net {
namespace {

// A safety net only: every wait ends as soon as its condition holds.
constexpr int WAIT_LIMIT_MS = 20000;

// The condition is tested before the loop is turned, so one that already holds returns true
// without any event being handled. A condition that is never true turns this into a plain "run the
// event loop for limitMs", which some callers use on purpose and whose false result they ignore.
bool waitFor(const std::function<bool()>& done, int limitMs = WAIT_LIMIT_MS) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs) {
            return false;
        }
        // The 20 ms bound keeps a steady stream of events from holding off the next look at the
        // condition and the clock.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Test data in which lost, repeated or shifted bytes show. The factor 7 is odd, so i * 7 steps
// through the byte values, NUL and those above 127 included. The i / 251 term keeps the pattern
// from repeating every 256 bytes: byte 0 is 0, but byte 256 is (1792 + 1) & 0xff = 1.
std::string allByteValues(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    }
    return bytes;
}

// A descriptor of this process's TCP connection from localPort to remotePort on 127.0.0.1; -1 when
// there is none.
int connectionFd(int localPort, int remotePort) {
    // Client and session live in this process, so the same pair of ports belongs to two
    // descriptors with the roles swapped; the argument order picks the end. Numbers that are not
    // open, or not sockets, make getsockname fail and are passed over.
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in local{}, remote{};
        socklen_t localSize = sizeof local, remoteSize = sizeof remote;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) == 0 && local.sin_family == AF_INET &&
            ntohs(local.sin_port) == localPort &&
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteSize) == 0 &&
            ntohs(remote.sin_port) == remotePort) {
            return fd;
        }
    }
    return -1;
}

// Returns -1 when the option cannot be read, so a failed call never passes for the value 1 that
// the test expects.
int tcpOption(int fd, int option) {
    int value = -1;
    socklen_t size = sizeof value;
    return ::getsockopt(fd, IPPROTO_TCP, option, &value, &size) == 0 ? value : -1;
}

// What an onError handler recorded. A number of 0 means no error has arrived yet, which is what
// the waits poll for.
struct ErrorSeen {
    long number = 0;
    std::string description;
};

// Holds the listener and the accepted sessions, which outlive the locals of a test body. Session
// handlers that capture such locals must therefore not run after the body ends; nothing turns the
// event loop between that point and the destruction of the sessions.
class WinsockTest : public ::testing::Test {
protected:
    // Sockets and waitFor need an application object. It is a function static, so it is built once
    // per process, and argc and argv are static too because QCoreApplication keeps referring to
    // them for its whole life.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "winsock_test";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }

    // A listener on 127.0.0.1 whose every request is accepted by a new session control.
    void startServer() {
        // Binding loopback with port 0 lets the system choose a free port, so test runs do not
        // collide; the chosen port is read back after Listen.
        m_listener.SetListenAddress("127.0.0.1");
        m_listener.SetLocalPort(0);
        m_listener.onConnectionRequest = [this](long requestId) {
            // The session is stored only after Accept succeeded, so the size of m_sessions counts
            // accepted connections. A failing ASSERT leaves just this handler, and the unaccepted
            // control is destroyed with it.
            auto session = std::make_unique<Winsock>();
            ASSERT_TRUE(session->Accept(requestId).ok());
            m_sessions.push_back(std::move(session));
        };
        // A failed ASSERT in this helper returns to the test, which carries on; the failure is
        // still recorded.
        ASSERT_TRUE(m_listener.Listen().ok());
        ASSERT_EQ(m_listener.State(), SocketState::Listening);
        m_port = m_listener.LocalPort();
        ASSERT_GT(m_port, 0);
    }

    // A client control connected to the server, with its session.
    std::unique_ptr<Winsock> connectClient() {
        auto client = std::make_unique<Winsock>();
        bool connected = false;
        client->onConnect = [&connected] { connected = true; };
        // Remembered so that the wait also works when earlier sessions exist, as in tests that
        // connect several times.
        const std::size_t before = m_sessions.size();
        EXPECT_TRUE(client->Connect("127.0.0.1", m_port).ok());
        // The client's onConnect and the server's accept are separate events with no fixed order,
        // so both are awaited; otherwise a test could reach for a session that is not there yet.
        EXPECT_TRUE(waitFor([&] { return connected && m_sessions.size() > before; }));
        // The handler refers to the local variable connected, which ends with this function while
        // the client lives on.
        client->onConnect = nullptr;
        return client;
    }

    Winsock m_listener;
    // Kept in the order of acceptance: front() is the first connection of the test, back() the
    // latest.
    std::vector<std::unique_ptr<Winsock>> m_sessions;
    int m_port = 0;
};

TEST_F(WinsockTest, AcceptedConnectionCarriesBytesBothWaysInAnyPieces) {
    startServer();
    auto client = connectClient();
    ASSERT_EQ(m_sessions.size(), 1u);
    Winsock& session = *m_sessions.front();
    EXPECT_EQ(session.State(), SocketState::Connected);
    EXPECT_EQ(client->State(), SocketState::Connected);
    EXPECT_EQ(session.RemoteHostIP(), "127.0.0.1");
    // The client's own port was picked by the system, so the two ends can only be compared with
    // each other. The accepted end, in contrast, reports the listening port as its local port.
    EXPECT_EQ(session.RemotePort(), client->LocalPort());
    EXPECT_EQ(client->RemotePort(), m_port);
    EXPECT_EQ(session.LocalPort(), m_port);
    EXPECT_EQ(client->LocalIP(), "127.0.0.1");

    struct Case {
        std::size_t size;
        std::size_t piece;
    };
    // The sizes run from one byte to several megabytes. 5000 single-byte sends test joining, and
    // one send of 1 MiB exceeds RECEIVE_READ_LIMIT (256 KiB), so it takes several reads. The last
    // case does not divide evenly: 45 pieces of 65536 bytes and a final one of 50880.
    const Case cases[] = {{1, 1}, {5000, 1}, {100000, 1000}, {1u << 20, 1u << 20}, {3000000, 65536}};
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + " in pieces of " + std::to_string(c.piece));
        const std::string payload = allByteValues(c.size);
        // All cases and both directions use the same connection, so bytes left over from one round
        // would spoil the next.
        for (auto [from, to] :
             {std::pair<Winsock*, Winsock*>{client.get(), &session}, {&session, client.get()}}) {
            std::string got;
            long announced = 0;
            to->onDataArrival = [&](long total) {
                announced = total;
                // The announced total must match the buffer at the moment of the event, and
                // GetData must leave that buffer empty.
                EXPECT_EQ(total, to->BytesReceived());
                got += to->GetData();
                EXPECT_EQ(to->BytesReceived(), 0);
            };
            // All pieces are passed on before the event loop turns again, so they may have to
            // queue in the control. substr shortens the last piece by itself.
            for (std::size_t at = 0; at < payload.size(); at += c.piece) {
                ASSERT_TRUE(from->SendData(std::string_view(payload).substr(at, c.piece)).ok());
            }
            // The test is >= rather than ==, so surplus bytes end the wait and fail the comparison
            // below instead of running into the time limit.
            ASSERT_TRUE(waitFor([&] { return got.size() >= payload.size(); }));
            EXPECT_GT(announced, 0);
            // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary
            // data.
            EXPECT_TRUE(got == payload) << "received bytes differ";
            // The handler refers to got and announced, which end with this round.
            to->onDataArrival = nullptr;
        }
    }
}

TEST_F(WinsockTest, UnreadBytesAccumulateAndSendCompleteFollowsTheWrite) {
    startServer();
    auto client = connectClient();
    Winsock& session = *m_sessions.front();
    long lastTotal = 0;
    // Only notes the total and leaves the bytes in place, so the second announcement must count
    // both sends: 6 bytes, then 12.
    session.onDataArrival = [&](long total) { lastTotal = total; };
    bool sent = false;
    client->onSendComplete = [&] { sent = true; };
    ASSERT_TRUE(client->SendData("first ").ok());
    // Waiting here separates the two sends, so the second one really is added to bytes that are
    // already buffered.
    ASSERT_TRUE(waitFor([&] { return lastTotal == 6; }));
    ASSERT_TRUE(client->SendData("second").ok());
    ASSERT_TRUE(waitFor([&] { return lastTotal == 12; }));
    EXPECT_TRUE(sent);
    EXPECT_EQ(session.GetData(), "first second");
    // With nothing buffered, GetData returns an empty string at once instead of waiting for more.
    EXPECT_EQ(session.GetData(), "");
}

// Replies go to the system at once while nothing waits before them; what the system cannot hold
// waits in the control, after what went before it, and the send is complete only once that is
// written too. Several sends of one turn are complete together.
TEST_F(WinsockTest, SendCompleteComesOnceEverythingIsWrittenAndBytesKeepTheirOrder) {
    startServer();
    auto client = connectClient();
    Winsock& session = *m_sessions.front();
    int completions = 0;
    session.onSendComplete = [&] { ++completions; };
    std::string got;
    client->onDataArrival = [&](long) { got += client->GetData(); };

    const std::string replies = "+OK one\r\n+OK two\r\n+OK three\r\n";
    for (const char* reply : {"+OK one\r\n", "+OK two\r\n", "+OK three\r\n"}) {
        ASSERT_TRUE(session.SendData(reply).ok());
    }
    // Checked before any event is handled, so a 0 can only come from writing inside SendData
    // itself.
    EXPECT_EQ(session.BytesToSend(), 0) << "small replies waited for the event loop";
    // The replies are 9, 9 and 11 bytes long, 29 together. All three were sent before the loop
    // ran, hence the single completion expected next.
    ASSERT_TRUE(waitFor([&] { return completions > 0 && got.size() == replies.size(); }));
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(got, replies);

    // A client that reads nothing: the system's buffers fill and the rest waits in the control.
    got.clear();
    completions = 0;
    client->SetReceivePaused(true);
    // 24 MiB is meant to exceed by far what the paused client (RECEIVE_PAUSE_BUFFER, 64 KiB) and
    // the system's buffers at both ends take in; BytesToSend below confirms that a rest stayed
    // behind.
    const std::string large = allByteValues(24u << 20);
    ASSERT_TRUE(session.SendData(large).ok());
    ASSERT_TRUE(session.SendData("+OK after\r\n").ok());
    EXPECT_GT(session.BytesToSend(), 0);
    // Gives a completion that comes too early fifty turns of the loop in which to show itself.
    for (int turn = 0; turn < 50; ++turn) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(completions, 0) << "complete while bytes still waited";
    client->SetReceivePaused(false);
    // The 11 are the bytes of "+OK after\r\n", which must come out behind the whole large block.
    ASSERT_TRUE(waitFor([&] { return got.size() == large.size() + 11; }));
    ASSERT_TRUE(waitFor([&] { return completions > 0; }));
    EXPECT_TRUE(got == large + "+OK after\r\n") << "bytes out of order";
    EXPECT_EQ(session.BytesToSend(), 0);
}

// A command-reply exchange makes Linux delay its acknowledgements, and a peer that holds back a
// reply's last segment until the rest is acknowledged then waits 40 ms on every reply. Both ends
// must keep acknowledging at once, and send small pieces at once, through every turn.
TEST_F(WinsockTest, BothEndsAcknowledgeAtOnceAndSendWithoutDelayThroughEveryTurn) {
    startServer();
    auto client = connectClient();
    Winsock& session = *m_sessions.front();
    bool replied = false;
    // The client can have the whole reply before the session's completion event has run, so each
    // turn waits for both before the options are read.
    session.onSendComplete = [&] { replied = true; };
    session.onDataArrival = [&](long) { EXPECT_TRUE(session.SendData("200 " + session.GetData()).ok()); };
    std::string got;
    client->onDataArrival = [&](long) { got += client->GetData(); };
    // Looked up once, as the descriptors stay the same while the connection lasts. Swapping the
    // ports gives the other end.
    const int clientFd = connectionFd(client->LocalPort(), m_port);
    const int sessionFd = connectionFd(m_port, client->LocalPort());
    ASSERT_GE(clientFd, 0);
    ASSERT_GE(sessionFd, 0);
    for (int turn = 1; turn <= 6; ++turn) {
        SCOPED_TRACE("turn " + std::to_string(turn));
        const std::string command = "BODY " + std::to_string(turn) + "\r\n";
        got.clear();
        replied = false;
        ASSERT_TRUE(client->SendData(command).ok());
        ASSERT_TRUE(waitFor([&] { return replied && got == "200 " + command; }));
        // On Linux TCP_QUICKACK is not permanent: the kernel may fall back to delayed
        // acknowledgements as traffic flows. One check after connecting would prove little, so
        // both ends are checked after every exchange.
        for (auto [name, fd] : {std::pair<const char*, int>{"client", clientFd}, {"session", sessionFd}}) {
            EXPECT_EQ(tcpOption(fd, TCP_QUICKACK), 1) << name << " delays its acknowledgements";
            EXPECT_EQ(tcpOption(fd, TCP_NODELAY), 1) << name << " delays small pieces";
        }
    }
}

TEST_F(WinsockTest, ListenOnABusyPortFailsWithAddressInUse) {
    startServer();
    Winsock second;
    second.SetListenAddress("127.0.0.1");
    second.SetLocalPort(m_port);
    const Status status = second.Listen();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().code, errors::ADDRESS_IN_USE);
    // Only Listening is ruled out; the test does not fix which state a failed Listen leaves
    // behind.
    EXPECT_NE(second.State(), SocketState::Listening);
    // The first listener is unharmed.
    auto client = connectClient();
    EXPECT_EQ(client->State(), SocketState::Connected);
}

TEST_F(WinsockTest, CallsThatDoNotFitTheStateFail) {
    startServer();
    Winsock idle;
    // The call is stored as a function so that it runs inside the loop below, under its own trace
    // name.
    struct Case {
        const char* name;
        std::function<Status()> call;
        long code;
    };
    const Case cases[] = {
        {"send while closed", [&] { return idle.SendData("x"); }, errors::NOT_CONNECTED},
        {"accept an unknown request", [&] { return idle.Accept(987654); }, errors::INVALID_ARGUMENT},
        {"listen while listening", [&] { return m_listener.Listen(); }, errors::WRONG_STATE},
        {"connect while listening", [&] { return m_listener.Connect("127.0.0.1", 1); }, errors::WRONG_STATE},
        {"port out of range", [&] { return idle.Connect("127.0.0.1", 70000); },
         errors::ADDRESS_NOT_AVAILABLE},
        {"port text not a number", [&] { return idle.Connect("127.0.0.1:x", 25); },
         errors::ADDRESS_NOT_AVAILABLE},
        {"empty host", [&] { return idle.Connect("", 25); }, errors::HOST_NOT_FOUND},
        {"unclosed bracket", [&] { return idle.Connect("[::1", 25); }, errors::HOST_NOT_FOUND},
        {"bad listen address",
         [&] {
             Winsock other;
             other.SetListenAddress("not-an-address");
             return other.Listen();
         },
         errors::ADDRESS_NOT_AVAILABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Status status = c.call();
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().code, c.code);
        EXPECT_FALSE(status.error().message.empty());
    }
    // Several cases share idle and m_listener, so this also shows that none of the refused calls
    // moved either control out of its state.
    EXPECT_EQ(idle.State(), SocketState::Closed);
    EXPECT_EQ(m_listener.State(), SocketState::Listening);
}

TEST_F(WinsockTest, RequestIdIsTakenOnceAndExpiresWhenNotAccepted) {
    std::vector<long> ids;
    m_listener.SetListenAddress("127.0.0.1");
    m_listener.SetRequestTimeout(50);
    // Only records the ids, unlike the handler of startServer, so each request stays pending until
    // the test accepts it or its time runs out.
    m_listener.onConnectionRequest = [&](long id) { ids.push_back(id); };
    ASSERT_TRUE(m_listener.Listen().ok());
    m_port = m_listener.LocalPort();

    // Not accepted: the waiting connection is closed and its client told so.
    Winsock ignored;
    bool ignoredClosed = false;
    ignored.onClose = [&] { ignoredClosed = true; };
    // The system completes the TCP handshake before the program accepts, so this client gets
    // connected first and then sees the close when the 50 ms are over.
    ASSERT_TRUE(ignored.Connect("127.0.0.1", m_port).ok());
    ASSERT_TRUE(waitFor([&] { return ignoredClosed; }));
    ASSERT_EQ(ids.size(), 1u);
    Winsock late;
    EXPECT_EQ(late.Accept(ids[0]).error().code, errors::INVALID_ARGUMENT);

    // Accepted later within its time; bytes sent before the accept are announced after it.
    m_listener.SetRequestTimeout(DEFAULT_REQUEST_TIMEOUT_MS);
    Winsock client;
    ASSERT_TRUE(client.Connect("127.0.0.1", m_port).ok());
    // The request event and the client's connection may come in either order, and the steps below
    // need both.
    ASSERT_TRUE(waitFor([&] { return ids.size() == 2 && client.State() == SocketState::Connected; }));
    ASSERT_TRUE(client.SendData("early").ok());
    QCoreApplication::processEvents();
    Winsock session;
    std::string got;
    // Set before Accept, so the announcement of bytes that are already waiting finds a handler.
    session.onDataArrival = [&](long) { got += session.GetData(); };
    ASSERT_TRUE(session.Accept(ids[1]).ok());
    EXPECT_EQ(session.State(), SocketState::Connected);
    ASSERT_TRUE(waitFor([&] { return got == "early"; }));
    Winsock again;
    // Accept uses the id up: a second control cannot take the same connection, even while the
    // first one holds it.
    EXPECT_EQ(again.Accept(ids[1]).error().code, errors::INVALID_ARGUMENT);
    EXPECT_NE(ids[0], ids[1]);
}

TEST_F(WinsockTest, OrderlyPeerCloseDeliversTheLastBytesThenClose) {
    startServer();
    auto client = connectClient();
    Winsock& session = *m_sessions.front();
    std::string got;
    bool closed = false;
    session.onDataArrival = [&](long) { got += session.GetData(); };
    session.onClose = [&] {
        closed = true;
        EXPECT_EQ(session.State(), SocketState::Closing);
    };
    // An orderly end must not show up as an error as well.
    session.onError = [](long number, const std::string& text) { ADD_FAILURE() << number << " " << text; };
    ASSERT_TRUE(client->SendData("QUIT\r\n").ok());
    // Closed without turning the loop after the send, so Close itself has to let the last bytes
    // out before the end of the connection.
    client->Close();
    EXPECT_EQ(client->State(), SocketState::Closed);
    ASSERT_TRUE(waitFor([&] { return closed; }));
    EXPECT_EQ(got, "QUIT\r\n");
    // Closing still allows reading but no longer sending.
    EXPECT_EQ(session.SendData("late").error().code, errors::NOT_CONNECTED);
    session.Close();
    EXPECT_EQ(session.State(), SocketState::Closed);
}

TEST_F(WinsockTest, CloseRightAfterALargeSendStillDeliversEveryByteBeforeTheEnd) {
    startServer();
    auto client = connectClient();
    Winsock& session = *m_sessions.front();
    const std::string reply = allByteValues(4u << 20);
    ASSERT_TRUE(session.SendData(reply).ok());
    session.Close();
    // The control reports Closed at once, while what is left of the 4 MiB goes out during the
    // later turns of the loop.
    EXPECT_EQ(session.State(), SocketState::Closed);
    std::string got;
    bool closed = false;
    std::size_t atClose = 0;
    client->onDataArrival = [&](long) { got += client->GetData(); };
    client->onClose = [&] {
        closed = true;
        // Counts taken and unread bytes at the moment of the close event, so data delivered only
        // after onClose would be noticed.
        atClose = got.size() + static_cast<std::size_t>(client->BytesReceived());
    };
    ASSERT_TRUE(waitFor([&] { return closed; }));
    EXPECT_EQ(atClose, reply.size());
    EXPECT_TRUE(got == reply) << "received " << got.size() << " bytes";
}

TEST_F(WinsockTest, PeerResetArrivesAsErrorEvent) {
    startServer();
    // A plain Qt socket plays the peer because the test needs its descriptor to set the linger
    // option.
    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(m_port));
    ASSERT_TRUE(
        waitFor([&] { return peer.state() == QAbstractSocket::ConnectedState && !m_sessions.empty(); }));
    Winsock& session = *m_sessions.front();
    ErrorSeen seen;
    bool closeEvent = false;
    session.onError = [&](long number, const std::string& text) { seen = {number, text}; };
    session.onClose = [&] { closeEvent = true; };
    // A zero linger time makes the close a reset.
    const linger abortive{1, 0};
    ASSERT_EQ(::setsockopt(static_cast<int>(peer.socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive,
                           sizeof abortive),
              0);
    peer.abort();
    // Also ends on a close event, so a reset wrongly reported as an orderly close fails at once
    // rather than after the full time limit.
    ASSERT_TRUE(waitFor([&] { return seen.number != 0 || closeEvent; }));
    EXPECT_EQ(seen.number, errors::CONNECTION_RESET);
    EXPECT_FALSE(seen.description.empty());
    EXPECT_FALSE(closeEvent);
    EXPECT_EQ(session.State(), SocketState::Error);
    session.Close();
    EXPECT_EQ(session.State(), SocketState::Closed);
}

TEST_F(WinsockTest, ConnectFailuresArriveAsErrorEvents) {
    // A port that was just free: nothing listens there.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const int deadPort = probe.serverPort();
    probe.close();

    struct Case {
        const char* name;
        std::string host;
        long number;
    };
    const Case cases[] = {
        {"refused", "127.0.0.1", errors::CONNECTION_REFUSED},
        {"refused, port in the host text", "127.0.0.1:" + std::to_string(deadPort),
         errors::CONNECTION_REFUSED},
        {"name that never resolves", "nonexistent.invalid", errors::HOST_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Winsock client;
        ErrorSeen seen;
        client.onError = [&](long number, const std::string& text) { seen = {number, text}; };
        client.onConnect = [] { ADD_FAILURE() << "connected"; };
        // A host text without a port gets deadPort as the argument. The one that carries its own
        // port gets 9, which has to be ignored.
        ASSERT_TRUE(client.Connect(c.host, c.host.find(':') == std::string::npos ? deadPort : 9).ok());
        // Connect only starts the attempt: it returns success even for a host that will refuse,
        // and the failure follows as an event.
        EXPECT_NE(client.State(), SocketState::Closed);
        ASSERT_TRUE(waitFor([&] { return seen.number != 0; }));
        EXPECT_EQ(seen.number, c.number);
        EXPECT_EQ(client.State(), SocketState::Error);
        // A control in the error state may connect again without a Close first.
        EXPECT_TRUE(client.Connect(c.host, deadPort).ok());
    }
}

TEST_F(WinsockTest, ConnectsByNameAndByBracketedAddress) {
    startServer();
    Winsock byName;
    bool connected = false;
    byName.onConnect = [&] { connected = true; };
    // The port argument 1 has to lose against the port in the host text.
    ASSERT_TRUE(byName.Connect("localhost:" + std::to_string(m_port), 1).ok());
    EXPECT_EQ(byName.State(), SocketState::ResolvingHost);
    ASSERT_TRUE(waitFor([&] { return connected; }));
    EXPECT_EQ(byName.RemotePort(), m_port);

    Winsock v6Listener;
    v6Listener.SetListenAddress("::1");
    // Machines without ::1 skip only the rest; the look-up by name has been tested by then.
    if (!v6Listener.Listen().ok()) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    // Without a handler the request would be closed. It is never accepted here, yet onConnect
    // still comes, because the system completes the handshake by itself.
    v6Listener.onConnectionRequest = [&](long id) { EXPECT_GT(id, 0); };
    Winsock v6Client;
    bool v6Connected = false;
    v6Client.onConnect = [&] { v6Connected = true; };
    ASSERT_TRUE(v6Client.Connect("[::1]:" + std::to_string(v6Listener.LocalPort()), 1).ok());
    ASSERT_TRUE(waitFor([&] { return v6Connected; }));
    EXPECT_EQ(v6Client.RemoteHostIP(), "::1");
}

// A listener that never accepts, its queue filled, so a further connection never completes.
class StuckListener {
public:
    // Any failing step leaves port at 0, which the test checks. The zeroed address asks for a free
    // port, and getsockname then writes the chosen one back into it.
    StuckListener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_fd, 0) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port = ntohs(address.sin_port);
        // Even with a backlog of 0 the system lets a connection or so wait, so several are started
        // to use up the room.
        for (int i = 0; i < 4; ++i) {
            auto filler = std::make_unique<QTcpSocket>();
            filler->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
            m_fillers.push_back(std::move(filler));
        }
        // Runs the loop for 300 ms so that the fillers' attempts are under way before a test
        // connects.
        waitFor([] { return false; }, 300);
    }
    ~StuckListener() { ::close(m_fd); }
    int port = 0;

private:
    int m_fd = -1;
    // Kept alive with the listener, since dropping them could free places in its queue.
    std::vector<std::unique_ptr<QTcpSocket>> m_fillers;
};

TEST_F(WinsockTest, TimeOutsEndTheConnectionWithTimedOut) {
    startServer();
    StuckListener stuck;
    ASSERT_GT(stuck.port, 0);

    struct Case {
        const char* name;
        int port;
        int connectTimeout;
        int inactivityTimeout;
        bool setOnceConnected; // no byte ever moves after the time-out is set
    };
    // Each case sets one time-out and leaves the other at 0, so TIMED_OUT can come only from the
    // one under test. The last case sets it inside onConnect, where the time must count from the
    // call because no byte ever moves.
    const Case cases[] = {
        {"connection never completes", stuck.port, 200, 0, false},
        {"peer stays silent", m_port, 0, 200, false},
        {"peer never greets, time-out set on the open connection", m_port, 0, 200, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Winsock client;
        client.SetConnectTimeout(c.connectTimeout);
        if (c.setOnceConnected) {
            client.onConnect = [&client, &c] { client.SetInactivityTimeout(c.inactivityTimeout); };
        } else {
            client.SetInactivityTimeout(c.inactivityTimeout);
        }
        ErrorSeen seen;
        client.onError = [&](long number, const std::string& text) { seen = {number, text}; };
        ASSERT_TRUE(client.Connect("127.0.0.1", c.port).ok());
        ASSERT_TRUE(waitFor([&] { return seen.number != 0; }));
        EXPECT_EQ(seen.number, errors::TIMED_OUT);
        EXPECT_EQ(client.State(), SocketState::Error);
    }
    // The silent peer's session saw its connection end.
    ASSERT_FALSE(m_sessions.empty());
    // The stuck listener yields no session, so this one belongs to the last case. The wait accepts
    // any state but Connected, as the test does not fix how the drop appears to the peer.
    Winsock& session = *m_sessions.back();
    ASSERT_TRUE(waitFor([&] { return session.State() != SocketState::Connected; }));
}

TEST_F(WinsockTest, ServesTwoHundredConnectionsAtOnceOnOneThread) {
    constexpr int CLIENTS = 200;
    m_listener.SetListenAddress("127.0.0.1");
    m_listener.onConnectionRequest = [this](long requestId) {
        auto session = std::make_unique<Winsock>();
        // Moving the unique_ptr into the vector does not move the control, so the pointer in the
        // handler stays valid as long as the vector owns it.
        Winsock* raw = session.get();
        raw->onDataArrival = [raw](long) { EXPECT_TRUE(raw->SendData("echo " + raw->GetData()).ok()); };
        ASSERT_TRUE(raw->Accept(requestId).ok());
        m_sessions.push_back(std::move(session));
    };
    ASSERT_TRUE(m_listener.Listen().ok());
    m_port = m_listener.LocalPort();

    std::vector<std::unique_ptr<Winsock>> clients;
    // Sized in advance, with one entry per client, so a reply that reached the wrong connection
    // would show: client 7 must read exactly "echo hello 7".
    std::vector<std::string> replies(CLIENTS);
    for (int i = 0; i < CLIENTS; ++i) {
        auto client = std::make_unique<Winsock>();
        Winsock* raw = client.get();
        raw->onConnect = [raw, i] { EXPECT_TRUE(raw->SendData("hello " + std::to_string(i)).ok()); };
        raw->onDataArrival = [raw, &replies, i](long) { replies[i] += raw->GetData(); };
        ASSERT_TRUE(raw->Connect("127.0.0.1", m_port).ok());
        clients.push_back(std::move(client));
    }
    ASSERT_TRUE(waitFor([&] {
        for (int i = 0; i < CLIENTS; ++i) {
            if (replies[i] != "echo hello " + std::to_string(i)) {
                return false;
            }
        }
        return true;
    }));
    EXPECT_EQ(m_sessions.size(), static_cast<std::size_t>(CLIENTS));
}

TEST_F(WinsockTest, ControlMayBeDeletedInsideItsOwnEvents) {
    startServer();
    struct Case {
        const char* name;
        bool inDataArrival; // else in Close
    };
    for (const Case& c : {Case{"data arrival", true}, Case{"close", false}}) {
        SCOPED_TRACE(c.name);
        auto client = connectClient();
        // Ownership passes to the handler, which deletes the control itself; the fixture must not
        // delete it a second time.
        Winsock* session = m_sessions.back().release();
        m_sessions.pop_back();
        bool deleted = false;
        if (c.inDataArrival) {
            session->onDataArrival = [&, session](long) {
                EXPECT_TRUE(session->SendData("bye").ok());
                delete session;
                deleted = true;
            };
        } else {
            session->onClose = [&, session] {
                delete session;
                deleted = true;
            };
        }
        // The client too deletes itself when its peer goes.
        Winsock* rawClient = client.release();
        bool clientGone = false;
        rawClient->onClose = [&, rawClient] {
            delete rawClient;
            clientGone = true;
        };
        // The session's deletion may reach the client as a close or as an error, so either event
        // deletes it and lets the wait finish.
        rawClient->onError = [&, rawClient](long, const std::string&) {
            delete rawClient;
            clientGone = true;
        };
        // In the first case one byte starts the chain: the session deletes itself in its data
        // event, and the client follows when its peer is gone. In the second the client closes,
        // which sets off the session's onClose.
        if (c.inDataArrival) {
            ASSERT_TRUE(rawClient->SendData("x").ok());
            ASSERT_TRUE(waitFor([&] { return deleted && clientGone; }));
        } else {
            Winsock* closer = rawClient;
            // Close raises no event on the closing side, so the client would never delete itself
            // here; the test does it by hand.
            rawClient->onClose = nullptr;
            closer->Close();
            delete closer;
            clientGone = true;
            ASSERT_TRUE(waitFor([&] { return deleted; }));
        }
        // Let the deferred clean-up run.
        waitFor([] { return false; }, 100);
    }
}

} // namespace
} // namespace platform::net
