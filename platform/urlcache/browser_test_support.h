#pragma once
// Test support: cookie stores written by the real browsers. A private nginx on a free loopback
// port sets the cookies; Firefox (headless, its own profile) and Chromium (headless, its own user
// data folder) visit it once. Both browsers are kept off every other address: their proxy is a
// closed loopback port (loopback itself is never proxied) and their background services are off.

#include "platform/net/peer_test_support.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace platform::urlcache::test {

namespace fs = std::filesystem;
using platform::net::test::PeerProcess;

inline constexpr const char* NGINX = "/usr/sbin/nginx";
inline constexpr const char* FIREFOX = "/usr/bin/firefox-esr";
inline constexpr const char* CHROMIUM = "/usr/bin/chromium";

// nginx answering every page with the given Set-Cookie header lines.
class CookieServer {
public:
    bool start(const fs::path& folder, const std::vector<std::string>& setCookies) {
        m_folder = folder / "nginx";
        port = platform::net::test::freePort();
        const std::string f = m_folder.string();
        fs::create_directories(m_folder / "www");
        fs::create_directories(m_folder / "tmp");
        platform::net::test::writeFile(m_folder / "www" / "index.html", "<html><body>cookies</body></html>\n");
        std::string headers;
        for (const auto& c : setCookies) {
            headers += "    add_header Set-Cookie \"" + c + "\";\n";
        }
        platform::net::test::writeFile(
            m_folder / "nginx.conf",
            "daemon off;\nworker_processes 1;\npid " + f + "/nginx.pid;\nerror_log " + f +
                "/error.log;\nevents { worker_connections 64; }\nhttp {\n  access_log " + f +
                "/access.log;\n  client_body_temp_path " + f + "/tmp/body;\n  proxy_temp_path " + f +
                "/tmp/proxy;\n  fastcgi_temp_path " + f + "/tmp/fcgi;\n  uwsgi_temp_path " + f +
                "/tmp/uwsgi;\n  scgi_temp_path " + f + "/tmp/scgi;\n  default_type text/html;\n" +
                "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " + f +
                "/www;\n    location / {\n" + headers + "      try_files $uri /index.html;\n    }\n  }\n}\n");
        if (!m_process.start({NGINX, "-c", f + "/nginx.conf", "-p", f}, m_folder / "nginx.out")) {
            return false;
        }
        return m_process.waitForTcp(port);
    }
    std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    int port = 0;

private:
    fs::path m_folder;
    PeerProcess m_process;
};

// Preferences that keep a test profile of Firefox on loopback.
inline constexpr const char* FIREFOX_USER_JS =
    "user_pref(\"network.proxy.type\", 1);\n"
    "user_pref(\"network.proxy.http\", \"127.0.0.1\");\nuser_pref(\"network.proxy.http_port\", 9);\n"
    "user_pref(\"network.proxy.ssl\", \"127.0.0.1\");\nuser_pref(\"network.proxy.ssl_port\", 9);\n"
    "user_pref(\"network.proxy.socks\", \"127.0.0.1\");\nuser_pref(\"network.proxy.socks_port\", 9);\n"
    "user_pref(\"network.proxy.socks_remote_dns\", true);\n"
    "user_pref(\"network.trr.mode\", 5);\n"
    "user_pref(\"network.dns.disablePrefetch\", true);\nuser_pref(\"network.prefetch-next\", false);\n"
    "user_pref(\"network.captive-portal-service.enabled\", false);\n"
    "user_pref(\"network.connectivity-service.enabled\", false);\n"
    "user_pref(\"app.update.enabled\", false);\nuser_pref(\"app.normandy.enabled\", false);\n"
    "user_pref(\"extensions.update.enabled\", false);\n"
    "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
    "user_pref(\"toolkit.telemetry.enabled\", false);\n"
    "user_pref(\"browser.safebrowsing.malware.enabled\", false);\n"
    "user_pref(\"browser.safebrowsing.phishing.enabled\", false);\n"
    "user_pref(\"browser.safebrowsing.downloads.enabled\", false);\n"
    "user_pref(\"browser.region.update.enabled\", false);\n"
    "user_pref(\"services.settings.server\", \"http://127.0.0.1:9/\");\n";

inline std::vector<std::string> firefoxArguments(const fs::path& home, const fs::path& profile) {
    fs::create_directories(profile);
    fs::create_directories(home);
    platform::net::test::writeFile(profile / "user.js", FIREFOX_USER_JS);
    return {"/usr/bin/env", "HOME=" + home.string(), "MOZ_DISABLE_AUTO_SAFE_MODE=1", "MOZ_CRASHREPORTER_DISABLE=1",
            FIREFOX,        "--headless", "--no-remote", "--profile", profile.string()};
}

inline std::vector<std::string> chromiumArguments(const fs::path& home, const fs::path& userData) {
    fs::create_directories(home);
    return {"/usr/bin/env",
            "HOME=" + home.string(),
            CHROMIUM,
            "--headless=new",
            "--no-sandbox",
            "--disable-gpu",
            "--user-data-dir=" + userData.string(),
            "--password-store=basic",
            "--proxy-server=http://127.0.0.1:9",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--disable-default-apps",
            "--disable-domain-reliability",
            "--no-first-run",
            "--no-default-browser-check",
            "--dns-prefetch-disable"};
}

// Firefox visits the page once and ends (taking a screenshot makes it leave by itself).
inline bool firefoxVisit(const fs::path& home, const fs::path& profile, const std::string& url) {
    auto args = firefoxArguments(home, profile);
    args.insert(args.end(), {"--screenshot", (home / "page.png").string(), url});
    return platform::net::test::runProgram(args, home / "firefox.log") == 0 && fs::exists(profile / "cookies.sqlite");
}

// Chromium visits the page once and ends.
inline bool chromiumVisit(const fs::path& home, const fs::path& userData, const std::string& url) {
    auto args = chromiumArguments(home, userData);
    args.insert(args.end(), {"--dump-dom", url});
    return platform::net::test::runProgram(args, home / "chromium.log") == 0;
}

inline fs::path chromiumStore(const fs::path& userData) {
    return fs::exists(userData / "Default" / "Network" / "Cookies") ? userData / "Default" / "Network" / "Cookies"
                                                                    : userData / "Default" / "Cookies";
}

// Waits (without a deadline that depends on speed beyond a generous bound) until check holds.
template <typename Check>
bool waitFor(Check check, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (check()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

} // namespace platform::urlcache::test
