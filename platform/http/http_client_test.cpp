/*
 * Runs HttpClient against real peers on loopback and checks what comes back: status, reason, error
 * code, events and body bytes. One nginx process is started for the suite and shared through a
 * static pointer, while tests that need a proxy, an oversized header or a peer that stays silent
 * set up their own. A typical test makes a fresh client, hooks a Recorder to its events, and calls
 * Head() or Get(), which turn the Qt event loop until the request ends. The application object
 * therefore has to exist before the first client, and a peer has to outlive the requests sent to
 * it.
 */
#include "platform/http/http_client.h"
#include "platform/net/peer_test_support.h"
#include "platform/net/socket_errors.h"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

namespace platform::http {
namespace {

namespace test = platform::net::test;
namespace errors = platform::net::errors;
using test::PeerProcess;

// Built on the first call and kept for the whole process. QCoreApplication holds on to argc and
// argv by reference, so these are static too and are constructed before it.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "http_client_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    return application;
}

constexpr const char* NGINX = "/usr/sbin/nginx";
constexpr const char* TINYPROXY = "/usr/bin/tinyproxy";

// The values run through 0 to 250 and repeat every 251 bytes (index 0 gives 0, index 36 gives 252
// % 251 = 1). The body thus contains zeros, CR and LF, which text handling would damage, and the
// period does not line up with power-of-two block sizes, so a lost or swapped block changes the
// result.
std::string pictureBytes() {
    std::string bytes;
    for (int i = 0; i < 8192; ++i) {
        bytes += static_cast<char>(i * 7 % 251);
    }
    return bytes;
}

// nginx serving a picture, error answers, redirects, a password-protected folder, a referer
// check, an echo of the request's cache headers and a slow body, on a free loopback port.
class Nginx {
public:
    // The port is chosen before the configuration is written because the listen line contains it.
    // Returns true only once the process was started and its port was reached, so requests may
    // follow at once.
    bool start() {
        m_folder = test::freshFolder("nginx-peer");
        port = test::freePort();
        const std::string f = m_folder.string();
        std::filesystem::create_directories(m_folder / "www" / "private");
        std::filesystem::create_directories(m_folder / "www" / "slow");
        std::filesystem::create_directories(m_folder / "tmp");
        test::writeFile(m_folder / "www" / "picture.jpg", pictureBytes());
        test::writeFile(m_folder / "www" / "camera.jpg", "camera");
        test::writeFile(m_folder / "www" / "private" / "cam.jpg", "secret picture");
        test::writeFile(m_folder / "www" / "slow" / "big.jpg", pictureBytes());
        // User and password must match what the credentials test sets. {PLAIN} tells nginx that
        // the password is stored unhashed.
        test::writeFile(m_folder / "htpasswd", "viewer:{PLAIN}s3cret pass\n");
        // Pid, logs and temporary paths all lie in the test's folder, so nginx needs no write
        // access to system directories. "daemon off" keeps it in the foreground, where the process
        // started here is the one that stop() ends. The /slow/ rate of 2k sends the 8192-byte
        // picture in about 8192 / 2048 = 4 seconds, which the time-out and deadline tests count
        // on.
        test::writeFile(m_folder / "nginx.conf",
                        "daemon off;\nworker_processes 1;\npid " + f + "/nginx.pid;\nerror_log " + f +
                            "/error.log;\nevents { worker_connections 64; }\nhttp {\n"
                            "  access_log " +
                            f +
                            "/access.log;\n"
                            "  client_body_temp_path " +
                            f + "/tmp/body;\n  proxy_temp_path " + f +
                            "/tmp/proxy;\n"
                            "  fastcgi_temp_path " +
                            f + "/tmp/fcgi;\n  uwsgi_temp_path " + f +
                            "/tmp/uwsgi;\n"
                            "  scgi_temp_path " +
                            f +
                            "/tmp/scgi;\n"
                            "  default_type application/octet-stream;\n"
                            "  server {\n    listen 127.0.0.1:" +
                            std::to_string(port) +
                            ";\n"
                            "    server_name localhost;\n    root " +
                            f +
                            "/www;\n"
                            "    location = /moved { return 301 /picture.jpg; }\n"
                            "    location = /twice { return 302 /moved; }\n"
                            "    location = /loop { return 302 /loop; }\n"
                            "    location = /to-ftp { return 302 ftp://127.0.0.1/picture.jpg; }\n"
                            "    location = /boom { return 500; }\n"
                            "    location = /echo { default_type text/plain;\n"
                            "      return 200 \"pragma=$http_pragma cache=$http_cache_control "
                            "referer=$http_referer\"; }\n"
                            "    location = /camera.jpg { valid_referers camera.example;\n"
                            "      if ($invalid_referer) { return 403; } }\n"
                            "    location /private/ { auth_basic \"cam\"; auth_basic_user_file " +
                            f +
                            "/htpasswd; }\n"
                            "    location /slow/ { limit_rate 2k; }\n"
                            "  }\n}\n");
        if (!m_process.start({NGINX, "-c", f + "/nginx.conf", "-p", f}, m_folder / "nginx.out")) {
            return false;
        }
        return m_process.waitForTcp(port);
    }
    // nginx is stopped before its folder is removed, since it keeps its logs open there. The
    // folder path is still empty when start() was never called.
    ~Nginx() {
        m_process.stop();
        if (!m_folder.empty()) {
            std::filesystem::remove_all(m_folder);
        }
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    // Joins both sources, because a configuration error can be reported on the process's own
    // output before the error log is in use.
    std::string log() const { return test::readFile(m_folder / "error.log") + m_process.log(); }
    std::string accessLog() const { return test::readFile(m_folder / "access.log"); }

    int port = 0;

private:
    std::filesystem::path m_folder;
    // Mutable so that the const log() can ask the process for its output.
    mutable PeerProcess m_process;
};

class HttpClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        app();
        // Without an installed nginx the pointer stays null, and SetUp asks for the same path
        // ahead of each test body. A failed start is recorded without ending the set-up, and the
        // object is kept for TearDownTestSuite to delete.
        if (std::filesystem::exists(NGINX)) {
            s_nginx = new Nginx;
            if (!s_nginx->start()) {
                ADD_FAILURE() << "nginx did not start: " << s_nginx->log();
            }
        }
    }
    static void TearDownTestSuite() {
        delete s_nginx;
        s_nginx = nullptr;
    }
    void SetUp() override { SUITE_REQUIRE_PEER(NGINX); }

