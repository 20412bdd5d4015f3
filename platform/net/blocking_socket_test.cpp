#include "platform/net/blocking_socket.h"
#include "platform/net/peer_test_support.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <atomic>
#include <functional>
#include <thread>

namespace platform::net {
namespace {

using test::PeerProcess;
using test::ScriptedServer;

TEST(BlockingSocket, ReadsRepliesAsIfByteByByte) {
    ScriptedServer server([](int fd) { ScriptedServer::sendAll(fd, "220 ready\r\n+OK two\r\ntail"); });
    struct Step {
        char terminator;
        std::size_t limit;
        std::string bytes;
        ReadEnd end;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"line feed keeps the CR in the text",
         {{'\n', 65536, "220 ready\r", ReadEnd::Terminator},
          {'\n', 65536, "+OK two\r", ReadEnd::Terminator},
          {'\n', 65536, "tail", ReadEnd::PeerClosed},
          {'\n', 65536, "", ReadEnd::PeerClosed}}},
        {"after a CR the LF stays unread",
         {{'\r', 65536, "220 ready", ReadEnd::Terminator}, {'\r', 65536, "\n+OK two", ReadEnd::Terminator}}},
        {"no terminator reads to the peer's end",
         {{'\0', 65536, "220 ready\r\n+OK two\r\ntail", ReadEnd::PeerClosed}}},
        {"the limit counts the terminator and leaves the rest",
         {{'\n', 4, "220 ", ReadEnd::Limit},
          {'\n', 7, "ready\r", ReadEnd::Terminator},
          {'\0', 3, "+OK", ReadEnd::Limit}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlockingSocket socket;
        ASSERT_TRUE(socket.connect("127.0.0.1", server.port, 5000));
        for (const Step& step : c.steps) {
            auto read = socket.readUntil(step.terminator, step.limit);
            ASSERT_TRUE(read) << read.error().message;
            EXPECT_EQ(read->bytes, step.bytes);
            EXPECT_EQ(read->end, step.end);
        }
    }
}

TEST(BlockingSocket, ReceiveTakesBufferedBytesFirstAndSendReachesThePeer) {
    std::string heard;
    ScriptedServer server([&heard](int fd) {
        ScriptedServer::sendAll(fd, "greeting\n\x96\x7A\x93\x0B");
        heard = ScriptedServer::readUntil(fd, "QUIT\r\n");
    });
    BlockingSocket socket;
    ASSERT_TRUE(socket.connect("localhost", server.port, 5000));
    ASSERT_EQ(socket.readUntil('\n', 100)->bytes, "greeting");
    std::string four;
    while (four.size() < 4) {
        auto got = socket.receive(4 - four.size());
        ASSERT_TRUE(got);
        ASSERT_FALSE(got->empty());
        four += *got;
    }
    EXPECT_EQ(four, "\x96\x7A\x93\x0B");
    EXPECT_EQ(*socket.send("QUIT\r\n"), 6u);
    EXPECT_EQ(socket.readUntil('\n', 100)->end, ReadEnd::PeerClosed);
    EXPECT_EQ(heard, "QUIT\r\n");
    EXPECT_EQ(socket.remoteEndpoint().address, "127.0.0.1");
    EXPECT_EQ(socket.remoteEndpoint().port, server.port);
}

TEST(BlockingSocket, ConnectFailuresCarryWinsockNumbers) {
    int closedPort = 0;
    const int fd = test::boundLoopbackSocket(SOCK_STREAM, false, &closedPort);
    ::close(fd);
    struct Case {
        const char* host;
        int port;
        long code;
    };
    const Case cases[] = {
        {"127.0.0.1", closedPort, errors::CONNECTION_REFUSED},
        {"no-such-host.invalid", 80, errors::HOST_NOT_FOUND},
        {"127.0.0.1", 0, errors::ADDRESS_NOT_AVAILABLE},
        {"127.0.0.1", 70000, errors::ADDRESS_NOT_AVAILABLE},
        {"", 80, errors::HOST_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + ":" + std::to_string(c.port));
        BlockingSocket socket;
        const Status connected = socket.connect(c.host, c.port, 5000);
        ASSERT_FALSE(connected);
        EXPECT_EQ(connected.error().code, c.code) << connected.error().message;
        EXPECT_FALSE(socket.isOpen());
    }
}

TEST(BlockingSocket, ErrnoValuesMapToWinsockNumbers) {
    const std::pair<int, long> cases[] = {
        {ECONNREFUSED, 10061}, {ETIMEDOUT, 10060}, {ENETUNREACH, 10051}, {ECONNRESET, 10054},
        {EACCES, 10013},       {EPERM, 10013},     {EADDRINUSE, 10048},  {EHOSTUNREACH, 10065},
        {EMSGSIZE, 10040},     {ENOTCONN, 10057},  {EINTR, 10004},       {ENOENT, 10053},
    };
    for (const auto& [value, code] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(errorFromErrno(value), code);
    }
    EXPECT_EQ(socketError(errors::TIMED_OUT).message, "Connection timed out");
}

// A listener that never accepts: the kernel completes the connection, and nothing is ever sent.
struct SilentPeer {
    SilentPeer() { fd = test::boundLoopbackSocket(SOCK_STREAM, true, &port); }
    ~SilentPeer() { ::close(fd); }
    int fd = -1;
    int port = 0;
};

TEST(BlockingSocket, ReceiveTimeOutAgainstASilentPeer) {
    SilentPeer peer;
    BlockingSocket socket;
    ASSERT_TRUE(socket.connect("127.0.0.1", peer.port, 5000));
    socket.setReceiveTimeout(200);
    auto read = socket.readUntil('\n', 100);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, errors::TIMED_OUT);
    auto some = socket.receive(10);
    ASSERT_FALSE(some);
    EXPECT_EQ(some.error().code, errors::TIMED_OUT);
}

// A listener whose accept queue is full drops further connection requests, so a connect waits.
TEST(BlockingSocket, ConnectTimeOutWhenNobodyCompletesTheConnection) {
    int port = 0;
    const int listener = test::boundLoopbackSocket(SOCK_STREAM, false, &port);
    ASSERT_EQ(::listen(listener, 0), 0);
    std::vector<std::unique_ptr<BlockingSocket>> queued;
    Status last;
    // Fill the queue; the first connect that cannot complete ends by its time-out.
    for (int i = 0; i < 8 && last; ++i) {
        queued.push_back(std::make_unique<BlockingSocket>());
        last = queued.back()->connect("127.0.0.1", port, 300);
    }
    ::close(listener);
    ASSERT_FALSE(last);
    EXPECT_EQ(last.error().code, errors::TIMED_OUT);
    EXPECT_FALSE(queued.back()->isOpen());
}

// The error of a call; one that came back with something gives "no error" (never timed out).
template <typename T>
Status statusOf(const Result<T>& result) {
    return result ? Status(socketError(errors::NOT_CONNECTED, "no error")) : Status(result.error());
}

// A peer that keeps each wait short (a byte now and then, or bytes always ready) never ends a
// per-wait time-out; the overall deadline ends every kind of call all the same.
TEST(BlockingSocket, TheDeadlineEndsAnExchangeHoweverThePeerKeepsItAlive) {
    auto trickle = [](int fd) {
        while (::send(fd, "x", 1, MSG_NOSIGNAL) == 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    auto flood = [](int fd) {
        const std::string chunk(65536, 'y');
        while (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
        }
    };
    // Reads nothing until the case is over (a peer's end cannot pass the unread bytes).
    std::atomic<bool> caseOver{false};
    auto deaf = [&caseOver](int) {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!caseOver && std::chrono::steady_clock::now() < bound) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    const std::string big(64 << 20, 'z');
    auto receiveAll = [](BlockingSocket& s) {
        for (;;) {
            auto got = s.receive(65536);
            if (!got) {
                return Status(got.error());
            }
            if (got->empty()) {
                return Status(socketError(errors::NOT_CONNECTED, "the peer ended"));
            }
        }
    };
    struct Case {
        const char* name;
        std::function<void(int)> peer;
        std::function<Status(BlockingSocket&)> call;
    };
    const Case cases[] = {
        {"a line from a peer that trickles", trickle,
         [](BlockingSocket& s) { return statusOf(s.readUntil('\n', 1 << 20)); }},
        {"to the end of a peer that trickles", trickle,
         [](BlockingSocket& s) { return statusOf(s.readUntil('\0', 1 << 20)); }},
        {"receive after receive from a peer that trickles", trickle, receiveAll},
        {"receive after receive from a peer that always has more", flood, receiveAll},
        {"sending to a peer that does not read", deaf,
         [&big](BlockingSocket& s) {
             for (;;) {
                 if (auto sent = s.send(big); !sent) {
                     return Status(sent.error());
                 }
             }
         }},
        {"waiting without a limit on a peer that sends nothing", deaf,
         [](BlockingSocket& s) { return statusOf(s.waitReadable(-1)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        caseOver = false;
        ScriptedServer server(c.peer);
        BlockingSocket socket;
        socket.setReceiveTimeout(5000);
        socket.setSendTimeout(5000);
        socket.setDeadline(300);
        ASSERT_TRUE(socket.connect("127.0.0.1", server.port, 5000));
        const Status ended = c.call(socket);
        ASSERT_FALSE(ended);
        EXPECT_EQ(ended.error().code, errors::TIMED_OUT) << ended.error().message;
        EXPECT_EQ(socket.deadlineLeft(), 0);
        socket.close(); // the peer's next send fails and its script ends
        caseOver = true;
    }
    // A connect after the deadline fails at once, and no deadline is the default.
    SilentPeer peer;
    BlockingSocket late;
    EXPECT_EQ(late.deadlineLeft(), -1);
    late.setDeadline(1);
    while (late.deadlineLeft() > 0) {
        std::this_thread::yield();
    }
    const Status connected = late.connect("127.0.0.1", peer.port, 5000);
    if (connected) { // the loopback connect may complete before any wait
        EXPECT_EQ(late.readUntil('\n', 10).error().code, errors::TIMED_OUT);
    } else {
        EXPECT_EQ(connected.error().code, errors::TIMED_OUT);
    }
}

TEST(BlockingSocket, CancelEndsEveryWaitAndStaysSetUntilReset) {
    SilentPeer peer;
    CancelToken cancel;
    BlockingSocket socket(&cancel);
    ASSERT_TRUE(socket.connect("127.0.0.1", peer.port, 5000));
    // No time-out: only the cancel can end this read.
    std::thread canceller([&cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancel.cancel();
    });
    auto read = socket.readUntil('\n', 100);
    canceller.join();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, errors::INTERRUPTED);

    EXPECT_TRUE(cancel.cancelled());
    EXPECT_TRUE(cancel.waitFor(-1));
    BlockingSocket second(&cancel);
    const Status connected = second.connect("127.0.0.1", peer.port, 5000);
    if (connected) { // the loopback connect may complete before the first wait
        EXPECT_EQ(second.readUntil('\n', 10).error().code, errors::INTERRUPTED);
    } else {
        EXPECT_EQ(connected.error().code, errors::INTERRUPTED);
    }
    cancel.reset();
    EXPECT_FALSE(cancel.cancelled());
    EXPECT_FALSE(cancel.waitFor(10));
}

TEST(BlockingSocket, DatagramsBetweenTwoSockets) {
    BlockingSocket receiver;
    ASSERT_TRUE(receiver.bindDatagram("127.0.0.1", 0));
    const int port = receiver.localEndpoint().port;
    ASSERT_GT(port, 0);
    BlockingSocket sender;
    ASSERT_TRUE(sender.openDatagram());
    ASSERT_TRUE(sender.setTtl(5));
    EXPECT_EQ(*sender.sendTo("<13>hello", "127.0.0.1", port), 9u);
    auto got = receiver.receiveFrom();
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->bytes, "<13>hello");
    EXPECT_EQ(got->sender.address, "127.0.0.1");
    EXPECT_EQ(got->sender.port, sender.localEndpoint().port);

    EXPECT_FALSE(*receiver.waitReadable(0));
    receiver.setReceiveTimeout(100);
    EXPECT_EQ(receiver.receiveFrom().error().code, errors::TIMED_OUT);
    BlockingSocket busy;
    EXPECT_EQ(busy.bindDatagram("127.0.0.1", port).error().code, errors::ADDRESS_IN_USE);
}

// dnsmasq as the UDP peer: a question for a name it was told answers with that name's address.
TEST(BlockingSocket, AsksARealNameServerOverUdp) {
    const char* DNSMASQ = "/usr/sbin/dnsmasq";
    SUITE_REQUIRE_PEER(DNSMASQ);
    const auto folder = test::freshFolder("dnsmasq-peer");
    const int port = test::freePort();
    PeerProcess dnsmasq;
    ASSERT_TRUE(dnsmasq.start({DNSMASQ, "-k", "-C", "/dev/null", "--port=" + std::to_string(port),
                               "--listen-address=127.0.0.1", "--bind-interfaces", "--no-resolv", "--no-hosts",
                               "--pid-file=" + (folder / "pid").string(), "--address=/peer.test/127.0.0.9"},
                              folder / "log"));
    ASSERT_TRUE(dnsmasq.waitForTcp(port)) << dnsmasq.log();

    // RFC 1035 section 4.1: id 0x1234, recursion desired, one question "peer.test" A IN.
    const std::string question("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00"
                               "\x04peer\x04test\x00\x00\x01\x00\x01",
                               27);
    BlockingSocket socket;
    ASSERT_TRUE(socket.openDatagram());
    socket.setReceiveTimeout(10000);
    ASSERT_TRUE(socket.sendTo(question, "127.0.0.1", port));
    auto answer = socket.receiveFrom(2048);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->sender.port, port);
    ASSERT_GE(answer->bytes.size(), question.size() + 16);
    EXPECT_EQ(answer->bytes.substr(0, 2), "\x12\x34");
    EXPECT_EQ(answer->bytes.substr(6, 2), std::string("\x00\x01", 2)); // one answer record
    EXPECT_EQ(answer->bytes.substr(answer->bytes.size() - 4), std::string("\x7f\x00\x00\x09", 4));
    std::filesystem::remove_all(folder);
}

TEST(NameLookup, HostsAddressesAndServices) {
    auto local = lookupHost("localhost");
    ASSERT_TRUE(local) << local.error().message;
    EXPECT_EQ(local->front(), "127.0.0.1");
    EXPECT_EQ(lookupHost("127.0.0.1")->front(), "127.0.0.1");
    EXPECT_EQ(lookupHost("::1", AddressFamily::Any)->front(), "::1");
    EXPECT_EQ(lookupHost("printer.invalid").error().code, errors::HOST_NOT_FOUND);
    EXPECT_EQ(lookupHost(std::string(300, 'a')).error().code, errors::HOST_NOT_FOUND);
    EXPECT_EQ(*reverseLookup("127.0.0.1"), "localhost");
    EXPECT_EQ(reverseLookup("not an address").error().code, errors::INVALID_ARGUMENT);
    EXPECT_EQ(*lookupService("syslog", "udp"), 514);
    EXPECT_EQ(*lookupService("smtp", "tcp"), 25);
    EXPECT_FALSE(lookupService("no-such-service", "tcp"));
    EXPECT_TRUE(isAddressText("10.1.2.3"));
    EXPECT_FALSE(isAddressText("example"));
}

} // namespace
} // namespace platform::net
