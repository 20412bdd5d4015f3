#pragma once
// Test support: nginx as a web camera on a free loopback port: a JPEG with Last-Modified, a HEAD
// answered with 404, status 500, a referer check, a page where a picture should be, pictures cut
// short or corrupt, and a slow body. Its access log tells which requests came.

#include "platform/net/peer_test_support.h"
#include "webcam-fetcher/core/jpeg_test_support.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace snapwell::test {

namespace peer = platform::net::test;
namespace fs = std::filesystem;

constexpr const char* NGINX = "/usr/sbin/nginx";
constexpr const char* TINYPROXY = "/usr/bin/tinyproxy";

// nginx as the camera: a JPEG with Last-Modified, a HEAD answered with 404, status 500, a
// referer check, a page where a picture should be, a slow body, a redirect to itself and one to
// an ftp address.
class CameraServer {
public:
    bool start() {
        m_folder = peer::freshFolder("snapwell-nginx");
        port = peer::freePort();
        const std::string f = m_folder.string();
        fs::create_directories(m_folder / "www" / "slow");
        fs::create_directories(m_folder / "tmp");
        setPicture("cam.jpg", 1);
        setPicture("head404.jpg", 2);
        setPicture("referer.jpg", 3);
        std::string big;
        for (int seed = 0; big.size() < 200000; ++seed) {
            big += encodeJpeg(64, 64, seed);
        }
        peer::writeFile(m_folder / "www" / "slow" / "big.jpg", big);
        peer::writeFile(m_folder / "www" / "page.jpg", "<html><body>Camera offline</body></html>");
        // Pictures that decode only with warnings: served whole, their Content-Length is all
        // there is of them.
        const std::string whole = encodeJpeg(64, 48, 5);
        peer::writeFile(m_folder / "www" / "half.jpg", whole.substr(0, whole.size() / 2));
        std::string corrupt = whole;
        corrupt.replace(corrupt.find("\xFF\xDA") + (corrupt.size() - corrupt.find("\xFF\xDA")) / 2, 2, "\xFF\xD3");
        peer::writeFile(m_folder / "www" / "corrupt.jpg", corrupt);
        std::string temp;
        for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
            temp += "  " + std::string(kind) + "_temp_path " + f + "/tmp/" + kind + ";\n";
        }
        peer::writeFile(m_folder / "nginx.conf",
                        "daemon off;\nworker_processes 1;\npid " + f + "/nginx.pid;\nerror_log " + f +
                            "/error.log;\nevents { worker_connections 64; }\nhttp {\n  access_log " + f +
                            "/access.log;\n" + temp +
                            "  default_type image/jpeg;\n  server {\n    listen 127.0.0.1:" +
                            std::to_string(port) + ";\n    root " + f +
                            "/www;\n"
                            "    location = /head404.jpg { if ($request_method = HEAD) { return 404; } }\n"
                            "    location = /boom.jpg { return 500; }\n"
                            "    location = /referer.jpg { valid_referers cams.example;\n"
                            "      if ($invalid_referer) { return 403; } }\n"
                            "    location /slow/ { limit_rate 2k; }\n"
                            "    location = /loop.jpg { return 302 /loop.jpg; }\n"
                            "    location = /toftp.jpg { return 302 ftp://127.0.0.1/cam.jpg; }\n"
                            "  }\n}\n");
        return m_process.start({NGINX, "-c", f + "/nginx.conf", "-p", f}, m_folder / "nginx.out") &&
               m_process.waitForTcp(port);
    }
    ~CameraServer() {
        m_process.stop();
        fs::remove_all(m_folder);
    }
    // A new picture under the name, with a Last-Modified time of its own.
    void setPicture(const std::string& name, int seed) {
        const fs::path path = m_folder / "www" / name;
        peer::writeFile(path, encodeJpeg(32, 24, seed));
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(seed * 24));
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    // Requests of the method for the exact target ("/cam.jpg?t=3").
    int requests(const std::string& method, const std::string& target) const {
        const std::string log = peer::readFile(m_folder / "access.log");
        const std::string needle = "\"" + method + " " + target + " ";
        int count = 0;
        for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) {
            ++count;
        }
        return count;
    }
    std::string log() const { return peer::readFile(m_folder / "error.log") + m_process.log(); }

    int port = 0;

private:
    fs::path m_folder;
    mutable peer::PeerProcess m_process;
};

// Test suites that share one camera server: started before the suite's first test, stopped after
// its last; each test requires nginx (a failure under CI when it is missing).
class CameraServerSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (fs::exists(NGINX)) {
            s_server = new CameraServer;
            if (!s_server->start()) {
                ADD_FAILURE() << "nginx did not start: " << s_server->log();
            }
        }
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override { SUITE_REQUIRE_PEER(NGINX); }

    static inline CameraServer* s_server = nullptr;
};

// tinyproxy on a free port, logging into folder/proxy.log; the port, or 0 when it did not start.
inline int startTinyproxy(peer::PeerProcess& proxy, const fs::path& folder) {
    const int port = peer::freePort();
    peer::writeFile(folder / "tinyproxy.conf",
                    "Port " + std::to_string(port) +
                        "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\nLogLevel Info\n"
                        "LogFile \"" +
                        (folder / "proxy.log").string() + "\"\nPidFile \"" + (folder / "proxy.pid").string() +
                        "\"\n");
    if (!proxy.start({TINYPROXY, "-d", "-c", (folder / "tinyproxy.conf").string()}, folder / "proxy.out") ||
        !proxy.waitForTcp(port)) {
        return 0;
    }
    return port;
}

} // namespace snapwell::test