    // Every event in order, as the fetcher's window would see them.
    struct Recorder {
        // The handlers capture this recorder's address, so it must not be copied or moved. The
        // tests declare it after the client and it is destroyed first, which works because Head()
        // and Get() have ended the request by then; a request left running by Start() would need
        // it to live longer.
        explicit Recorder(HttpClient& client) {
            client.onHeaderData = [this](const std::string& line) { events.push_back("header " + line); };
            client.onHeaderEnd = [this] { events.push_back("header end"); };
            client.onDocBegin = [this] { events.push_back("doc begin"); };
            // Blocks go to the body and not to the event list: how many there are depends on the
            // network, and they would shift the positions that tests check.
            client.onDocData = [this](const std::string& block) { body += block; };
            client.onDocEnd = [this] { events.push_back("doc end"); };
        }
        bool saw(const std::string& event) const {
            return std::find(events.begin(), events.end(), event) != events.end();
        }
        bool sawHeaderStarting(const std::string& prefix) const {
            for (const auto& e : events) {
                // With a start position of 0, rfind can match only at the beginning, so this is a
                // prefix test.
                if (e.rfind("header " + prefix, 0) == 0) {
                    return true;
                }
            }
            return false;
        }
        std::vector<std::string> events;
        std::string body;
    };

    static Nginx* s_nginx;
};
Nginx* HttpClientTest::s_nginx = nullptr;

TEST_F(HttpClientTest, GetAndHeadOfAPicture) {
    HttpClient client;
    Recorder record(client);
    client.SetURL(s_nginx->url("/picture.jpg"));
    client.SetTimeout(30000);
    ASSERT_TRUE(client.Head());
    EXPECT_EQ(client.StatusCode(), 200);
    EXPECT_EQ(client.ReasonPhrase(), "OK");
    EXPECT_TRUE(record.sawHeaderStarting("Last-Modified: "));
    // A HEAD answer states the length a GET would have, yet no body follows: the header says 8192
    // while the received count stays 0.
    EXPECT_TRUE(record.saw("header Content-Length: 8192"));
    EXPECT_TRUE(record.body.empty());
    EXPECT_EQ(client.RcvdCount(), 0u);

    record.events.clear();
    const Status got = client.Get();
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(record.body, pictureBytes());
    EXPECT_EQ(client.RcvdCount(), 8192u);
    // At least one header line plus the three closing events. As data blocks are not listed, those
    // three are the last entries however the body was split.
    ASSERT_GE(record.events.size(), 4u);
    EXPECT_EQ(record.events[record.events.size() - 3], "header end");
    EXPECT_EQ(record.events[record.events.size() - 2], "doc begin");
    EXPECT_EQ(record.events.back(), "doc end");
    EXPECT_FALSE(client.TimedOut());
    // Exactly one, so the lines kept from the preceding Head() were dropped and not added to.
    EXPECT_EQ(std::count(client.Headers().begin(), client.Headers().end(), "Content-Length: 8192"), 1);
}

