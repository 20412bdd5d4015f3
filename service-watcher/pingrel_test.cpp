// The program end to end: pingrel --monitor head-less watches a real nginx and a daytime service,
// writes history and XML, and closes in order on SIGTERM with its host table saved.

#include "service-watcher/core/history_database.h"
#include "service-watcher/core/watcher_peers_test_support.h"
#include "service-watcher/core/watcher_profile.h"
#include "platform/core/base64.h"
#include "platform/data/database.h"
#include "platform/registry/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace watcher {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;
namespace reg = platform::registry;

TEST(Pingrel, MonitorsHeadlessAndClosesInOrderOnSigterm) {
    SUITE_REQUIRE_PEER(test::NGINX);
    const fs::path folder = platform::net::test::freshFolder("pingrel-program");
    setenv("REGISTRY_DIR", (folder / "registry").c_str(), 1);
    setenv("SECRETS_DIR", (folder / "secrets").c_str(), 1);
    fs::create_directories(folder / "runtime");
    fs::permissions(folder / "runtime", fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (folder / "runtime").c_str(), 1);
    test::NginxPeer nginx;
    ASSERT_TRUE(nginx.start());
    platform::net::test::ScriptedServer daytime(
        [](int fd) { platform::net::test::ScriptedServer::sendAll(fd, "Thu Dec 17 06:00:00 2026\r\n"); });

    WatcherProfile profile;
    const std::string hosts = profile.key() + "\\HOSTS";
    ASSERT_TRUE(reg::writeDword(reg::HKEY_CURRENT_USER, hosts, "Count", 2));
    const struct {
        const char* protocol;
        int port;
    } rows[] = {{"HTTP", nginx.port}, {"DAYTIME", daytime.port}};
    for (int n = 0; n < 2; ++n) {
        const std::string row = hosts + "\\" + std::to_string(n);
        for (auto [name, value] : std::vector<std::pair<std::string, std::string>>{
                 {"HOST", "127.0.0.1"}, {"PROT", rows[n].protocol}, {"PORT", std::to_string(rows[n].port)},
                 {"FREQ", "1 sec"}, {"ENBL", "1"}, {"USID", "watch"}, {"PSWD", platform::base64Encode("pw")}}) {
            ASSERT_TRUE(reg::writeString(reg::HKEY_CURRENT_USER, row, name, value));
        }
    }
    const fs::path out = folder / "xml";
    fs::create_directories(out);
    ASSERT_TRUE(profile.WriteProfileString("ConfigDatabase", "DATABASE_FILE", (folder / "history.mdb").string()));
    ASSERT_TRUE(profile.WriteProfileInt("ConfigXML", "ENABLE", 1));
    ASSERT_TRUE(profile.WriteProfileInt("ConfigXML", "FREQUENCY", 1));
    ASSERT_TRUE(profile.WriteProfileInt("ConfigXML", "LOCAL_RADIO", 1));
    ASSERT_TRUE(profile.WriteProfileString("ConfigXML", "LOCAL_FOLDER", out.string()));

    platform::net::test::PeerProcess pingrel;
    ASSERT_TRUE(pingrel.start({std::string(std::getenv("SUITE_BINARY_DIR")) + "/service-watcher/pingrel", "--monitor",
                               "--folder", folder.string(), "-platform", "offscreen"},
                              folder / "pingrel.log"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string xml;
    while (std::chrono::steady_clock::now() < deadline && pingrel.running()) {
        xml = platform::net::test::readFile(out / "server.xml");
        if (xml.find("<polls>0</polls>") == std::string::npos && xml.find("<polls>") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_THAT(xml, HasSubstr("<message>HTTP/1.1 200 OK [nginx"));
    EXPECT_THAT(xml, HasSubstr("<message>Thu Dec 17 06:00:00 2026</message>"));
    ASSERT_EQ(::kill(pingrel.pid(), SIGTERM), 0);
    EXPECT_EQ(pingrel.wait(), 0) << pingrel.log();

    // Saved in order: the rows with the password protected; the history holds the polls.
    EXPECT_EQ(*reg::readDword(reg::HKEY_CURRENT_USER, hosts, "Count"), 2u);
    EXPECT_THAT(*reg::readString(reg::HKEY_CURRENT_USER, hosts + "\\0", "PSWD"), ::testing::StartsWith("sbx1:"));
    HistoryDatabase history;
    ASSERT_TRUE(history.OnNewDocument(profile, folder.string()));
    auto rs = history.GetDatabase()->openRecordset("SELECT COUNT(*) AS N FROM HISTORY WHERE FAILURE = False",
                                                   platform::data::RecordsetType::Snapshot);
    ASSERT_TRUE(rs);
    EXPECT_GE(rs->field("N")->toLong(), 2);
    rs->close();
    history.OnCloseDocument();
    unsetenv("REGISTRY_DIR");
    unsetenv("SECRETS_DIR");
    fs::remove_all(folder);
}

} // namespace
} // namespace watcher
