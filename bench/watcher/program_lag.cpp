// bench-watcher-program PINGREL ROWS SECONDS: runs the real program (PINGREL --monitor, head-less)
// in a private folder on ROWS daytime rows polled every second against a clock that tells the time
// in milliseconds, with the XML written every second. For SECONDS it reads the XML twice a second
// and takes the median age of the rows' measurements against the clock; then it sends SIGTERM and
// times the end. Prints "rows=N first_lag_ms=A last_lag_ms=B worst_lag_ms=W stop_s=S exit=E" for
// bench/watcher/run: the lag of the first third of the run after the rows reported, of the last
// third, and the worst.

#include "platform/net/peer_test_support.h"
#include "service-watcher/core/watcher_peers_test_support.h"
#include "service-watcher/core/watcher_profile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::net::test::PeerProcess;
using watcher::test::ClockServer;

bool writeProfile(int rows, int port, const fs::path& out) {
    watcher::WatcherProfile profile;
    watcher::WatcherProfile::Batch batch;
    if (!profile.WriteProfileInt("HOSTS", "Count", rows)) {
        return false;
    }
    for (int n = 0; n < rows; ++n) {
        const std::string row = "HOSTS\\" + std::to_string(n);
        for (auto [name, value] : std::vector<std::pair<std::string, std::string>>{
                 {"HOST", "127.0.0.1"}, {"PROT", "DAYTIME"}, {"PORT", std::to_string(port)}, {"FREQ", "1 sec"},
                 {"ENBL", "1"}}) {
            if (!profile.WriteProfileString(row, name, value)) {
                return false;
            }
        }
    }
    return profile.WriteProfileInt("ConfigXML", "ENABLE", 1) && profile.WriteProfileInt("ConfigXML", "FREQUENCY", 1) &&
           profile.WriteProfileInt("ConfigXML", "LOCAL_RADIO", 1) &&
           profile.WriteProfileString("ConfigXML", "LOCAL_FOLDER", out.string()) && batch.commit();
}

// The median age of the rows' measurements in the XML, or -1 while fewer than half have one.
long long medianAge(const std::string& xml, int rows) {
    static const std::regex measured("<message>([0-9]+)</message>");
    std::vector<long long> ages;
    const long long now = ClockServer::nowMs();
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), measured); it != std::sregex_iterator(); ++it) {
        ages.push_back(now - std::stoll((*it)[1].str()));
    }
    if (ages.size() < static_cast<std::size_t>(rows / 2)) {
        return -1;
    }
    std::nth_element(ages.begin(), ages.begin() + static_cast<long>(ages.size() / 2), ages.end());
    return ages[ages.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench-watcher-program PINGREL ROWS SECONDS\n");
        return 2;
    }
    const std::string program = argv[1];
    const int rows = std::atoi(argv[2]);
    const int seconds = std::atoi(argv[3]);
    const fs::path folder = platform::net::test::freshFolder("watcher-bench-program");
    setenv("REGISTRY_DIR", (folder / "registry").c_str(), 1);
    setenv("SECRETS_DIR", (folder / "secrets").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    fs::create_directories(folder / "runtime");
    fs::permissions(folder / "runtime", fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (folder / "runtime").c_str(), 1);
    const fs::path out = folder / "xml";
    fs::create_directories(out);

    ClockServer clock;
    if (clock.port == 0 || !writeProfile(rows, clock.port, out)) {
        std::fprintf(stderr, "the clock or the profile could not be set up\n");
        fs::remove_all(folder);
        return 1;
    }
    PeerProcess pingrel;
    if (!pingrel.start({program, "--monitor", "-platform", "offscreen"}, folder / "pingrel.log")) {
        std::fprintf(stderr, "%s did not start\n", program.c_str());
        fs::remove_all(folder);
        return 1;
    }
    // From the first time most rows have reported, for SECONDS.
    long long first = -1, last = -1, worst = -1;
    std::chrono::steady_clock::time_point reported{};
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (pingrel.running() && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const long long age = medianAge(platform::net::test::readFile(out / "server.xml"), rows);
        if (age < 0) {
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (reported == std::chrono::steady_clock::time_point{}) {
            reported = now;
        }
        const double part = std::chrono::duration<double>(now - reported).count() / seconds;
        if (part > 1) {
            break;
        }
        worst = std::max(worst, age);
        if (part < 1.0 / 3) {
            first = std::max(first, age);
        } else if (part > 2.0 / 3) {
            last = std::max(last, age);
        }
    }
    const auto asked = std::chrono::steady_clock::now();
    (void)pingrel.signal(SIGTERM);
    const int code = pingrel.waitAtMost(std::chrono::seconds(120));
    const double stop = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    std::printf("rows=%d first_lag_ms=%lld last_lag_ms=%lld worst_lag_ms=%lld stop_s=%.2f exit=%d\n", rows, first, last,
                worst, stop, code);
    if (code != 0) {
        std::fprintf(stderr, "%s", pingrel.log().c_str());
    }
    fs::remove_all(folder);
    return code == 0 && worst >= 0 ? 0 : 1;
}