TEST_F(HttpClientTest, StatusCodesAndRedirects) {
    struct Case {
        const char* path;
        long code; // 0: success
        int status;
        const char* reason;
    };
    // A failed redirect leaves the status of the last answer received, hence 302 beside a
    // transport error code. "Moved Temporarily" is nginx's own wording for 302, so the reason has
    // to come from the status line and not from a table of standard phrases.
    const Case cases[] = {
        {"/picture.jpg", 0, 200, "OK"},
        {"/missing.jpg", 404, 404, "Not Found"},
        {"/boom", 500, 500, "Internal Server Error"},
        {"/moved", 0, 200, "OK"},                                              // followed to the picture
        {"/twice", 0, 200, "OK"},                                              // two redirects in a row
        {"/loop", errors::CONNECTION_ABORTED, 302, "Moved Temporarily"},       // more than five
        {"/to-ftp", errors::PROTOCOL_NOT_SUPPORTED, 302, "Moved Temporarily"}, // never leaves http
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        HttpClient client;
        Recorder record(client);
        client.SetURL(s_nginx->url(c.path));
        client.SetTimeout(30000);
        const Status got = client.Get();
        EXPECT_EQ(got ? 0 : got.error().code, c.code) << (got ? "" : got.error().message);
        EXPECT_EQ(client.StatusCode(), c.status);
        EXPECT_EQ(client.ReasonPhrase(), c.reason);
        // Each row with status 200 ends at the picture. Comparing the whole body also shows that
        // the short page nginx sends with a redirect was not delivered in front of it.
        if (c.status == 200) {
            EXPECT_EQ(record.body, pictureBytes());
            EXPECT_FALSE(record.sawHeaderStarting("Location:")) << "headers of a followed redirect";
        }
    }
}

TEST_F(HttpClientTest, OnlyHttpAndHttpsAddressesAreFetched) {
    // An address without a scheme is refused and not taken as http. A line break inside a URL
    // would end the request line and add a header of its own, so it counts as an invalid argument.
    const std::pair<std::string, long> cases[] = {
        {"ftp://127.0.0.1/picture.jpg", errors::PROTOCOL_NOT_SUPPORTED},
        {"file:///etc/passwd", errors::PROTOCOL_NOT_SUPPORTED},
        {"127.0.0.1/picture.jpg", errors::PROTOCOL_NOT_SUPPORTED},
        {"", errors::INVALID_ARGUMENT},
        {"http://127.0.0.1/a\r\nX-Injected: 1", errors::INVALID_ARGUMENT},
    };
    for (const auto& [url, code] : cases) {
        SCOPED_TRACE(url);
        HttpClient client;
        client.SetURL(url);
        const Status got = client.Get();
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().code, code);
        // A refused start must leave the client free for another request.
        EXPECT_FALSE(client.Busy());
    }
}

TEST_F(HttpClientTest, CredentialsRefererAndNoCacheReachTheServer) {
    HttpClient client;
    Recorder record(client);
    client.SetTimeout(30000);
    client.SetURL(s_nginx->url("/private/cam.jpg"));
    // The same client serves the whole test, and its settings carry over from one request to the
    // next. The body is cleared after an error answer so that its page cannot mix with the next
    // result.
    EXPECT_EQ(client.Get().error().code, 401);
    record.body.clear();
    client.SetCredentials("viewer", "s3cret pass");
    ASSERT_TRUE(client.Get());
    EXPECT_EQ(record.body, "secret picture");
    // The access log holds the request line, where a password placed in the URL would show up.
    EXPECT_EQ(s_nginx->accessLog().find("s3cret"), std::string::npos);

    record.body.clear();
    client.SetURL(s_nginx->url("/camera.jpg"));
    // No Referer is sent yet, and nginx counts a missing one as invalid unless "none" is listed
    // among the valid referers.
    EXPECT_EQ(client.Get().error().code, 403);
    record.body.clear();
    client.SetReference("http://camera.example/view.html");
    ASSERT_TRUE(client.Get());
    EXPECT_EQ(record.body, "camera");

    record.body.clear();
    client.SetURL(s_nginx->url("/echo"));
    client.SetNoCache(true);
    ASSERT_TRUE(client.Get());
    // The referer set for the previous request is still sent.
    EXPECT_EQ(record.body, "pragma=no-cache cache=no-cache referer=http://camera.example/view.html");
}

