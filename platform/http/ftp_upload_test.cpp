#include "platform/http/ftp_upload.h"
#include "platform/net/peer_test_support.h"
#include "platform/net/socket_errors.h"

#include <gtest/gtest.h>

namespace platform::http {
namespace {

namespace test = platform::net::test;
namespace errors = platform::net::errors;
namespace fs = std::filesystem;

constexpr const char* PYTHON = "/usr/bin/python3"; // Debian's own, where python3-pyftpdlib imports

TEST(FtpUrl, ServerPortAndFolder) {
    struct Case {
        const char* url;
        const char* host;
        int port;
        const char* folder;
    };
    const Case cases[] = {
        {"ftp://files.example/pub/status", "files.example", 21, "/pub/status"},
        {"ftp://files.example", "files.example", 21, "/"},
        {"FTP://127.0.0.1:2121/", "127.0.0.1", 2121, "/"},
        {"http://files.example/www", "files.example", 80, "/www"}, // the scheme only picks the port
        {"ftp://[::1]:21/x", "::1", 21, "/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto target = parseFtpUrl(c.url);
        ASSERT_TRUE(target) << target.error().message;
        EXPECT_EQ(target->host, c.host);
        EXPECT_EQ(target->port, c.port);
        EXPECT_EQ(target->folder, c.folder);
    }
    for (const char* bad : {"ftp://", "files.example/pub", "ftp://host:99999/", "ftp://host:x/",
                            "ftp://user:secret@host/pub", "ftp://host/a\r\nDELE x"}) {
        SCOPED_TRACE(bad);
        auto target = parseFtpUrl(bad);
        ASSERT_FALSE(target);
        EXPECT_EQ(target.error().code, errors::INVALID_ARGUMENT);
        EXPECT_EQ(target.error().message.find("secret"), std::string::npos);
    }
}

// pyftpdlib on a free port, one user with write rights to its folder; -D logs every command.
class FtpPeer {
public:
    bool start(bool writable) {
        folder = test::freshFolder("ftp-peer");
        fs::create_directories(folder / "root" / "pub" / "status");
        port = test::freePort();
        std::vector<std::string> argv = {PYTHON,
                                         "-m",
                                         "pyftpdlib",
                                         "-i",
                                         "127.0.0.1",
                                         "-p",
                                         std::to_string(port),
                                         "-d",
                                         (folder / "root").string(),
                                         "-u",
                                         "publisher",
                                         "-P",
                                         "pa ss",
                                         "-D"};
        if (writable) {
            argv.push_back("-w");
        }
        return m_process.start(argv, folder / "log") && m_process.waitForTcp(port);
    }
    ~FtpPeer() {
        m_process.stop();
        fs::remove_all(folder);
    }
    std::string log() const { return m_process.log(); }

    fs::path folder;
    int port = 0;

private:
    mutable test::PeerProcess m_process;
};

class FtpUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        SUITE_REQUIRE_PEER(PYTHON);
        SUITE_REQUIRE(test::runProgram({PYTHON, "-c", "import pyftpdlib"}) == 0, "pyftpdlib");
        local = test::freshFolder("ftp-local");
        test::writeFile(local / "server.xml", "<sessions>\n\t<session>\n\t</session>\n</sessions>\n");
    }
    void TearDown() override { fs::remove_all(local); }

    FtpTarget target(const FtpPeer& peer, const std::string& folder) const {
        FtpTarget t;
        t.host = "127.0.0.1";
        t.port = peer.port;
        t.folder = folder;
        t.user = "publisher";
        t.password = "pa ss";
        return t;
    }