TEST_F(HttpClientTest, ASlowBodyKeepsTheInactivityClockRunning) {
    // About one block per second for four seconds: longer than the time-out in all, but never
    // that long without data.
    HttpClient client;
    Recorder record(client);
    client.SetURL(s_nginx->url("/slow/big.jpg"));
    // Longer than the gap between blocks but shorter than the transfer of about 4 seconds, so
    // success requires the clock to restart as data arrives.
    client.SetTimeout(2500);
    const Status got = client.Get();
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(record.body, pictureBytes());
}

TEST_F(HttpClientTest, LimitsOnHeaderAndBody) {
    HttpClient client;
    client.SetURL(s_nginx->url("/picture.jpg"));
    client.SetMaxBodyBytes(1000);
    const Status tooLong = client.Get();
    ASSERT_FALSE(tooLong);
    EXPECT_EQ(tooLong.error().code, errors::MESSAGE_TOO_LONG);

    // Each filler line takes 54 to 57 bytes, so 2000 of them make about 112 KB, well above
    // MAX_HEADER_BYTES (65536). The body is only two bytes, which leaves the header as the sole
    // cause of the error.
    test::ScriptedServer huge([](int fd) {
        test::ScriptedServer::readUntil(fd, "\r\n\r\n");
        std::string answer = "HTTP/1.1 200 OK\r\n";
        for (int i = 0; i < 2000; ++i) {
            answer += "X-Filler-" + std::to_string(i) + ": " + std::string(40, 'x') + "\r\n";
        }
        test::ScriptedServer::sendAll(fd, answer + "Content-Length: 2\r\n\r\nok");
    });
    HttpClient second;
    second.SetURL("http://127.0.0.1:" + std::to_string(huge.port) + "/");
    const Status headers = second.Get();
    ASSERT_FALSE(headers);
    EXPECT_EQ(headers.error().code, errors::MESSAGE_TOO_LONG);
}

// A peer that accepts and never answers.
struct SilentPeer {
    // Nothing here calls accept() or reads. The kernel completes the handshake for a listening
    // socket by itself, so the client connects, sends its request and is left waiting.
    SilentPeer() { fd = test::boundLoopbackSocket(SOCK_STREAM, true, &port); }
    ~SilentPeer() { ::close(fd); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/cam.jpg"; }
    int fd = -1;
    int port = 0;
};

TEST_F(HttpClientTest, InactivityTimeOutAgainstASilentPeer) {
    SilentPeer peer;
    HttpClient client;
    client.SetURL(peer.url());
    client.SetTimeout(300);
    const Status got = client.Get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, errors::TIMED_OUT);
    EXPECT_TRUE(client.TimedOut());
    // No status line arrived, so the status stays 0; an abort would leave 404 instead.
    EXPECT_EQ(client.StatusCode(), 0);
    EXPECT_FALSE(client.Busy());
}

TEST_F(HttpClientTest, TheDeadlineEndsAPeerThatTrickles) {
    // The body trickles for about four seconds, never long without data: only the deadline ends it.
    HttpClient client;
    Recorder record(client);
    client.SetURL(s_nginx->url("/slow/big.jpg"));
    // Far longer than the transfer, so the inactivity clock cannot be what ends this request.
    client.SetTimeout(60000);
    client.SetDeadline(300);
    const Status got = client.Get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, errors::TIMED_OUT);
    EXPECT_EQ(got.error().message.rfind("No whole answer within 300 ms", 0), 0u) << got.error().message;
    EXPECT_TRUE(client.TimedOut());
    EXPECT_LT(record.body.size(), pictureBytes().size());

    // It also bounds a peer that never answers, and is set again for the next request.
    SilentPeer peer;
    client.SetURL(peer.url());
    // The 60-second time-out still applies from before, so it is the new deadline that ends the
    // wait.
    client.SetDeadline(200);
    const Status silent = client.Get();
    ASSERT_FALSE(silent);
    EXPECT_TRUE(client.TimedOut());

    client.SetURL(s_nginx->url("/picture.jpg"));
    // Zero lifts the deadline. The partial body of the first request is cleared too, since the
    // recorder keeps adding to it.
    client.SetDeadline(0);
    record.body.clear();
    ASSERT_TRUE(client.Get());
    EXPECT_EQ(record.body, pictureBytes());
}