    fs::path local;
};

TEST_F(FtpUploadTest, ActiveAsciiUploadIntoTheFolder) {
    FtpPeer peer;
    ASSERT_TRUE(peer.start(true)) << peer.log();
    const Status put = ftpPutFile(target(peer, "/pub/status"), (local / "server.xml").string(), "server.xml");
    ASSERT_TRUE(put) << put.error().message << "\n" << peer.log();
    // TYPE A: the lines go over the wire with CR LF, which this server stores as they came.
    EXPECT_EQ(test::readFile(peer.folder / "root" / "pub" / "status" / "server.xml"),
              "<sessions>\r\n\t<session>\r\n\t</session>\r\n</sessions>\r\n");
    const std::string log = peer.log();
    EXPECT_NE(log.find("CWD /pub/status"), std::string::npos) << log;
    EXPECT_NE(log.find("TYPE A"), std::string::npos) << log;
    EXPECT_TRUE(log.find("<- PORT") != std::string::npos || log.find("<- EPRT") != std::string::npos) << log;
    EXPECT_EQ(log.find("PASV"), std::string::npos) << log;

    // Again, replacing the file (line ends already CR LF are not doubled); and into the login folder.
    test::writeFile(local / "server.xml", "<sessions>\r\n</sessions>\n");
    ASSERT_TRUE(ftpPutFile(target(peer, "/pub/status"), (local / "server.xml").string(), "server.xml"));
    EXPECT_EQ(test::readFile(peer.folder / "root" / "pub" / "status" / "server.xml"),
              "<sessions>\r\n</sessions>\r\n");
    ASSERT_TRUE(ftpPutFile(target(peer, ""), (local / "server.xml").string(), "message.xml"));
    EXPECT_TRUE(fs::exists(peer.folder / "root" / "message.xml"));
}

TEST_F(FtpUploadTest, RefusalsCarryTheServersReplyAndNoSecret) {
    FtpPeer readOnly;
    ASSERT_TRUE(readOnly.start(false)) << readOnly.log();
    const std::string file = (local / "server.xml").string();
    struct Case {
        const char* name;
        FtpTarget target;
        std::string remote;
        long code;
    };
    FtpTarget wrongPassword = target(readOnly, "/pub");
    wrongPassword.password = "not the password";
    const Case cases[] = {
        {"no write permission", target(readOnly, "/pub/status"), "server.xml", 550},
        {"no such folder", target(readOnly, "/nowhere"), "server.xml", 550},
        {"wrong password", wrongPassword, "server.xml", 530},
        {"a path as the remote name", target(readOnly, "/pub"), "../server.xml", errors::INVALID_ARGUMENT},
        {"a command smuggled into the name", target(readOnly, "/pub"), "x\r\nDELE y",
         errors::INVALID_ARGUMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Status put = ftpPutFile(c.target, file, c.remote);
        ASSERT_FALSE(put);
        EXPECT_EQ(put.error().code, c.code) << put.error().message;
        EXPECT_EQ(put.error().message.find("pa ss"), std::string::npos);
        EXPECT_EQ(put.error().message.find("not the password"), std::string::npos);
    }
    EXPECT_EQ(ftpPutFile(target(readOnly, "/pub"), (local / "missing.xml").string(), "x.xml").error().code,
              2);
}

TEST_F(FtpUploadTest, ConnectionFailuresAndATimeOutAgainstASilentPeer) {
    int silentPort = 0;
    const int silent = test::boundLoopbackSocket(SOCK_STREAM, true, &silentPort);
    FtpTarget t;
    t.host = "127.0.0.1";
    t.port = silentPort;
    t.connectTimeoutMs = 300;
    t.totalTimeoutMs = 600;
    const Status timedOut = ftpPutFile(t, (local / "server.xml").string(), "server.xml");
    ::close(silent);
    ASSERT_FALSE(timedOut);
    EXPECT_EQ(timedOut.error().code, errors::TIMED_OUT) << timedOut.error().message;

    t.port = test::freePort();
    EXPECT_EQ(ftpPutFile(t, (local / "server.xml").string(), "server.xml").error().code,
              errors::CONNECTION_REFUSED);
    t.host = "ftp.invalid";
    EXPECT_EQ(ftpPutFile(t, (local / "server.xml").string(), "server.xml").error().code,
              errors::HOST_NOT_FOUND);
}

} // namespace
} // namespace platform::http