TEST_F(HttpClientTest, AbortFromTheEventLoopWhileARequestWaits) {
    SilentPeer peer;
    HttpClient client;
    client.SetURL(peer.url());
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // Fires inside the loop that Get() turns, after about 3 * 20 = 60 ms. Comparing for
        // equality makes the abort happen once although the timer goes on ticking.
        if (++ticks == 3) {
            client.Abort();
        }
    });
    ticker.start(20);
    // A default Status means success, so the later check for failure also proves that
    // onRequestDone was called.
    Status outcome;
    client.onRequestDone = [&outcome](const Status& s) { outcome = s; };
    const Status got = client.Get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, ABORTED_STATUS);
    EXPECT_FALSE(outcome);
    EXPECT_GE(ticks, 3);
    EXPECT_EQ(client.StatusCode(), 404);
    EXPECT_EQ(client.ReasonPhrase(), "Connection aborted on request");
    EXPECT_FALSE(client.TimedOut());

    // Refused while running; then ready again.
    ASSERT_TRUE(client.Start(Method::Get));
    EXPECT_EQ(client.Start(Method::Head).error().code, errors::IN_PROGRESS);
    client.Abort();
    // Turns the event loop until the end of the aborted request has been handled; only then is the
    // client free and SetReady() can clear the 404 left behind.
    while (client.Busy()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    client.SetReady();
    EXPECT_EQ(client.StatusCode(), 0);
}

TEST_F(HttpClientTest, DestroyedWhileARequestRuns) {
    SilentPeer peer;
    bool called = false;
    {
        HttpClient client;
        client.SetURL(peer.url());
        client.onRequestDone = [&called](const Status&) { called = true; };
        ASSERT_TRUE(client.Start(Method::Get));
    }
    // Gives an event still queued for the destroyed client the chance to be delivered. The flag
    // and the peer are declared outside the block, so both outlive the client.
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

TEST_F(HttpClientTest, ThroughAProxy) {
    SUITE_REQUIRE_PEER(TINYPROXY);
    const auto folder = test::freshFolder("tinyproxy-peer");
    const int port = test::freePort();
    // The Info level includes the connection messages, which carry the requested path looked for
    // below.
    test::writeFile(folder / "tinyproxy.conf", "Port " + std::to_string(port) +
                                                   "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\n"
                                                   "LogLevel Info\nLogFile \"" +
                                                   (folder / "log").string() + "\"\nPidFile \"" +
                                                   (folder / "pid").string() + "\"\n");
    PeerProcess proxy;
    ASSERT_TRUE(proxy.start({TINYPROXY, "-d", "-c", (folder / "tinyproxy.conf").string()}, folder / "out"));
    ASSERT_TRUE(proxy.waitForTcp(port)) << proxy.log();

    HttpClient client;
    Recorder record(client);
    client.SetURL(s_nginx->url("/picture.jpg"));
    client.SetProxy("127.0.0.1");
    client.SetProxyPort(port);
    client.SetTimeout(30000);
    const Status got = client.Get();
    ASSERT_TRUE(got) << got.error().message << "\n" << proxy.log();
    EXPECT_EQ(record.body, pictureBytes());
    // tinyproxy adds a Via header to what it passes on and nginx does not, so its presence shows
    // which way the answer came. The proxy's log confirms the same from the other side.
    EXPECT_TRUE(record.sawHeaderStarting("Via: ")) << "the answer came past the proxy";
    EXPECT_NE(test::readFile(folder / "log").find("/picture.jpg"), std::string::npos);

    // nginx is still running and could answer directly. Being refused shows that the client does
    // not go around a proxy it cannot reach.
    proxy.stop();
    const Status refused = client.Get();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, errors::CONNECTION_REFUSED);
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace platform::http
